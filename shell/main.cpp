// The program's entry point and its outermost order: the command line, the data
// folder, window, display, the show (once or over and over), and everything
// closed again in reverse order.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "audio/sound_device.h"
#include "music/song.h"
#include "platform/sound.h"
#include "shell/command_line.h"
#include "shell/data_search.h"
#include "shell/display.h"
#include "shell/report.h"
#include "shell/window.h"
#include "show/show_script.h"

// What the command line asked for.
struct ShowOptions {
  bool windowed = false;
  bool fullscreen = false;
  bool loop = false;
  bool stats = false;
  bool from_desktop = false;
  std::string data;
};

// The help text after the options: the keys, the exit status and where the data
// is looked for.
static std::string help_footer(const char* music) {
  return std::string(
             "\nKeys while the show runs:\n"
             "  Escape            end the show (so do closing the window and SIGTERM)\n"
             "  Alt+Enter, F11    switch between fullscreen and the window\n"
             "\nThe show's data (") +
         music +
         " and nine .movie files) is read from the first of these\n"
         "folders that holds " +
         music +
         ":\n"
         "  the folder given with --data DIR\n"
         "  the folder named by the environment variable QUORVALEN_DATA\n"
         "  data/ in the current folder\n"
         "  " +
         installed_data_from_bin +
         " from the folder the program is in (where it is installed)\n"
         "  ../data from the folder the program is in (the build tree)\n"
         "\nExit status: 0 when the show has played or was ended, 1 when it could not\n"
         "play (the reason is printed, and also shown in a box with --from-desktop),\n"
         "2 on a bad command line.\n";
}

// The command line into options; -1 to go on, else the exit status.
static int read_command_line(int argc, char** argv, ShowOptions* options) {
  const char* music = show_data_files[0].name;
  CLI::App app("Plays the Quorvalen show: nine movie clips over a tracker-module soundtrack.");
  setup_command_line(app, "quorvalen");
  CLI::Option* window = app.add_flag("--window", options->windowed,
                                     "Play in a resizable window (640 x 480 times the largest whole factor that fits)");
  app.add_flag("--fullscreen", options->fullscreen, "Play fullscreen (the default)")->excludes(window);
  app.add_option("--data", options->data, "Read the show's data from the folder DIR")
      ->type_name("DIR")
      ->check(CLI::Validator(
          [](std::string& folder) {
            struct stat info {};
            if (stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return std::string();
            return folder + " is not a folder";
          },
          "", "data folder"));
  app.add_flag("--loop", options->loop, "Play the show again and again until Escape");
  app.add_flag("--stats", options->stats,
               "After each run of the show, print its frame passes, frames skipped and CPU per pass");
  app.add_flag("--from-desktop", options->from_desktop,
               "Show a failure in an error box as well (the desktop entry passes this)");
  app.footer(help_footer(music));
  return parse_command_line(app, argc, argv);
}

// Finds the data folder; false (reported) when no place holds the music file.
static bool choose_data_folder(const ShowOptions& options) {
  if (!options.data.empty()) {
    set_show_data_folder(options.data.c_str());
    return true;
  }
  const char* music = show_data_files[0].name;
  DataSearch search = find_data_folder(music, program_folder());
  if (search.folder.empty()) {
    std::string line = "the show's data was not found (no " + std::string(music) + " in " + search.tried +
                       "); name its folder with --data DIR or QUORVALEN_DATA";
    report_fatal(line.c_str());
    return false;
  }
  set_show_data_folder(search.folder.c_str());
  return true;
}

// A display that cannot be opened: the reason, and what to do about it.
static int no_display() {
  std::string line = std::string("cannot open the 640x480 display: ") + display_error() +
                     "; the show needs a desktop session (X11 with DISPLAY set, or Wayland)";
  report_fatal(line.c_str());
  return 1;
}

int main(int argc, char** argv) {
  ShowOptions options;
  int status = read_command_line(argc, argv, &options);
  if (status >= 0) return status;
  report.error_box = options.from_desktop;
  if (!choose_data_folder(options)) return 1;
  show_window.fullscreen = !options.windowed;
  // Deviation: a display that cannot be opened is reported and ends with 1,
  // where a silent 0 would hide the failure. (tests/shell/tests.cmake: shell_e2e_no_display)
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
    return 1;
  }
  // Deviation: a data file that is missing, refused or never complete ends the
  // show with its one line and 1; the music is stopped and the display given back
  // first. (tests/show/show_test.cpp: ShowFaults)
  bool played = run_shows(options.loop, options.stats);
  std::string error = show_error();
  close_sound();
  close_display();
  close_window();
  if (!played) report_fatal(error.c_str());
  return played ? 0 : 1;
}
