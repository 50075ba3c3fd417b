// The whole show in real time, with the real clock and the real music threads, on
// SDL's off-screen video driver and dummy audio driver (unless others are set),
// then its pacing counters per clip: load time, passes, skipped frames, and the
// longest pass against the pass budget with what it was made of, so that a pass
// slowed by our own work can be told from one that stood still while the machine
// ran something else. Run from the project root, where data/ lives.
#include <cstdio>
#include <cstdlib>

#include "audio/sound_device.h"
#include "music/song.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/display.h"
#include "shell/window.h"
#include "show/playback.h"
#include "show/show_script.h"

int main() {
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
  if (!played) {
    std::fprintf(stderr, "show_pacing: %s\n", show_error());
    return 1;
  }
  // Per clip: the longest pass (wall time, the main thread's CPU time in it, its
  // render, present and flip parts, the other threads' CPU time meanwhile, how often the
  // thread was preempted or waited), then the most CPU time any pass took.
  std::printf("%-20s %6s %7s %6s %7s %8s %6s %6s %7s %6s %6s %4s %4s %7s %6s  %s\n", "clip", "period",
              "load", "passes", "skipped", "longest", "cpu", "render", "present", "flip", "others", "pre",
              "wait", "maxcpu", "budget", "longest pass");
  PassTimes worst = {};
  int32_t over_half = 0, over_by_work = 0;
  for (int32_t i = 0; i < show_counters.load_count; i++) {
    const ShowLoad& l = show_counters.loads[i];
    const PassTimes& p = l.longest;
    if (p.wall_us > worst.wall_us) worst = p;
    int32_t budget = static_cast<int32_t>(static_cast<float>(l.frame_period) * 0.86f);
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
    std::printf("%-20s %6d %7.1f %6d %7d %8.1f %6.1f %6.1f %7.1f %6.1f %6.1f %4d %4d %7.1f %6d  %s\n",
                show_data_files[l.file].name, l.frame_period, l.load_us / 1000.0, l.passes, l.skipped,
                p.wall_us / 1000.0, p.cpu_us / 1000.0, p.render_us / 1000.0, p.present_us / 1000.0,
                p.flip_us / 1000.0, p.others_cpu_us / 1000.0, p.preemptions, p.waits, l.most_cpu_us / 1000.0,
                budget, verdict);
  }
  std::printf("passes %d, skipped %d, longest pass %.1f ms (cpu %.1f ms); clips over half their budget %d,"
              " of which by own work %d\n",
              playback_counters.passes, playback_counters.skipped, worst.wall_us / 1000.0, worst.cpu_us / 1000.0,
              over_half, over_by_work);
  double load_after[3] = {0, 0, 0};
  getloadavg(load_after, 3);
  std::printf("load average before %.2f %.2f %.2f, after %.2f %.2f %.2f\n", load_before[0], load_before[1],
              load_before[2], load_after[0], load_after[1], load_after[2]);
  return 0;
}
