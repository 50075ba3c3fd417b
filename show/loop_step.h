// One step of a playback loop: the Loop record (a loop kind with its numbers and
// orientation, as a show names it) and which frame a loop shows at step s of its
// walk, at which brightness. Playback and the frame cache both walk loops here.
#pragma once
#include <cstdint>

enum LoopKind : int32_t { loop_from, loop_backward, loop_first, loop_ping_pong, loop_fade_out };

// A playback loop as the show plays it over a clip.
struct Loop {
  int32_t kind;   // a LoopKind
  int32_t start;  // loop_from, loop_fade_out: the first frame; loop_ping_pong: the lowest
  int32_t last;   // loop_ping_pong: the highest frame
  int32_t run;    // loop_ping_pong: frames shown each way (up from start, down from last)
  int32_t steps;  // loop_first, loop_ping_pong: the steps the loop runs for
  bool transposed;
};

// The loop of each kind with the numbers it takes.
Loop forward_loop(bool transposed);
Loop backward_loop(bool transposed);
Loop from_loop(int32_t start, bool transposed);
Loop first_loop(int32_t steps, bool transposed);
Loop ping_pong_loop(int32_t low, int32_t high, int32_t run, int32_t steps, bool transposed);
Loop fade_out_loop(int32_t start, bool transposed);

// A loop over a clip of frame_count frames. Every walk is a step counter from 0
// that each pass moves on by 1 plus the frames skipped, and a rule giving the frame
// shown at each step.
struct LoopWalk {
  Loop loop;
  int32_t frame_count;  // the clip's, when the loop started
};

// Frame index shown at step (0 or more) of the walk, or -1 once the walk has ended
// there. Step 0 of loop_first and loop_ping_pong always shows a frame.
int32_t walk_frame(const LoopWalk* walk, int32_t step);
// Brightness 0..256 the walk draws frame index at.
int32_t walk_brightness(const LoopWalk* walk, int32_t index);
// The passes the walk makes when no frame is late (every step shown).
int32_t walk_passes(const LoopWalk* walk);
// Whether the loop makes its first pass before any test (loop_first, loop_ping_pong).
bool loop_passes_first(const Loop* loop);
// The lowest and highest frame index the walk shows when no frame is late; false
// when it shows none.
bool walk_frame_range(const LoopWalk* walk, int32_t* lowest, int32_t* highest);
