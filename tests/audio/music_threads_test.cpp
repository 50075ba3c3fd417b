// The streamer and mixer threads on the in-memory sound back end, fed by a block
// source that numbers its blocks: order of the blocks, and stopping at every wait.
// No case depends on how fast the machine is: each waits until the threads are
// seen at the point it is about, with limits only a hang would reach.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/player.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

const int32_t block_frames = mix_block_frames;
const int32_t block_bytes = mix_block_frames * output_frame_bytes;
// How long a wait may take before the test gives up on it: only a hang gets there.
const int32_t give_up_ms = 60000;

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

// The threads' sleeps go through here. 1 ms sleeps are counted; while sleep_gate
// is 0, the streamer's 70 ms sleep after a write holds until it opens.
std::atomic<int32_t> short_sleeps{0};
std::atomic<int32_t> sleep_gate{1};
std::atomic<int32_t> held_in_sleep{0};

void watched_sleep(int32_t ms) {
  if (ms == 1) short_sleeps.fetch_add(1, std::memory_order_acq_rel);
  if (ms == 70 && sleep_gate.load(std::memory_order_acquire) == 0) {
    held_in_sleep.store(1, std::memory_order_release);
    while (sleep_gate.load(std::memory_order_acquire) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return;
  }
  if (ms <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// Polls cond in 1 ms steps until it holds, for at most give_up_ms.
template <typename Cond>
bool wait_for(Cond cond) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(give_up_ms);
  while (std::chrono::steady_clock::now() < limit) {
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
    if (!wait_for([&] { return stopped.load(std::memory_order_acquire) != 0; })) {
      std::fprintf(stderr, "stop_playback did not return within %d s\n", give_up_ms / 1000);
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
    short_sleeps.store(0);
    sleep_gate.store(1);
    held_in_sleep.store(0);
    set_other_thread_sleep(watched_sleep);
    ASSERT_TRUE(open_sound());
  }
  void TearDown() override {
    gate_open.store(1);
    sleep_gate.store(1);
    stop_or_die();
    set_other_thread_sleep(nullptr);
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
  // The streamer is seen reading the cursor again and again, still before the first write.
  int32_t reads = memory_sound_cursor_reads();
  ASSERT_TRUE(wait_for([&] { return memory_sound_cursor_reads() >= reads + 100; }));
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
  // Block 2 is rendered after block 1 was written, so the cursor reads from here
  // on are the streamer's wait for room for block 2: two of them mean it waits.
  int32_t reads = memory_sound_cursor_reads();
  ASSERT_TRUE(wait_for([&] { return memory_sound_cursor_reads() >= reads + 2; }));
  stop_or_die();
  EXPECT_EQ(exit_count.load(), 2);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
}

// Stopped right after a write: the streamer ends after its sleep without writing
// the block the mixer rendered meanwhile, though the ring has room for it. The
// streamer is held in that sleep until the stop has been asked for.
TEST_F(MusicThreads, StopDuringSleep) {
  sleep_gate.store(0);
  memory_sound_set_cursor(stream_bytes / 2 + block_bytes);
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return held_in_sleep.load() == 1 && rendered() == 2; }));
  std::thread stopper(stop_or_die);
  ASSERT_TRUE(wait_for([] { return stop_requested.load() == 1; }));
  sleep_gate.store(1);
  stopper.join();
  EXPECT_EQ(exit_count.load(), 2);
  EXPECT_EQ(rendered(), 2);
  EXPECT_EQ(block_ready.load(), 1);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
}

// The mixer is held inside a block: the streamer's wait for it ends on the stop
// flag, and the mixer still finishes the block it began before it ends.
TEST_F(MusicThreads, StopWhileWaitingForBlock) {
  gate_open.store(0);
  memory_sound_set_cursor(stream_bytes / 2);
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return held_in_source.load() == 1; }));
  // With the mixer held in the source, a 1 ms sleep can only be the streamer's
  // poll for the block: it has gone past its sleep and waits.
  int32_t sleeps = short_sleeps.load();
  ASSERT_TRUE(wait_for([&] { return short_sleeps.load() >= sleeps + 2; }));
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
