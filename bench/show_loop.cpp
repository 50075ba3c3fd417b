// The show played again and again as --loop plays it, on the in-memory back ends
// with the virtual clock and the real music threads: at the start of every run,
// the resident memory and the open file descriptors, which must not grow from
// one run to the next. Run from the project root, where data/ lives.
// Usage: show_loop [RUNS]   (20 by default)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/sound_device.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/window.h"
#include "show/show_script.h"

namespace {

int32_t runs_wanted = 20;
int32_t runs_started = 0;
std::vector<long> resident_kb;
std::vector<int> open_fds;

long resident_now_kb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int open_fds_now() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n - 3;  // ".", ".." and the descriptor reading the folder
}

// The black opening picture of each run is its first flip, before any clip is
// loaded: the figures are taken there; Escape after the last run wanted.
void on_flip(const uint32_t*, int32_t, int32_t, int64_t, int32_t) {
  if (show_counters.load_count != 0 || playback_counters.passes != 0) return;
  runs_started++;
  if (runs_started > runs_wanted) {
    queue_event(event_escape);
    return;
  }
  resident_kb.push_back(resident_now_kb());
  open_fds.push_back(open_fds_now());
  std::fprintf(stderr, "run %d: resident %ld kB, open fds %d\n", runs_started, resident_kb.back(),
               open_fds.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) runs_wanted = std::atoi(argv[1]);
  select_memory_show();
  if (!open_window() || !open_display() || !open_sound()) {
    std::fprintf(stderr, "show_loop: cannot open the in-memory back ends\n");
    return 1;
  }
  set_flip_hook(on_flip);
  bool ok = run_shows(true);
  close_sound();
  close_display();
  close_window();
  if (!ok) {
    std::fprintf(stderr, "show_loop: %s\n", show_error());
    return 1;
  }
  std::printf("run  resident_kB  delta_kB  open_fds\n");
  for (size_t i = 0; i < resident_kb.size(); i++) {
    std::printf("%3zu  %10ld  %8ld  %8d\n", i + 1, resident_kb[i], resident_kb[i] - resident_kb[0], open_fds[i]);
  }
  return 0;
}
