// Virtual-time music with a counting block source: the sound heard is 0.64 s of
// silence and then every block in order without a gap, whatever steps the main
// thread's sleeps move the virtual clock in, and the same when it is handed over
// sooner.
#include <gtest/gtest.h>

#include <vector>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/player.h"
#include "audio/virtual_music.h"
#include "platform/clock.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

std::vector<int16_t> heard;
std::vector<int16_t> block(2 * mix_block_frames);
int16_t blocks_made = 0;

// Every sample of block k (from 0) is k + 1.
int16_t* counting_source(int32_t frames) {
  blocks_made++;
  std::fill(block.begin(), block.begin() + 2 * frames, blocks_made);
  return block.data();
}

void hear(const int16_t* samples, int32_t frames) { heard.insert(heard.end(), samples, samples + 2 * frames); }

struct VirtualMusicTest : testing::TestWithParam<int32_t> {
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_platform();
    reset_memory_sound();
    reset_music_threads();
    reset_virtual_music();
    ASSERT_TRUE(open_sound());
    set_virtual_music(true);
    set_played_sound_sink(hear);
    heard.clear();
    blocks_made = 0;
  }
  void TearDown() override {
    reset_music_threads();
    reset_virtual_music();
    close_sound();
    select_backend(backend_sdl);
  }
};

TEST_P(VirtualMusicTest, SilenceThenEveryBlockInOrder) {
  const int32_t step_ms = GetParam();
  const int32_t total_ms = 2040;
  set_virtual_clock(5000);  // Play needs not happen at 0
  ASSERT_TRUE(start_playback(counting_source));
  // Nothing happens until the clock moves on past the start.
  EXPECT_EQ(blocks_made, 0);
  for (int32_t t = 0; t < total_ms; t += step_ms) sleep_ms(step_ms < total_ms - t ? step_ms : total_ms - t);
  stop_playback();
  EXPECT_FALSE(virtual_playback_running());

  ASSERT_EQ(int64_t(heard.size()) / 2, int64_t(total_ms) * 441 / 10);
  EXPECT_EQ(virtual_frames_played(), int64_t(heard.size()) / 2);
  for (size_t f = 0; f < heard.size() / 2; f++) {
    int16_t expected = f < 28224 ? 0 : int16_t((f - 28224) / mix_block_frames + 1);
    ASSERT_EQ(heard[2 * f], expected) << "frame " << f;
    ASSERT_EQ(heard[2 * f + 1], expected) << "frame " << f;
  }
  // Blocks are rendered ahead of the cursor: at most 8 past the last one heard.
  int32_t last_heard = heard.back();
  EXPECT_GT(blocks_made, last_heard);
  EXPECT_LE(blocks_made, last_heard + 8);
  // The first block is rendered at Play, the second 1 ms after the first write at
  // the end of the 0.32 s pre-roll.
  ASSERT_GE(virtual_music.blocks.size(), 2u);
  EXPECT_EQ(virtual_music.blocks[0].ticks, 5000);
  EXPECT_EQ(virtual_music.blocks[1].ticks, 5000 + 321000);
}

// What is heard in 2.04 s of steps of step_ms from Play at 5 ms, handing the
// played sound over after every step when asked: then all that the cursor has
// passed is heard at once, and none of it before Play.
std::vector<int16_t> heard_in_steps(int32_t step_ms, bool hand_over) {
  set_virtual_clock(5000);
  hand_over_played_sound();  // no music yet: nothing
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(start_playback(counting_source));
  for (int32_t t = 0; t < 2040; t += step_ms) {
    sleep_ms(step_ms < 2040 - t ? step_ms : 2040 - t);
    if (!hand_over) continue;
    hand_over_played_sound();
    EXPECT_EQ(int64_t(heard.size()) / 2, (virtual_clock() - 5000) * 441 / 10000) << "at " << virtual_clock();
  }
  stop_playback();
  return heard;
}

TEST_P(VirtualMusicTest, HandedOverSoonerTheSameSound) {
  std::vector<int16_t> at_the_writes = heard_in_steps(GetParam(), false);
  TearDown();
  SetUp();
  std::vector<int16_t> every_step = heard_in_steps(GetParam(), true);
  ASSERT_EQ(every_step.size(), at_the_writes.size());
  EXPECT_TRUE(every_step == at_the_writes);
}

// Sleeps of 1 ms, uneven steps, a pass budget, and the whole time at once.
INSTANTIATE_TEST_SUITE_P(ClockSteps, VirtualMusicTest, testing::Values(1, 7, 68, 2040),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return "Steps" + std::to_string(info.param) + "ms";
                         });

}  // namespace
