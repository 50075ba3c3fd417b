// FrameClock pacing on the virtual clock: budgets, sleeps, lateness and skips.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/frame_clock.h"

namespace {

struct PassCase {
  const char* name;
  int32_t period;
  int32_t lateness_before;
  int32_t pass_ms;  // time the pass takes between frame_begin and frame_wait
  int32_t slept_ms;
  int32_t skip;
  int32_t lateness_after;
};

// One frame pass that takes pass_ms; reports the sleep frame_wait made and its result.
int32_t run_pass(int32_t pass_ms, int32_t* slept_ms) {
  frame_begin();
  advance_virtual_clock(int64_t{pass_ms} * virtual_frequency / 1000);
  int64_t before = virtual_clock();
  int32_t skip = frame_wait();
  *slept_ms = static_cast<int32_t>((virtual_clock() - before) * 1000 / virtual_frequency);
  return skip;
}

class FrameClockTest : public ::testing::TestWithParam<PassCase> {
 protected:
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_platform();
    reset_frame_clock();
  }
};

TEST_P(FrameClockTest, OnePass) {
  const PassCase& c = GetParam();
  frame_clock.frame_period = c.period;
  frame_clock.lateness_ms = c.lateness_before;
  int32_t slept = -1;
  EXPECT_EQ(run_pass(c.pass_ms, &slept), c.skip);
  EXPECT_EQ(slept, c.slept_ms);
  EXPECT_EQ(frame_clock.lateness_ms, c.lateness_after);
}

const PassCase pass_cases[] = {
    // An instant pass sleeps the whole budget: trunc(period x 0.86).
    {"Budget80", 80, 0, 0, 68, 0, 0},
    {"Budget76", 76, 0, 0, 65, 0, 0},
    {"Budget90", 90, 0, 0, 77, 0, 0},
    {"Budget150", 150, 0, 0, 129, 0, 0},
    {"Budget230", 230, 0, 0, 197, 0, 0},
    {"Budget280", 280, 0, 0, 240, 0, 0},
    {"EarlySleepsSlack", 80, 0, 40, 28, 0, 0},
    {"ExactlyAtBudget", 80, 0, 68, 0, 0, 0},
    {"ExactlyAtBudgetKeepsLateness", 80, 5, 68, 0, 0, 5},
    {"LateBelowBudgetNoSkip", 80, 0, 100, 0, 0, 32},
    {"SlackPaysLatenessPartly", 80, 30, 40, 0, 0, 2},
    // A 1000 ms load, then a 40 ms pass: 972 left, 14 frames skipped, 20 kept.
    {"LoadOfOneSecond", 80, 1000, 40, 0, 14, 20},
    // 10 ms late with 25 ms of slack: 15 ms of credit, slept at once.
    {"SlackBeyondLatenessIsCredit", 80, 10, 43, 15, 0, -15},
    {"LateUsesCreditFirst", 80, -15, 83, 0, 0, 0},
    {"LatenessEqualToBudgetNoSkip", 80, 60, 76, 0, 0, 68},
    {"OneMsBeyondBudgetSkipsOne", 80, 60, 77, 0, 1, 1},
    {"EarlyWithCreditSleepsSlack", 80, -20, 50, 18, 0, -20},
};

INSTANTIATE_TEST_SUITE_P(Clock, FrameClockTest, ::testing::ValuesIn(pass_cases),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(FrameClock, ConsecutiveEarlyPassesNeverSkip) {
  select_backend(backend_memory);
  reset_memory_platform();
  reset_frame_clock();
  frame_clock.frame_period = 76;
  const int32_t passes[] = {10, 64, 0, 33, 65};
  for (int32_t pass_ms : passes) {
    int32_t slept = -1;
    EXPECT_EQ(run_pass(pass_ms, &slept), 0);
    EXPECT_EQ(slept, 65 - (pass_ms < 65 ? pass_ms : 65));
    EXPECT_EQ(frame_clock.lateness_ms, 0);
  }
}

// The load charge the movie loader makes: its duration in whole milliseconds.
TEST(FrameClock, LoadChargeReadsWholeMilliseconds) {
  select_backend(backend_memory);
  reset_memory_platform();
  reset_frame_clock();
  frame_begin();
  advance_virtual_clock(1000 * virtual_frequency / 1000);
  EXPECT_EQ(static_cast<int32_t>(frame_elapsed_ms()), 1000);
  // The reading moved the mark: nothing has passed since.
  EXPECT_EQ(frame_elapsed(), 0.0);
}

TEST(FrameClock, ZeroBudgetSkipsNothing) {
  select_backend(backend_memory);
  reset_memory_platform();
  reset_frame_clock();
  for (int32_t period : {0, 1}) {
    frame_clock.frame_period = period;
    frame_clock.lateness_ms = 0;
    int32_t slept = -1;
    EXPECT_EQ(run_pass(5, &slept), 0);
    EXPECT_EQ(slept, 0);
    EXPECT_EQ(frame_clock.lateness_ms, 5);
  }
}


// The show's intervals are 64-bit counter differences, so passes measured across
// the points where 32-bit microsecond stamps overflowed (2^31 and 2^32 us, 35.8 and
// 71.6 minutes into a --loop run) or weeks later read exactly as at the start.
TEST(FrameClock, PassesAcrossTheOld32BitWrapPointsReadAsAtTheStart) {
  select_backend(backend_memory);
  const int32_t passes[] = {40, 100, 20, 30, 150, 68, 0};
  auto run_from = [&](int64_t start) {
    reset_memory_platform();
    reset_frame_clock();
    set_virtual_clock(start);
    frame_clock.frame_period = 80;
    std::vector<int32_t> seen;
    for (int32_t pass_ms : passes) {
      int32_t slept = -1;
      seen.push_back(run_pass(pass_ms, &slept));
      seen.push_back(slept);
      seen.push_back(frame_clock.lateness_ms);
    }
    // A one-second load charge, its own reading.
    frame_begin();
    advance_virtual_clock(virtual_frequency);
    seen.push_back(static_cast<int32_t>(frame_elapsed_ms()));
    return seen;
  };
  const std::vector<int32_t> at_start = run_from(0);
  ASSERT_EQ(at_start.back(), 1000);
  // Each start puts the old wrap point inside the first or second pass.
  const int64_t starts[] = {(int64_t{1} << 31) - 30000, (int64_t{1} << 32) - 30000, (int64_t{1} << 32) - 60000,
                            (int64_t{1} << 42) - 30000};
  for (int64_t start : starts) EXPECT_EQ(run_from(start), at_start) << "from " << start << " us";
  set_virtual_clock(0);
  select_backend(backend_sdl);
}

}  // namespace
