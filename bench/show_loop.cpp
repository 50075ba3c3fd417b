// The show played again and again as --loop plays it, on the in-memory back ends
// with the virtual clock and the real music threads: the resident memory and the
// open file descriptors at the start of every run, which must not grow from one
// run to the next. Run from the project root, where data/ lives.
//
// Exits 1 when a run starts with more than 1 MB of resident memory above the
// lowest start of the runs after the first, or with another number of open
// descriptors than the first.
// The memory compared is what stays resident once the allocator has given its
// free pages back (malloc_trim) at the start of the run; the figure before that,
// the part of it backed by files (the programs' and libraries' code) and the heap
// still in use are printed beside it.
// The memory is compared with the lowest start after the first run,
// not with the first run's: the first starts before the decoder, the music and
// the libraries' code have ever run, and the whole show touches about 1.2 MB more
// of them once, for good. (The lowest, since now and then a run starts some
// 15 MB higher and the next one low again.)
#include <dirent.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_device.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/command_line.h"
#include "shell/display.h"
#include "shell/window.h"
#include "show/playback.h"
#include "show/show_file.h"
#include "show/show_script.h"

namespace {

const long allowed_growth_kb = 1024;

// What a run started with.
struct RunStart {
  long held_kb;      // resident as the run starts
  long resident_kb;  // resident once the allocator gave its free pages back
  long in_use_kb;    // allocated and not freed, in every arena
  long file_kb;      // of the resident, the pages backed by files
  int open_fds;
  double cpu_s;  // the process's CPU time (user + system) so far
};

int32_t runs_wanted = 20;
int32_t runs_started = 0;
std::vector<RunStart> starts;

long resident_now_kb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// A "Name:  N kB" line of /proc/self/status, in kB; -1 when missing.
long status_kb(const char* name) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  size_t n = std::strlen(name);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
      kb = std::atol(line + n + 1);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

// Prints the three mappings with the most anonymous resident memory, to tell
// what a run that starts above the others holds (a heap, a thread's stack).
void print_largest_anonymous_mappings() {
  FILE* f = std::fopen("/proc/self/smaps", "r");
  if (f == nullptr) return;
  struct Mapping {
    char range[64];
    char name[128];
    long anon_kb;
  };
  Mapping top[3] = {};
  Mapping current = {};
  char line[512];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long kb = 0;
    if (std::sscanf(line, "Anonymous: %ld kB", &kb) == 1) {
      current.anon_kb = kb;
      for (int i = 0; i < 3; i++) {
        if (current.anon_kb > top[i].anon_kb) {
          for (int j = 2; j > i; j--) top[j] = top[j - 1];
          top[i] = current;
          break;
        }
      }
    } else if ((line[0] >= '0' && line[0] <= '9') || (line[0] >= 'a' && line[0] <= 'f')) {
      // A mapping's first line, "start-end perms offset dev inode [name]", begins
      // with a lower-case hex digit; the lines of its figures with a capital.
      current = Mapping{};
      char range[64] = "", name[128] = "";
      std::sscanf(line, "%63s %*s %*s %*s %*s %127s", range, name);
      std::snprintf(current.range, sizeof current.range, "%s", range);
      std::snprintf(current.name, sizeof current.name, "%s", name[0] ? name : "[anonymous]");
    }
  }
  std::fclose(f);
  for (const Mapping& m : top) {
    if (m.anon_kb > 0) std::printf("          %7ld kB anonymous in %s %s\n", m.anon_kb, m.range, m.name);
  }
}

int open_fds_now() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n - 3;  // ".", ".." and the descriptor reading the folder
}

double cpu_now_s() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The black opening picture of each run is its first flip, before any clip is
// loaded: the figures are taken there. Escape at the start of the run after the
// last one wanted.
void on_flip(const uint32_t*, int32_t, int32_t, int64_t, int32_t) {
  if (show_counters.load_count != 0 || playback_counters.passes != 0) return;
  runs_started++;
  if (runs_started > runs_wanted) {
    queue_event(event_escape);
    return;
  }
  long held = resident_now_kb();
  malloc_trim(0);
  struct mallinfo2 heap = mallinfo2();
  long in_use = (long)((heap.uordblks + heap.hblkhd) / 1024);
  starts.push_back(RunStart{held, resident_now_kb(), in_use, status_kb("RssFile"), open_fds_now(), cpu_now_s()});
  const RunStart& s = starts.back();
  const RunStart& base = starts[0];
  std::printf("run %3d: resident %7ld kB (%+6ld) after trim, %7ld kB before; of it files %6ld kB; heap in use %6ld kB; "
              "open fds %3d; cpu so far %7.1f s\n",
              runs_started, s.resident_kb, s.resident_kb - base.resident_kb, s.held_kb, s.file_kb, s.in_use_kb,
              s.open_fds, s.cpu_s);
  if (starts.size() > 2 && s.resident_kb - starts[1].resident_kb > allowed_growth_kb) {
    print_largest_anonymous_mappings();
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Plays the show again and again on the in-memory back ends and checks that nothing grows."};
  setup_command_line(app, "show_loop");
  app.add_option("--runs", runs_wanted, "runs of the show (default 20)")->check(whole_number_from(1, 10000));
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;

  std::string show_error_line;
  if (!load_show("data/quorvalen.show", &show_error_line)) {
    std::fprintf(stderr, "%s: %s\n", "show_loop", show_error_line.c_str());
    return 1;
  }
  select_memory_show();
  // The in-memory sound device would otherwise keep a copy of every block written.
  memory_sound.record_writes = false;
  if (!open_window() || !open_display() || !open_sound()) {
    std::fprintf(stderr, "show_loop: cannot open the in-memory back ends\n");
    return 1;
  }
  set_flip_hook(on_flip);
  bool ok = run_shows(true, false);
  double cpu_end = cpu_now_s();
  set_flip_hook(nullptr);
  close_sound();
  close_display();
  close_window();
  if (!ok) {
    std::fprintf(stderr, "show_loop: %s\n", show_error());
    return 1;
  }
  if ((int32_t)starts.size() < runs_wanted) {
    std::fprintf(stderr, "show_loop: only %zu of %d runs started\n", starts.size(), runs_wanted);
    return 1;
  }

  const RunStart& first = starts.front();
  long base_kb = starts.size() > 1 ? starts[1].resident_kb : first.resident_kb;
  for (size_t i = 1; i < starts.size(); i++) {
    if (starts[i].resident_kb < base_kb) base_kb = starts[i].resident_kb;
  }
  long max_kb = first.resident_kb, max_held_kb = first.held_kb;
  int32_t grown = 0, fds_changed = 0;
  for (const RunStart& s : starts) {
    if (s.resident_kb > max_kb) max_kb = s.resident_kb;
    if (s.held_kb > max_held_kb) max_held_kb = s.held_kb;
    if (s.resident_kb - base_kb > allowed_growth_kb) grown++;
    if (s.open_fds != first.open_fds) fds_changed++;
  }
  double loads[3] = {0, 0, 0};
  getloadavg(loads, 3);
  std::printf("%zu runs: resident after trim first %ld kB, lowest after it %ld kB, last %ld kB, max %ld kB (%+ld kB "
              "over the lowest); "
              "before trim first %ld kB, last %ld kB, max %ld kB; open fds first %d, last %d; "
              "cpu %.1f s per run; load %.2f %.2f %.2f\n",
              starts.size(), first.resident_kb, base_kb, starts.back().resident_kb, max_kb, max_kb - base_kb,
              first.held_kb, starts.back().held_kb, max_held_kb, first.open_fds, starts.back().open_fds,
              (cpu_end - first.cpu_s) / (double)starts.size(), loads[0], loads[1], loads[2]);
  if (grown > 0 || fds_changed > 0) {
    std::fprintf(stderr, "show_loop: %d runs started over 1 MB above the lowest, %d with other open fds\n", grown,
                 fds_changed);
    return 1;
  }
  return 0;
}
