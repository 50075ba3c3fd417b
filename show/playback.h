// Clip playback loops: walks of frame indices over the current clip, one frame pass
// each (render, present, flip, wait), skipping as many frames as the FrameClock says.
#pragma once
#include <cstdint>

// Each loop draws with render_frame_transposed when transposed is true, else with
// render_frame, and ends after its current pass once quit_requested is set.

// Frames 0 up to frame_count - 1 at full brightness.
void play_forward(bool transposed);
// Frames frame_count - 1 down to 1; frame 0 is not shown.
void play_backward(bool transposed);
// Frames start up to frame_count - 1; nothing when start >= frame_count.
void play_from(int32_t start, bool transposed);
// Frames 0 up to steps - 1, not compared with frame_count; at least one pass.
void play_first(int32_t steps, bool transposed);
// 562 steps over frames 39..83 up, then 88..44 down, and again; at least one pass.
void play_ping_pong(bool transposed);
// Frames 85 up to frame_count - 1, dimming linearly from 256 towards black.
void play_fade_out(bool transposed);

// Pacing counters kept by every frame pass, for tests and benchmarks; the show
// never prints them. A pass's time is its work before the wait: decode, draw,
// present and flip.
struct PlaybackCounters {
  int32_t passes;
  int32_t skipped;          // frames passed over on late passes
  int64_t longest_pass_us;
};
extern PlaybackCounters playback_counters;
void reset_playback_counters();
