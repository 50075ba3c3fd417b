// Start-up and exit of the show beside two players people know: each program is
// launched on a virtual X screen (Xvfb) of its own, the screen is read back until
// the first picture that is not black, then the quit key is pressed and the time
// until the process has ended is taken. Two screens run side by side, one bare
// and one under a window manager (openbox); the runs of all programs on both are
// interleaved round by round, and the medians are printed with the load average.
// Needs Xvfb, and for the peers ffmpeg, ffplay, mpv and openbox
// (bench/setup-startup installs them). Run from anywhere; the show is
// build/bin/quorvalen beside this program unless --program names others.
// The command line first: Xlib defines macros (Success, None) that CLI11 also spells.
#include "shell/command_line.h"

#include "bench/whole_runs.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;

// One program under test: its label, its command line ({clip} stands for the
// peers' clip) and the key that ends it.
struct Program {
  std::string label;
  std::vector<std::string> argv;
  std::string quit_key;
};

// One virtual screen: its server, its display name, its window manager (if any)
// and the bench's own connection to it.
struct VirtualScreen {
  std::string label;
  pid_t server = -1;
  pid_t manager = -1;
  std::string display;
  Display* connection = nullptr;
};

// One run's figures, in milliseconds; a negative value when that part failed.
struct Run {
  double first_picture_ms = -1;
  double exit_ms = -1;
};

// The process groups of the servers and window managers started, ended on
// Ctrl-C or SIGTERM as at the normal end, so that no Xvfb outlives the bench.
static volatile pid_t started_groups[8];
static volatile sig_atomic_t started_count = 0;

static void end_started_groups(int) {
  for (sig_atomic_t i = 0; i < started_count; i++) kill(-started_groups[i], SIGKILL);
  _exit(130);
}

static void remember_group(pid_t pid) {
  if (pid > 0 && started_count < 8) {
    started_groups[started_count] = pid;
    started_count = started_count + 1;
  }
}

static void sleep_ms(double ms) {
  timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(std::fmod(ms, 1000.0) * 1e6)};
  nanosleep(&t, nullptr);
}

// Starts argv in a process group of its own with DISPLAY set (when given) and its
// output thrown away; -1 when it cannot be started.
static pid_t spawn(const std::vector<std::string>& argv, const std::string& display) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; e++) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
  }
  if (!display.empty()) env_strings.push_back("DISPLAY=" + display);
  env_strings.emplace_back("SDL_AUDIODRIVER=dummy");
  std::vector<char*> envp, args;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> copy = argv;
  for (std::string& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) {
    std::fprintf(stderr, "startup_bench: cannot start %s: %s\n", args[0], std::strerror(error));
    return -1;
  }
  return pid;
}

// Ends a process group started by spawn and reaps its leader.
static void end_group(pid_t pid) {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Starts Xvfb on a free display (it names the display it took on a pipe) with a
// black root window; false when it cannot.
static bool start_screen(VirtualScreen* screen, const std::string& size) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string fd = std::to_string(fds[1]);
  std::string geometry = size + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry.c_str(), "-br", "-nolisten", "tcp",
                        "-noreset", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  int error = posix_spawnp(&screen->server, "Xvfb", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (error == 0) remember_group(screen->server);
  if (error != 0) {
    std::fprintf(stderr, "startup_bench: cannot start Xvfb: %s\n", std::strerror(error));
    close(fds[0]);
    return false;
  }
  char number[32] = {};
  ssize_t n = 0, got = 0;
  while (got < static_cast<ssize_t>(sizeof number) - 1 && (n = read(fds[0], number + got, 1)) == 1) {
    if (number[got] == '\n') break;
    got++;
  }
  close(fds[0]);
  number[got] = 0;
  if (got == 0) {
    std::fprintf(stderr, "startup_bench: Xvfb named no display\n");
    return false;
  }
  screen->display = std::string(":") + number;
  screen->connection = XOpenDisplay(screen->display.c_str());
  if (screen->connection == nullptr) {
    std::fprintf(stderr, "startup_bench: cannot connect to %s\n", screen->display.c_str());
    return false;
  }
  return true;
}

// Starts openbox on the screen and waits (at most 10 s) until it has taken the
// screen over, as it says by its _NET_SUPPORTING_WM_CHECK window on the root.
static bool start_window_manager(VirtualScreen* screen) {
  screen->manager = spawn({"openbox", "--sm-disable"}, screen->display);
  remember_group(screen->manager);
  if (screen->manager < 0) return false;
  Atom check = XInternAtom(screen->connection, "_NET_SUPPORTING_WM_CHECK", False);
  for (double start = monotonic_ms(); monotonic_ms() - start < 10000;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(screen->connection, DefaultRootWindow(screen->connection), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &items, &after, &data);
    if (data != nullptr) XFree(data);
    if (status == Success && items == 1) return true;
    sleep_ms(10);
  }
  std::fprintf(stderr, "startup_bench: openbox did not take over %s\n", screen->display.c_str());
  return false;
}

static void end_screen(VirtualScreen* screen) {
  if (screen->connection != nullptr) XCloseDisplay(screen->connection);
  screen->connection = nullptr;
  end_group(screen->manager);
  end_group(screen->server);
  screen->manager = screen->server = -1;
}

// Whether the screen shows a picture: at least 1 % of its pixels with a colour
// channel above 16 (a black screen, the black bands and a dark first frame's
// noise do not count).
static bool screen_shows_picture(Display* connection) {
  Window root = DefaultRootWindow(connection);
  int width = DisplayWidth(connection, DefaultScreen(connection));
  int height = DisplayHeight(connection, DefaultScreen(connection));
  XImage* image = XGetImage(connection, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  int64_t lit = 0;
  if (image->bits_per_pixel == 32) {
    for (int y = 0; y < height; y++) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(image->data + int64_t(y) * image->bytes_per_line);
      for (int x = 0; x < width; x++) {
        uint32_t p = row[x];
        lit += ((p >> 16) & 0xFF) > 16 || ((p >> 8) & 0xFF) > 16 || (p & 0xFF) > 16;
      }
    }
  }
  XDestroyImage(image);
  return lit * 100 >= int64_t(width) * height;
}

// Presses and lets go of the key through the XTEST extension, as a keyboard would.
static void press_key(Display* connection, const std::string& key) {
  KeyCode code = XKeysymToKeycode(connection, XStringToKeysym(key.c_str()));
  XTestFakeKeyEvent(connection, code, True, 0);
  XTestFakeKeyEvent(connection, code, False, 0);
  XFlush(connection);
}

// Launches the program on the screen, waits for its first picture (at most
// timeout_ms), lets it run settle_ms more, presses its quit key and waits for
// its end (at most timeout_ms; the key is pressed once more after 2 s, since a
// key pressed while a window is still being set up can be lost).
static Run run_once(const Program& program, VirtualScreen* screen, double timeout_ms, double settle_ms) {
  Run run;
  double start = monotonic_ms();
  pid_t pid = spawn(program.argv, screen->display);
  if (pid < 0) return run;
  int status = 0;
  bool ended = false;
  while (monotonic_ms() - start < timeout_ms) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (screen_shows_picture(screen->connection)) {
      run.first_picture_ms = monotonic_ms() - start;
      break;
    }
    sleep_ms(1);
  }
  if (ended || run.first_picture_ms < 0) {
    if (!ended) end_group(pid);
    return run;
  }
  sleep_ms(settle_ms);
  double pressed = monotonic_ms();
  press_key(screen->connection, program.quit_key);
  bool again = false;
  while (monotonic_ms() - pressed < timeout_ms) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (!again && monotonic_ms() - pressed > 2000) {
      press_key(screen->connection, program.quit_key);
      again = true;
    }
    sleep_ms(0.5);
  }
  if (ended) {
    run.exit_ms = monotonic_ms() - pressed;
    // Whatever the program left running in its group goes with it.
    kill(-pid, SIGKILL);
  } else {
    end_group(pid);
  }
  return run;
}

// The peers' clip: the show's first picture (frame 0 of bird4.movie, as the show
// draws it) for 20 s, as H.264 with AAC sound in an .mp4, the way a person's own
// video would come; made with ffmpeg into the bench's temporary folder.
static bool make_peer_clip(const fs::path& bin, const fs::path& data, const fs::path& folder, std::string* clip) {
  fs::path picture = folder / "first.png";
  fs::path out = folder / "clip.mp4";
  std::vector<std::string> render = {(bin / "quorvalen-movie").string(), "render",
                                     (data / "bird4.movie").string(), "0", picture.string()};
  std::vector<std::string> encode = {"ffmpeg", "-loglevel", "error", "-y", "-loop", "1", "-framerate", "12.5",
                                     "-i", picture.string(), "-f", "lavfi", "-i",
                                     "anullsrc=r=44100:cl=stereo", "-t", "20", "-c:v", "libx264", "-pix_fmt",
                                     "yuv420p", "-c:a", "aac", "-shortest", out.string()};
  for (const auto& argv : {render, encode}) {
    pid_t pid = spawn(argv, "");
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "startup_bench: %s failed\n", argv[0].c_str());
      return false;
    }
  }
  *clip = out.string();
  return true;
}

static bool found_on_path(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  for (const std::string& dir : split_words([&] {
         std::string p = path;
         std::replace(p.begin(), p.end(), ':', ' ');
         return p;
       }())) {
    if (access((fs::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

int main(int argc, char** argv) {
  CLI::App app{"Times launch to the first picture and the quit key to the exit, on a bare virtual X screen and "
               "one under openbox, for the show and the players beside it."};
  setup_command_line(app, "startup_bench");
  int rounds = 7;
  std::string size = "640x480";
  double settle_ms = 500;
  std::vector<std::string> program_specs;
  bool no_peers = false, no_manager = false, each = false;
  app.add_option("--runs", rounds, "interleaved rounds (each program once on each screen per round)")
      ->check(whole_number_from(1, 1000));
  app.add_option("--screen", size, "size of the virtual screens, WxH");
  app.add_option("--settle", settle_ms, "milliseconds between the first picture and the quit key")
      ->check(number_from(0, 60000));
  app.add_option("--program", program_specs,
                 "LABEL=COMMAND to time (words split at spaces; {clip} is the peers' clip); "
                 "the default is the show beside this program");
  app.add_flag("--no-peers", no_peers, "leave ffplay and mpv out");
  app.add_flag("--no-window-manager", no_manager, "the bare screen only");
  app.add_flag("--each", each, "print every run");
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;

  signal(SIGINT, end_started_groups);
  signal(SIGTERM, end_started_groups);
  fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path data = bin.parent_path() / "data";
  std::vector<Program> programs;
  if (program_specs.empty()) program_specs.push_back("quorvalen=" + (bin / "quorvalen").string());
  for (const std::string& spec : program_specs) {
    size_t eq = spec.find('=');
    if (eq == std::string::npos || eq == 0) {
      std::fprintf(stderr, "startup_bench: --program needs LABEL=COMMAND, not %s\n", spec.c_str());
      return 2;
    }
    programs.push_back(Program{spec.substr(0, eq), split_words(spec.substr(eq + 1)), "Escape"});
  }
  // ffplay ends on Escape; mpv leaves fullscreen on Escape and ends on q.
  if (!no_peers && found_on_path("ffplay")) {
    programs.push_back(Program{"ffplay", split_words("ffplay -fs -loglevel quiet {clip}"), "Escape"});
  }
  if (!no_peers && found_on_path("mpv")) {
    programs.push_back(Program{"mpv", split_words("mpv --no-config --fs --really-quiet --ao=null {clip}"), "q"});
  }

  std::string folder_template = (fs::temp_directory_path() / "startup_bench.XXXXXX").string();
  if (mkdtemp(folder_template.data()) == nullptr) {
    std::fprintf(stderr, "startup_bench: cannot make a temporary folder: %s\n", std::strerror(errno));
    return 1;
  }
  fs::path folder = folder_template;
  bool needs_clip = false;
  for (const Program& p : programs) {
    for (const std::string& word : p.argv) needs_clip = needs_clip || word == "{clip}";
  }
  std::string clip;
  int result = 0;
  std::vector<VirtualScreen> screens(no_manager ? 1 : 2);
  screens[0].label = "bare";
  if (!no_manager) screens[1].label = "openbox";
  if (needs_clip && !make_peer_clip(bin, data, folder, &clip)) result = 1;
  for (Program& p : programs) {
    for (std::string& word : p.argv) {
      if (word == "{clip}") word = clip;
    }
  }
  for (size_t i = 0; i < screens.size() && result == 0; i++) {
    if (!start_screen(&screens[i], size)) result = 1;
    if (result == 0 && screens[i].label == "openbox" && !start_window_manager(&screens[i])) result = 1;
  }
  double load_before[3] = {0, 0, 0}, load_after[3] = {0, 0, 0};
  getloadavg(load_before, 3);
  // runs[program][screen]
  std::vector<std::vector<std::vector<Run>>> runs(programs.size(), std::vector<std::vector<Run>>(screens.size()));
  size_t pairs = programs.size() * screens.size();
  for (int round = 0; round < rounds && result == 0; round++) {
    // Each round starts at another program and screen, so that no one always goes first.
    for (size_t k = 0; k < pairs; k++) {
      size_t index = (k + size_t(round)) % pairs;
      size_t p = index / screens.size(), s = index % screens.size();
      Run run = run_once(programs[p], &screens[s], 15000, settle_ms);
      runs[p][s].push_back(run);
      if (each) {
        std::printf("round %d %-12s %-8s first picture %7.1f ms  exit %7.1f ms\n", round + 1,
                    programs[p].label.c_str(), screens[s].label.c_str(), run.first_picture_ms, run.exit_ms);
        std::fflush(stdout);
      }
    }
  }
  getloadavg(load_after, 3);
  for (VirtualScreen& s : screens) end_screen(&s);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (result != 0) return result;

  std::printf("screen %s, %d interleaved rounds, %.0f ms between the first picture and the quit key\n",
              size.c_str(), rounds, settle_ms);
  std::printf("%-14s %-8s %4s %10s %8s %8s %10s %8s %8s\n", "program", "screen", "ok", "picture", "min", "max",
              "exit", "min", "max");
  for (size_t p = 0; p < programs.size(); p++) {
    for (size_t s = 0; s < screens.size(); s++) {
      std::vector<double> first, exit;
      for (const Run& r : runs[p][s]) {
        if (r.first_picture_ms >= 0) first.push_back(r.first_picture_ms);
        if (r.exit_ms >= 0) exit.push_back(r.exit_ms);
      }
      auto lo = [](const std::vector<double>& v) { return v.empty() ? -1 : *std::min_element(v.begin(), v.end()); };
      auto hi = [](const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); };
      std::printf("%-14s %-8s %2zu/%-2zu %7.1f ms %8.1f %8.1f %7.1f ms %8.1f %8.1f\n", programs[p].label.c_str(),
                  screens[s].label.c_str(), exit.size(), runs[p][s].size(), median(first), lo(first), hi(first),
                  median(exit), lo(exit), hi(exit));
      if (exit.size() != runs[p][s].size()) result = 1;
    }
  }
  std::printf("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f\n", load_before[0], load_before[1],
              load_before[2], load_after[0], load_after[1], load_after[2]);
  return result;
}
