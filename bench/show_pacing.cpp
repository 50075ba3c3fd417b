// The whole show in real time, with the real clock and the real music threads, on
// SDL's off-screen video driver and dummy audio driver (unless others are set),
// then its pacing counters per clip: load time, passes, skipped frames, and the
// longest pass against the pass budget with what it was made of, so that a pass
// slowed by our own work can be told from one that stood still while the machine
// ran something else. Run from the project root, where data/ lives.
//
// --one-core pins the program (every thread it starts) to core 0, as a machine
// with one core would run it; --busy adds a process that spins on that core all
// along. --no-cache turns off the kept frames and the decoder thread, so that
// each pass decodes its frame as it did before them: before and after in one run.
// --no-next-loop leaves each loop's first frame to its first pass. --no-held decodes
// a clip's frames afresh at every load of its file, as the show did before it held
// them between loads.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <cstdlib>

#include "audio/sound_device.h"
#include "music/song.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/command_line.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/frame_cache.h"
#include "show/playback.h"
#include "show/show_file.h"
#include "show/show_script.h"

// Pins the calling process to core 0; false when the system refuses.
static bool pin_to_core_0() {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(0, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

// A child process that spins until killed, on the cores of its parent.
static pid_t start_busy_process() {
  pid_t child = fork();
  if (child == 0) {
    volatile uint64_t spin = 0;
    for (;;) spin = spin + 1;
  }
  return child;
}

int main(int argc, char** argv) {
  CLI::App app{"Plays the show in real time and prints its pacing per clip."};
  setup_command_line(app, "show_pacing");
  bool one_core = false, busy = false, no_cache = false, no_next_loop = false, no_held = false;
  app.add_flag("--one-core", one_core, "pin the program to core 0");
  app.add_flag("--busy", busy, "run a process that spins on the same cores beside it");
  app.add_flag("--no-cache", no_cache, "decode every frame in its pass, on the main thread");
  app.add_flag("--no-next-loop", no_next_loop, "do not decode a loop's first frame before its first pass");
  app.add_flag("--no-held", no_held, "do not hold a clip's pictures for its next load");
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  std::string show_error_line;
  if (!load_show("data/quorvalen.show", &show_error_line)) {
    std::fprintf(stderr, "%s: %s\n", "show_pacing", show_error_line.c_str());
    return 1;
  }
  if (one_core && !pin_to_core_0()) {
    std::fprintf(stderr, "show_pacing: cannot pin to core 0\n");
    return 1;
  }
  if (no_cache) {
    set_frame_cache_cap(0);
    set_decode_ahead(false);
    set_held_frames_cap(0);
  }
  if (no_held) set_held_frames_cap(0);
  if (no_next_loop) set_next_loop_ahead(false);
  pid_t busy_pid = busy ? start_busy_process() : -1;
  double load_before[3] = {0, 0, 0};
  getloadavg(load_before, 3);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  select_backend(backend_sdl);
  if (!open_window() || !open_display()) {
    std::fprintf(stderr, "show_pacing: cannot open the display: %s\n", display_error());
    return 1;
  }
  if (!open_sound()) {
    std::fprintf(stderr, "show_pacing: no sound device: %s\n", sound_error());
    close_display();
    close_window();
    return 1;
  }
  reset_song_list();
  bool played = run_show();
  close_sound();
  close_display();
  close_window();
  if (busy_pid > 0) {
    kill(busy_pid, SIGKILL);
    waitpid(busy_pid, nullptr, 0);
  }
  if (!played) {
    std::fprintf(stderr, "show_pacing: %s\n", show_error());
    return 1;
  }
  // Per clip: the longest pass (wall time, the main thread's CPU time in it, its
  // render, present and flip parts, the other threads' CPU time meanwhile, how often the
  // thread was preempted or waited), then the most CPU time any pass took.
  std::printf("%-20s %6s %7s %6s %7s %8s %6s %6s %7s %6s %6s %4s %4s %7s %7s %7s %5s %6s  %s\n", "clip",
              "period", "load", "passes", "skipped", "longest", "cpu", "render", "present", "flip", "others",
              "pre", "wait", "maxcpu", "1st cpu", "cpu/pass", ">1/4", "budget", "longest pass");
  PassTimes worst = {};
  int32_t over_half = 0, over_by_work = 0;
  int64_t most_first_cpu_us = 0;
  for (int32_t i = 0; i < show_counters.load_count; i++) {
    const ShowLoad& l = show_counters.loads[i];
    const PassTimes& p = l.longest;
    if (p.wall_us > worst.wall_us) worst = p;
    int32_t budget = pass_budget_ms(l.frame_period);
    // Under half the budget is the target; above it, the pass either computed that
    // long itself or stood still (preempted, or waiting on the display).
    const char* verdict = "under half";
    if (p.wall_us * 2 >= budget * 1000) {
      over_half++;
      verdict = "stood still";
      if (p.cpu_us * 2 >= budget * 1000) {
        over_by_work++;
        verdict = "OWN WORK";
      }
    }
    double cpu_per_pass = l.passes > 0 ? l.cpu_us / 1000.0 / l.passes : 0.0;
    if (l.first_cpu_us > most_first_cpu_us) most_first_cpu_us = l.first_cpu_us;
    std::printf("%-20s %6d %7.1f %6d %7d %8.1f %6.1f %6.1f %7.1f %6.1f %6.1f %4d %4d %7.1f %7.1f %7.2f %5d %6d  %s\n",
                current_show.files[size_t(l.file)].name.c_str(), l.frame_period, l.load_us / 1000.0, l.passes, l.skipped,
                p.wall_us / 1000.0, p.cpu_us / 1000.0, p.render_us / 1000.0, p.present_us / 1000.0,
                p.flip_us / 1000.0, p.others_cpu_us / 1000.0, p.preemptions, p.waits, l.most_cpu_us / 1000.0,
                l.first_cpu_us / 1000.0, cpu_per_pass, l.over_quarter, budget, verdict);
  }
  std::printf("passes %d, skipped %d, longest pass %.1f ms (cpu %.1f ms); clips over half their budget %d,"
              " of which by own work %d\n",
              playback_counters.passes, playback_counters.skipped, worst.wall_us / 1000.0, worst.cpu_us / 1000.0,
              over_half, over_by_work);
  const FrameCacheCounters& f = frame_cache.counters;
  std::printf("passes with CPU above a quarter of the budget %d; main thread CPU in passes %.1f s; "
              "most CPU in a clip's first pass %.1f ms\n",
              playback_counters.over_quarter, playback_counters.cpu_us / 1e6, most_first_cpu_us / 1000.0);
  std::printf("frames decoded in the pass %d, by the decoder thread %d (taken at once %d, unused %d), "
              "kept frames shown %d, waits for the decoder %d, most kept %.1f MB\n",
              f.own_decodes, f.ahead_decodes, f.ahead_taken, f.ahead_unused, f.kept_hits, f.waits,
              f.peak_kept_bytes / 1048576.0);
  std::printf("first frames decoded ahead for the next clip %d (shown by its first pass %d, let go %d), "
              "for the next loop over the clip in hand %d\n",
              f.next_clip_decodes, f.next_clip_taken, f.next_clip_unused, f.next_loop_decodes);
  std::printf("frames decoded in all %d; pictures held for a later load of their clip and taken back %d "
              "(let go %d), most held %.1f MB\n",
              f.own_decodes + f.ahead_decodes + f.spare_decodes, f.held_taken, f.held_unused,
              f.peak_held_bytes / 1048576.0);
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  std::printf("process CPU %.1f s (user %.1f, system %.1f), peak resident memory %.1f MB%s%s\n",
              double(self.ru_utime.tv_sec + self.ru_stime.tv_sec) + (self.ru_utime.tv_usec + self.ru_stime.tv_usec) / 1e6,
              double(self.ru_utime.tv_sec) + self.ru_utime.tv_usec / 1e6,
              double(self.ru_stime.tv_sec) + self.ru_stime.tv_usec / 1e6, self.ru_maxrss / 1024.0,
              one_core ? ", pinned to core 0" : "", busy ? " beside a busy process" : "");
  double load_after[3] = {0, 0, 0};
  getloadavg(load_after, 3);
  std::printf("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f\n", load_before[0], load_before[1],
              load_before[2], load_after[0], load_after[1], load_after[2]);
  return 0;
}
