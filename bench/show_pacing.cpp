// The whole show in real time, with the real clock and the real music threads, on
// SDL's off-screen video driver and dummy audio driver (unless others are set),
// then its pacing counters per clip: load time, passes, skipped frames, longest
// pass against the pass budget. Run from the project root, where data/ lives.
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
  std::printf("%-22s %6s %8s %6s %7s %12s %8s\n", "clip", "period", "load ms", "passes", "skipped",
              "longest ms", "budget");
  int64_t longest_us = 0;
  for (int32_t i = 0; i < show_counters.load_count; i++) {
    const ShowLoad& l = show_counters.loads[i];
    if (l.longest_pass_us > longest_us) longest_us = l.longest_pass_us;
    int32_t budget = static_cast<int32_t>(static_cast<float>(l.frame_period) * 0.86f);
    std::printf("%-22s %6d %8.1f %6d %7d %12.1f %8d\n", show_data_files[l.file].path, l.frame_period,
                l.load_us / 1000.0, l.passes, l.skipped, l.longest_pass_us / 1000.0, budget);
  }
  std::printf("passes %d, skipped %d, longest pass %.1f ms\n", playback_counters.passes,
              playback_counters.skipped, longest_us / 1000.0);
  return 0;
}
