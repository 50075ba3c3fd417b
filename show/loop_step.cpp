// The loop kinds' walks: the frame each kind shows at a step, its brightness, and
// what a whole walk shows when no frame is late.
#include "show/loop_step.h"

Loop forward_loop(bool transposed) { return Loop{loop_from, 0, 0, 0, 0, transposed}; }

Loop backward_loop(bool transposed) { return Loop{loop_backward, 0, 0, 0, 0, transposed}; }

Loop from_loop(int32_t start, bool transposed) { return Loop{loop_from, start, 0, 0, 0, transposed}; }

Loop first_loop(int32_t steps, bool transposed) { return Loop{loop_first, 0, 0, 0, steps, transposed}; }

Loop ping_pong_loop(int32_t low, int32_t high, int32_t run, int32_t steps, bool transposed) {
  return Loop{loop_ping_pong, low, high, run, steps, transposed};
}

Loop fade_out_loop(int32_t start, bool transposed) { return Loop{loop_fade_out, start, 0, 0, 0, transposed}; }

bool loop_passes_first(const Loop* loop) { return loop->kind == loop_first || loop->kind == loop_ping_pong; }

int32_t walk_frame(const LoopWalk* walk, int32_t step) {
  if (step < 0) return -1;
  const Loop& loop = walk->loop;
  const int64_t s = step, count = walk->frame_count;
  int64_t n = -1;
  switch (loop.kind) {
    case loop_from:
      n = int64_t(loop.start) + s;
      return n < count ? int32_t(n) : -1;
    case loop_backward:
      n = count - 1 - s;
      return n > 0 ? int32_t(n) : -1;
    case loop_first:
      // The pass comes before the test: step 0 is shown whatever the steps.
      return s == 0 || s < loop.steps ? int32_t(s) : -1;
    case loop_ping_pong: {
      // Up from start for run frames, then down from last for run frames, and
      // again; step 0 is shown whatever the steps.
      // Decided: the ping-pong's frames and steps are the show's to give, not
      // fixed; the built-in show's ping-pong (start 39, last 88, run 45, 562
      // steps) goes up 39..83 and down 88..44 as it always did.
      // (tests/show/loop_step_test.cpp: FramesStepByStep; tests/show/playback_test.cpp: PingPong)
      if (s != 0 && s >= loop.steps) return -1;
      const int64_t run = loop.run > 0 ? loop.run : 1;
      const int64_t phase = s % (2 * run);
      return int32_t(phase < run ? loop.start + phase : loop.last - (phase - run));
    }
    case loop_fade_out:
      n = int64_t(loop.start) + s;
      return n < count ? int32_t(n) : -1;
  }
  return -1;
}

// Decided: the fade-out starts at the show's frame (the built-in show's: 85).
// (tests/show/loop_step_test.cpp: FadeDimsLinearlyToTheClipsEnd)
int32_t walk_brightness(const LoopWalk* walk, int32_t index) {
  if (walk->loop.kind != loop_fade_out) return 256;
  // Linear from 256 at the first frame towards black at the clip's end; the walk
  // shows no frame when the clip ends at or before its start.
  const int64_t span = int64_t(walk->frame_count) - walk->loop.start;
  if (span <= 0) return 256;
  return int32_t((int64_t(walk->frame_count) - index) * 256 / span);
}

int32_t walk_passes(const LoopWalk* walk) {
  int32_t passes = 0;
  while (walk_frame(walk, passes) >= 0) passes++;
  return passes;
}

bool walk_frame_range(const LoopWalk* walk, int32_t* lowest, int32_t* highest) {
  bool any = false;
  for (int32_t step = 0;; step++) {
    const int32_t n = walk_frame(walk, step);
    if (n < 0) break;
    if (!any || n < *lowest) *lowest = n;
    if (!any || n > *highest) *highest = n;
    any = true;
  }
  return any;
}
