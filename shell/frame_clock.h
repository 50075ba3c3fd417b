// The FrameClock: paces frame passes by the performance counter, keeps the
// lateness account that movie loads charge, and turns lateness into skipped frames.
#pragma once
#include <cstdint>

struct FrameClock {
  int64_t frequency;     // counter ticks per second, read at every frame_begin
  int64_t mark;          // counter at the last frame_begin or frame_elapsed
  int32_t lateness_ms;   // how far the show is behind; may go below 0 (credit)
  int32_t frame_period;  // the current clip's pacing value; budget = trunc(period x 0.86) ms
};
// The one FrameClock, owned by this file; the show sets frame_period, movie
// loads charge lateness_ms.
extern FrameClock frame_clock;

// Starts a pass (or a load): reads the frequency and sets mark to now.
void frame_begin();
// Time since mark in units of 17 ms; moves mark to now.
double frame_elapsed();
// frame_elapsed x 17 held in single precision: milliseconds since mark, as both
// frame_wait and the movie load charge take them (a 1000 ms load reads 1000, where
// the double product would truncate to 999). Moves mark to now.
float frame_elapsed_ms();
// The pass budget of a frame period: trunc(period x 0.86) ms in single precision.
int32_t pass_budget_ms(int32_t period);
// Sleeps out the rest of the pass budget and returns the extra frames to skip.
int32_t frame_wait();
// Puts the clock back to its start state (for tests).
void reset_frame_clock();
