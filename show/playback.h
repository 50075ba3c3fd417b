// Clip playback loops: walks of frame indices over the current clip, one frame pass
// each (render, present, flip, wait), skipping as many frames as the FrameClock says.
#pragma once
#include <cstdint>

#include "show/loop_step.h"

// Each loop draws with render_frame_transposed when transposed is true, else with
// render_frame, and ends after its current pass once quit_requested is set. Which
// frames a loop shows is show/loop_step.h.

// Frames 0 up to frame_count - 1 at full brightness.
void play_forward(bool transposed);
// Frames frame_count - 1 down to 1; frame 0 is not shown.
void play_backward(bool transposed);
// Frames start up to frame_count - 1; nothing when start >= frame_count.
void play_from(int32_t start, bool transposed);
// Frames 0 up to steps - 1, not compared with frame_count; at least one pass.
void play_first(int32_t steps, bool transposed);
// steps steps over run frames up from low, then run frames down from high, and
// again; at least one pass.
void play_ping_pong(int32_t low, int32_t high, int32_t run, int32_t steps, bool transposed);
// Frames start up to frame_count - 1, dimming linearly from 256 towards black.
void play_fade_out(int32_t start, bool transposed);
// The loop over the current clip.
void play_loop(const Loop* loop);

// Times of one frame pass's work, from frame_begin to the end of flip_display (the
// wait that follows is not part of it). Wall time far above the thread's CPU time
// means the pass stood still: preempted by other work on the machine, or waiting in
// the display for its drawing threads.
struct PassTimes {
  int64_t wall_us;
  int64_t cpu_us;          // CPU time of the thread running the pass
  int64_t render_us;       // wall time of clear_frame and the renderer (decode, draw)
  int64_t present_us;      // wall time of present_and_poll (the copy into the back buffer)
  int64_t flip_us;         // wall time of flip_display
  int64_t others_cpu_us;   // CPU time of the process's other threads (music, display driver)
  int32_t preemptions;     // times the thread was switched out while it could have run
  int32_t waits;           // times the thread gave up the processor to wait
};

// Pacing counters kept by every frame pass, for tests and benchmarks; the show
// never prints them.
struct PlaybackCounters {
  int32_t passes;
  int32_t skipped;          // frames passed over on late passes
  PassTimes longest;        // the pass with the longest wall time
  int64_t most_cpu_us;      // the largest CPU time of any pass
  bool first_seen;          // a pass was counted since first_seen was last cleared
  int64_t first_cpu_us;     // that pass's CPU time
  int64_t cpu_us;           // CPU time of all passes together
  int32_t over_quarter;     // passes whose CPU time was above a quarter of the pass budget
};
extern PlaybackCounters playback_counters;
void reset_playback_counters();
