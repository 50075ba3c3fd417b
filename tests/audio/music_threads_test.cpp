// The streamer and mixer threads on the in-memory sound back end, fed by a block
// source that numbers its blocks: order of the blocks, and stopping at every wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

const int32_t block_frames = 3528;
const int32_t block_bytes = 14112;

int16_t numbered_block[2 * block_frames];
std::atomic<int32_t> next_number{0};
// While 0, every block after the first is held in the source until it opens.
std::atomic<int32_t> gate_open{1};
std::atomic<int32_t> held_in_source{0};

// Fills the whole block with its number; the first block is number 1.
int16_t* numbered_source(int32_t frame_count) {
  int32_t number = next_number.fetch_add(1, std::memory_order_relaxed) + 1;
  if (number > 1) {
    while (gate_open.load(std::memory_order_acquire) == 0) {
      held_in_source.store(1, std::memory_order_release);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (int32_t i = 0; i < 2 * frame_count; i++) numbered_block[i] = (int16_t)number;
  return numbered_block;
}

// Polls cond in 1 ms steps for up to two seconds.
template <typename Cond>
bool wait_for(Cond cond) {
  for (int32_t i = 0; i < 2000; i++) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return cond();
}

// stop_playback, ending the test program if it hangs: a wait that ignores the stop
// flag would otherwise hold the whole suite.
void stop_or_die() {
  std::atomic<int32_t> stopped{0};
  std::thread guard([&] {
    for (int32_t i = 0; i < 5000 && stopped.load(std::memory_order_acquire) == 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stopped.load(std::memory_order_acquire) == 0) {
      std::fprintf(stderr, "stop_playback did not return within 5 s\n");
      std::_Exit(1);
    }
  });
  stop_playback();
  stopped.store(1, std::memory_order_release);
  guard.join();
}

int32_t rendered() { return blocks_rendered.load(std::memory_order_acquire); }

// The numbers of the blocks the streamer wrote, in order, skipping the ring's clearing.
std::vector<int32_t> written_numbers() {
  std::vector<int32_t> numbers;
  size_t at = stream_bytes;
  while (at + block_bytes <= memory_sound.written.size()) {
    int16_t first;
    std::memcpy(&first, &memory_sound.written[at], 2);
    for (int32_t i = 0; i < block_bytes; i += 2) {
      int16_t v;
      std::memcpy(&v, &memory_sound.written[at + i], 2);
      if (v != first) {
        ADD_FAILURE() << "block written torn at byte " << i;
        break;
      }
    }
    numbers.push_back(first);
    at += block_bytes;
  }
  EXPECT_EQ(at, memory_sound.written.size()) << "a partial block was written";
  return numbers;
}

class MusicThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_sound();
    memory_sound.cursor_mode = memory_cursor_manual;
    reset_audio();
    next_number.store(0);
    gate_open.store(1);
    held_in_source.store(0);
    ASSERT_TRUE(open_sound());
  }
  void TearDown() override {
    gate_open.store(1);
    stop_or_die();
    close_sound();
    select_backend(backend_sdl);
  }
};

// With a cursor that plays in real time, every block arrives once, in order, each
// at the next block of the ring, and the first only after half the ring played.
TEST_F(MusicThreads, BlocksArriveInOrderNoneLostOrRepeated) {
  memory_sound.cursor_mode = memory_cursor_paced;
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return rendered() >= 10; }));
  stop_or_die();
  EXPECT_EQ(exit_count.load(), 2);
  std::vector<int32_t> numbers = written_numbers();
  ASSERT_GE(numbers.size(), 8u);
  for (size_t i = 0; i < numbers.size(); i++) {
    EXPECT_EQ(numbers[i], (int32_t)i + 1);
    EXPECT_EQ(memory_sound.unlocks[i + 1].offset, (int32_t)(i * block_bytes % stream_bytes));
  }
  // At most the block rendered after the last write is left unwritten.
  EXPECT_GE(rendered(), (int32_t)numbers.size());
  EXPECT_LE(rendered(), (int32_t)numbers.size() + 1);
  EXPECT_FALSE(sound_buffer_exists());
}

// Dropped blocks (failed Locks) do not disturb the handshake: the next blocks
// still land at their own places in the ring.
TEST_F(MusicThreads, DroppedBlockKeepsLaterBlocksInPlace) {
  memory_sound.cursor_mode = memory_cursor_paced;
  memory_sound.pace = 2.0;
  // The clearing Lock, block 1, then block 2 fails twice.
  memory_sound.lock_script = {sound_ok, sound_ok, sound_lost, sound_failed};
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return rendered() >= 5; }));
  stop_or_die();
  ASSERT_GE(memory_sound.unlocks.size(), 4u);
  EXPECT_EQ(memory_sound.unlocks[1].offset, 0);
  EXPECT_EQ(memory_sound.unlocks[2].offset, 2 * block_bytes);
  EXPECT_EQ(memory_sound.restore_count, 1);
  int16_t third;
  std::memcpy(&third, &memory_sound.written[stream_bytes + block_bytes], 2);
  EXPECT_EQ(third, 3);
}

// The device never plays: the streamer spins in the pre-roll until stopped.
TEST_F(MusicThreads, StopDuringPreRoll) {
  memory_sound_set_cursor(0);
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return rendered() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop_or_die();
  EXPECT_EQ(exit_count.load(), 2);
  EXPECT_EQ(rendered(), 1);
  EXPECT_EQ(memory_sound.unlocks.size(), 1u);  // only the clearing
  EXPECT_EQ(block_ready.load(), 0);
}

// The device stops after the first block: the next write waits for room that
// never comes, until stopped; the waiting block is dropped.
TEST_F(MusicThreads, StopWhileDeviceStalls) {
  memory_sound_set_cursor(stream_bytes / 2);
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return rendered() == 2; }));
  // Past the 70 ms sleep: the streamer now waits for room for block 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  stop_or_die();
  EXPECT_EQ(exit_count.load(), 2);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
}

// Stopped right after a write: the streamer ends after its sleep without writing
// the block the mixer rendered meanwhile, though the ring has room for it.
TEST_F(MusicThreads, StopDuringSleep) {
  memory_sound_set_cursor(stream_bytes / 2 + block_bytes);
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return rendered() == 2; }));
  auto seen = std::chrono::steady_clock::now();
  int32_t mixer_wait_us = worst_block_wait_us.load();
  stop_playback();
  // The stop has to land inside the 70 ms sleep: on a busy machine the mixer or
  // this thread can miss it, and then a second write is right.
  if (mixer_wait_us > 40000 || std::chrono::steady_clock::now() - seen > std::chrono::milliseconds(300)) {
    GTEST_SKIP() << "the stop came after the streamer's sleep (machine too busy)";
  }
  EXPECT_EQ(exit_count.load(), 2);
  EXPECT_EQ(rendered(), 2);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
}

// The mixer is held inside a block: the streamer's wait for it ends on the stop
// flag, and the mixer still finishes the block it began before it ends.
TEST_F(MusicThreads, StopWhileWaitingForBlock) {
  gate_open.store(0);
  memory_sound_set_cursor(stream_bytes / 2);
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return held_in_source.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread stopper(stop_or_die);
  bool streamer_ended_alone = wait_for([] { return exit_count.load() == 1; });
  EXPECT_TRUE(streamer_ended_alone);
  EXPECT_EQ(rendered(), 1);
  gate_open.store(1);
  stopper.join();
  EXPECT_EQ(exit_count.load(), 2);
  EXPECT_EQ(rendered(), 2);
  EXPECT_EQ(block_ready.load(), 1);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
}

// A stream the device cannot give starts nothing.
TEST_F(MusicThreads, NoStreamStartsNoThread) {
  memory_sound.buffer_fails = true;
  EXPECT_FALSE(start_playback(numbered_source));
  stop_or_die();
  EXPECT_EQ(rendered(), 0);
  EXPECT_EQ(exit_count.load(), 0);
}

}  // namespace
