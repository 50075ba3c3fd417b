// The program's entry point and its outermost order: the command line, the show
// file (named, or the built-in one found by the data search) read and checked,
// window, display, the show (once or over and over), and everything closed again
// in reverse order.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/song.h"
#include "platform/sound.h"
#include "platform/video.h"
#include "shell/command_line.h"
#include "shell/display.h"
#include "shell/messages.h"
#include "shell/report.h"
#include "shell/window.h"
#include "show/show_file.h"
#include "show/show_summary.h"
#include "show/show_script.h"

// What the command line asked for.
struct ShowOptions {
  bool windowed = false;
  bool fullscreen = false;
  bool loop = false;
  bool stats = false;
  bool from_desktop = false;
  bool check = false;
  std::string data;
  std::string show;  // the show file; empty: the built-in show
};

// The help text after the options: the keys, the exit status and where the
// built-in show is looked for.
static std::string help_footer() {
  return std::string(
             "\nSHOW is a show file (quorvalen.show(5)): the clips and modules it names are\n"
             "read from its own folder. Without SHOW the built-in show plays, its file ") +
         builtin_show_name +
         "\nread from the first of these folders that holds it:\n"
         "  the folder given with --data DIR\n"
         "  the folder named by the environment variable QUORVALEN_DATA\n"
         "  data/ in the current folder\n"
         "  " +
         installed_data_from_bin +
         " from the folder the program is in (where it is installed)\n"
         "  ../data from the folder the program is in (the build tree)\n"
         "A show file that is wrong is refused before anything opens, with one line\n"
         "FILE:LINE:COLUMN: what is wrong.\n"
         "\nKeys while the show runs:\n"
         "  Escape            end the show (so do closing the window, SIGTERM and SIGHUP)\n"
         "  Alt+Enter, F11    switch between fullscreen and the window\n"
         "\nExit status: 0 when the show has played or was ended (or --check found it\n"
         "sound), 1 when it could not play (the reason is printed, and also shown in a\n"
         "box with --from-desktop), 2 on a bad command line.\n";
}

// The command line into options; -1 to go on, else the exit status.
static int read_command_line(int argc, char** argv, ShowOptions* options) {
  CLI::App app("Plays a Quorvalen show: movie clips over tracker-module music, fullscreen.\n"
               "Without SHOW it plays the built-in show: nine clips over its own module.");
  setup_command_line(app, "quorvalen");
  CLI::Option* show = app.add_option("SHOW", options->show, "The show file to play (default: the built-in show)");
  CLI::Option* window = app.add_flag("--window", options->windowed,
                                     "Play in a resizable window (640 x 480 times the largest whole factor that fits)");
  app.add_flag("--fullscreen", options->fullscreen, "Play fullscreen (the default)")->excludes(window);
  app.add_option("--data", options->data, "Read the built-in show from the folder DIR")
      ->type_name("DIR")
      ->excludes(show)
      ->check(CLI::Validator(
          [](std::string& folder) {
            struct stat info {};
            if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::string();
            return folder + " is not a folder";
          },
          "", "data folder"));
  app.add_flag("--check", options->check,
               "Read and check the show and print its summary (steps, clips, modules, length,\n"
               "warnings) without opening a window or a sound device");
  app.add_flag("--loop", options->loop, "Play the show again and again until Escape");
  app.add_flag("--stats", options->stats,
               "After each run of the show, print its frame passes, frames skipped and CPU per pass");
  app.add_flag("--from-desktop", options->from_desktop,
               "Show a failure in an error box as well (the desktop entry passes this)");
  app.footer(help_footer());
  return parse_command_line(app, argc, argv);
}

// The show file to play: the one named, or the built-in one from --data or the
// data search; empty (reported) when no place holds the built-in show.
static std::string choose_show(const ShowOptions& options) {
  if (!options.show.empty()) return options.show;
  std::string path, error;
  if (!find_builtin_show(options.data, &path, &error)) report_fatal(error.c_str());
  return path;
}

// A display that cannot be opened: the reason, and what to do about it.
static int no_display() {
  std::string line = std::string("cannot open the 640x480 display: ") + display_error() +
                     "; the show needs a desktop session (X11 with DISPLAY set, or Wayland)";
  report_fatal(line.c_str());
  return 1;
}

// The display server went away under the show: one line, the music stopped and
// the sound device closed, and the end with 1.
// Decided: the program ends here with _exit. This runs inside the window system's
// library, which cannot be left to go back to the show, and exit's static
// destructors would meet the threads (the frame decoder's) still running.
// (tests/app/tests.cmake: app_e2e_display_lost)
[[noreturn]] static void display_lost(const char* reason) {
  print_failure(std::string("the display is gone (") + reason + "); the show ended");
  stop_music();
  close_sound();
  std::fflush(nullptr);
  _exit(1);
}

// Ends the program with status.
// Decided: once a call to the sound device was left behind (a sound server that
// stopped answering), the program ends with _exit after everything else is closed:
// exit would run the libraries' and the program's destructors under a thread that
// is still inside the sound library. (tests/audio/tests.cmake: audio_e2e_frozen_server)
static int finish(int status) {
  if (!sound_stuck()) return status;
  std::fflush(nullptr);
  _exit(status);
}

// Closes the sound device; when it did not answer, says so.
// Decided: a sound device that does not answer when the show ends keeps the exit
// status the show had (0 after Escape): the show ended as asked, without it.
// (tests/audio/tests.cmake: audio_e2e_frozen_server)
static void end_sound() {
  close_sound();
  if (sound_stuck()) print_failure(std::string(sound_error()) + "; the show ended without waiting for it");
}

int main(int argc, char** argv) {
  // Decided: a server that goes away (the display's, the sound's) is found out as a
  // failed write and reported, instead of ending the program silently by SIGPIPE.
  // (tests/app/tests.cmake: app_e2e_display_lost)
  std::signal(SIGPIPE, SIG_IGN);
  display_loss.hook = display_lost;
  ShowOptions options;
  int status = read_command_line(argc, argv, &options);
  if (status >= 0) return status;
  report.error_box = options.from_desktop;
  const std::string show = choose_show(options);
  if (show.empty()) return 1;
  // Deviation: a show file that is wrong (a key, a number, a file it names, a
  // module that does not load, a loop outside its clip) is refused with one line
  // before any window or sound device opens.
  // (tests/show/show_file_test.cpp: ShowFile.RefusalsNameTheLineTheColumnAndWhatIsWrong)
  std::string error;
  if (!load_show(show.c_str(), &error)) {
    report_fatal(error.c_str());
    return 1;
  }
  if (options.check) {
    std::fputs(show_summary(&current_show).c_str(), stdout);
    return 0;
  }
  show_window.fullscreen = !options.windowed;
  // Deviation: a display that cannot be opened is reported and ends with 1,
  // where a silent 0 would hide the failure. (tests/app/tests.cmake: app_e2e_no_display)
  if (!open_window()) return no_display();
  if (!open_display()) {
    close_window();
    return no_display();
  }
  // Deviation: without a sound device the show is not skipped in silence; it is
  // reported and ends with 1 after the display is given back.
  // (tests/audio/tests.cmake: audio_e2e_no_sound)
  if (!open_sound()) {
    std::string line = std::string("no sound device could be opened: ") + sound_error();
    close_sound();
    close_display();
    close_window();
    report_fatal(line.c_str());
    return finish(1);
  }
  // Deviation: a data file that is missing, refused or never complete ends the
  // show with its one line and 1; the music is stopped and the display given back
  // first. (tests/show/show_test.cpp: ShowFaults)
  bool played = run_shows(options.loop, options.stats);
  error = show_error();
  end_sound();
  close_display();
  close_window();
  if (!played) report_fatal(error.c_str());
  return finish(played ? 0 : 1);
}
