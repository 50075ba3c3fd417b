// The loop kinds' walks with numbers of their own (the playback tests play the
// show's numbers on screen): the frames shown step by step, the fade's
// brightness, the passes and the range of frames a walk shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "show/loop_step.h"

namespace {

std::vector<int32_t> frames_of(const LoopWalk& walk) {
  std::vector<int32_t> out;
  for (int32_t s = 0; walk_frame(&walk, s) >= 0 && s < 1000; s++) out.push_back(walk_frame(&walk, s));
  return out;
}

TEST(LoopStep, FramesStepByStep) {
  struct Case {
    const char* name;
    LoopWalk walk;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"forward", {forward_loop(false), 4}, {0, 1, 2, 3}},
      {"from 2", {from_loop(2, true), 5}, {2, 3, 4}},
      {"from the end", {from_loop(5, false), 5}, {}},
      {"backward stops above 0", {backward_loop(false), 4}, {3, 2, 1}},
      {"first 3 beyond a 2-frame clip", {first_loop(3, false), 2}, {0, 1, 2}},
      {"first 0 shows one", {first_loop(0, false), 5}, {0}},
      // run = high - low: a plain ping-pong, each end once per cycle.
      {"ping-pong 2..5, run 3", {ping_pong_loop(2, 5, 3, 9, false), 8}, {2, 3, 4, 5, 4, 3, 2, 3, 4}},
      // A shorter run leaves frames out at both ends, as the show's 39..88 by 45 does.
      {"ping-pong 10..14, run 3", {ping_pong_loop(10, 14, 3, 8, false), 20}, {10, 11, 12, 14, 13, 12, 10, 11}},
      {"ping-pong of 0 steps shows one", {ping_pong_loop(1, 3, 2, 0, false), 4}, {1}},
      {"fade-out from 6", {fade_out_loop(6, false), 9}, {6, 7, 8}},
      {"fade-out from the end", {fade_out_loop(9, false), 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frames_of(c.walk), c.expected);
    EXPECT_EQ(walk_passes(&c.walk), int32_t(c.expected.size()));
    int32_t lowest = -1, highest = -1;
    const bool any = walk_frame_range(&c.walk, &lowest, &highest);
    EXPECT_EQ(any, !c.expected.empty());
    if (any) {
      EXPECT_EQ(lowest, *std::min_element(c.expected.begin(), c.expected.end()));
      EXPECT_EQ(highest, *std::max_element(c.expected.begin(), c.expected.end()));
    }
  }
}

TEST(LoopStep, FadeDimsLinearlyToTheClipsEnd) {
  // From frame 6 of 10: 256, 192, 128, 64 (((10 - n) x 256) / 4).
  const LoopWalk fade = {fade_out_loop(6, false), 10};
  std::vector<int32_t> brightness;
  for (int32_t s = 0; walk_frame(&fade, s) >= 0; s++) brightness.push_back(walk_brightness(&fade, walk_frame(&fade, s)));
  EXPECT_EQ(brightness, (std::vector<int32_t>{256, 192, 128, 64}));
  // Every other kind draws at full brightness.
  const LoopWalk forward = {forward_loop(false), 10};
  EXPECT_EQ(walk_brightness(&forward, 9), 256);
  // The show's numbers: 101 frames from 85 give 256, 128 at 93 and 16 at 100.
  const LoopWalk show = {fade_out_loop(85, false), 101};
  EXPECT_EQ(walk_brightness(&show, 85), 256);
  EXPECT_EQ(walk_brightness(&show, 93), 128);
  EXPECT_EQ(walk_brightness(&show, 100), 16);
}

}  // namespace
