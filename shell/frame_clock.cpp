// The FrameClock: elapsed time in 17 ms units from the performance counter, the
// per-pass budget trunc(frame_period x 0.86) ms, and the lateness account that
// turns into skipped frames.
#include "shell/frame_clock.h"

#include "platform/clock.h"

FrameClock frame_clock = {1, 0, 0, 0};

void frame_begin() {
  frame_clock.frequency = perf_frequency();
  frame_clock.mark = perf_counter();
}

double frame_elapsed() {
  int64_t now = perf_counter();
  int64_t delta_ms_scaled = (now - frame_clock.mark) * 1000;
  double ms = static_cast<double>(delta_ms_scaled) / static_cast<double>(frame_clock.frequency);
  frame_clock.mark = now;
  // 1/17 as a single-precision constant; the units are kept in single precision,
  // so a pass of a whole number of milliseconds reads back as that number
  // (40 ms gives 40, not 40.0000017) once multiplied by 17.
  return static_cast<float>(ms * 0.05882353f);
}

float frame_elapsed_ms() { return static_cast<float>(frame_elapsed() * 17); }

int32_t pass_budget_ms(int32_t period) { return static_cast<int32_t>(static_cast<float>(period) * 0.86f); }

int32_t frame_wait() {
  int32_t pass_budget = pass_budget_ms(frame_clock.frame_period);
  float elapsed = frame_elapsed_ms();
  int32_t sleep = 0;
  if (elapsed >= pass_budget) {
    frame_clock.lateness_ms =
        static_cast<int32_t>(frame_clock.lateness_ms + static_cast<double>(elapsed) - pass_budget);
  } else {
    int32_t slack = static_cast<int32_t>(pass_budget - static_cast<double>(elapsed));
    if (frame_clock.lateness_ms <= 0) {
      sleep = slack;
    } else {
      // What is left after paying off the lateness stays as credit (below 0).
      frame_clock.lateness_ms -= slack;
      if (frame_clock.lateness_ms <= 0) sleep = -frame_clock.lateness_ms;
    }
  }
  sleep_ms(sleep);
  // Deviation: a budget of 0 or less (frame_period below 2) skips nothing instead
  // of dividing by zero. (tests/shell/frame_clock_test.cpp: ZeroBudgetSkipsNothing)
  if (pass_budget <= 0) return 0;
  if (frame_clock.lateness_ms > pass_budget) {
    int32_t skip = frame_clock.lateness_ms / pass_budget;
    frame_clock.lateness_ms %= pass_budget;
    return skip;
  }
  return 0;
}

void reset_frame_clock() { frame_clock = FrameClock{1, 0, 0, 0}; }
