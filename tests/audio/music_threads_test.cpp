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
#include <vector>
#include <algorithm>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/player.h"
#include "platform/clock.h"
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
// is 0, a step of the streamer's pause after a write holds until it opens. Every sleep
// that ends with the stop flag raised is added whole to slept_after_stop_ms: an
// upper bound of the time the threads idle between the stop and their end, which
// does not depend on how fast the machine is.
std::atomic<int32_t> short_sleeps{0};
std::atomic<int32_t> sleep_gate{1};
std::atomic<int32_t> held_in_sleep{0};
std::atomic<int32_t> slept_after_stop_ms{0};

void watched_sleep(int32_t ms) {
  if (ms == 1) short_sleeps.fetch_add(1, std::memory_order_acq_rel);
  if (ms > 1 && sleep_gate.load(std::memory_order_acquire) == 0) {
    held_in_sleep.store(1, std::memory_order_release);
    while (sleep_gate.load(std::memory_order_acquire) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } else if (ms <= 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  if (music_threads.stop_requested.load(std::memory_order_acquire) != 0 && ms > 0) {
    slept_after_stop_ms.fetch_add(ms, std::memory_order_acq_rel);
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

int32_t rendered() { return music_threads.blocks_rendered.load(std::memory_order_acquire); }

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

// Plays the ring in pulled mode on its own thread, as SDL's audio callback does:
// chunk bytes at a time with a pause between, keeping everything it played. A
// device that went away plays nothing at all.
struct Puller {
  std::atomic<int32_t> running{1};
  std::atomic<int32_t> sound_samples{0};  // samples heard that were not silence
  std::vector<int16_t> heard;             // the puller's own until stop
  std::thread thread;

  void start(int32_t chunk, int32_t pause_us) {
    thread = std::thread([this, chunk, pause_us] {
      std::vector<uint8_t> out((size_t)chunk);
      while (running.load(std::memory_order_acquire) != 0) {
        if (memory_sound_pull(out.data(), chunk) >= 0) {
          for (int32_t i = 0; i + 1 < chunk; i += 2) {
            int16_t v;
            std::memcpy(&v, &out[(size_t)i], 2);
            heard.push_back(v);
            if (v != 0) sound_samples.fetch_add(1, std::memory_order_release);
          }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
      }
    });
  }
  // The device stops playing; before the music stops, since the ring goes then.
  void stop() {
    running.store(0, std::memory_order_release);
    if (thread.joinable()) thread.join();
  }
  ~Puller() { stop(); }
  int32_t blocks_heard() const { return sound_samples.load(std::memory_order_acquire) / (2 * block_frames); }
};

// The blocks in what was heard, in order, checking that each was heard whole and
// in one piece (only the last may be cut short by the stop); counts the runs of
// silence between them.
std::vector<int32_t> heard_blocks(const std::vector<int16_t>& heard, int32_t* silent_runs) {
  std::vector<int32_t> numbers;
  *silent_runs = 0;
  size_t i = 0;
  while (i < heard.size()) {
    size_t j = i;
    while (j < heard.size() && heard[j] == heard[i]) j++;
    if (heard[i] == 0) {
      (*silent_runs)++;
    } else {
      if (j - i != size_t(2 * block_frames) && j != heard.size()) {
        ADD_FAILURE() << "block " << heard[i] << " heard as " << (j - i) << " samples in one piece";
      }
      numbers.push_back(heard[i]);
    }
    i = j;
  }
  return numbers;
}

void expect_counting_up(const std::vector<int32_t>& numbers) {
  for (size_t i = 0; i < numbers.size(); i++) EXPECT_EQ(numbers[i], int32_t(i) + 1) << "block " << i;
}

// stop_playback, timed in milliseconds (printed for the record only: the tests
// bound the stop by slept_after_stop_ms, and a hang ends the program).
int64_t timed_stop() {
  auto start = std::chrono::steady_clock::now();
  stop_or_die();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Every Restore after the first came at least 500 ms after the one before.
void expect_restores_500_ms_apart() {
  const std::vector<int64_t>& at = memory_sound.restore_ticks;
  for (size_t i = 1; i < at.size(); i++) {
    EXPECT_GE(at[i] - at[i - 1], virtual_frequency / 2) << "restore " << i + 1;
  }
}

class MusicThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_sound();
    memory_sound.cursor_mode = memory_cursor_manual;
    reset_music_threads();
    next_number.store(0);
    gate_open.store(1);
    held_in_source.store(0);
    short_sleeps.store(0);
    sleep_gate.store(1);
    held_in_sleep.store(0);
    slept_after_stop_ms.store(0);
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
  EXPECT_EQ(music_threads.exit_count.load(), 2);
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
  EXPECT_EQ(music_threads.exit_count.load(), 2);
  EXPECT_EQ(rendered(), 1);
  EXPECT_EQ(memory_sound.unlocks.size(), 1u);  // only the clearing
  EXPECT_EQ(music_threads.block_ready.load(), 0);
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
  EXPECT_EQ(music_threads.exit_count.load(), 2);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
}

// Stopped right after a write: the streamer ends after the step of its pause under
// way, not the whole 70 ms, without writing the block the mixer rendered meanwhile,
// though the ring has room for it. The streamer is held in that step until the
// stop has been asked for.
TEST_F(MusicThreads, StopDuringSleep) {
  sleep_gate.store(0);
  memory_sound_set_cursor(stream_bytes / 2 + block_bytes);
  ASSERT_TRUE(start_playback(numbered_source));
  ASSERT_TRUE(wait_for([] { return held_in_sleep.load() == 1 && rendered() == 2; }));
  std::thread stopper(stop_or_die);
  ASSERT_TRUE(wait_for([] { return music_threads.stop_requested.load() == 1; }));
  sleep_gate.store(1);
  stopper.join();
  EXPECT_EQ(music_threads.exit_count.load(), 2);
  EXPECT_EQ(rendered(), 2);
  EXPECT_EQ(music_threads.block_ready.load(), 1);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
  // The held step (10 ms) and the mixer's last 1 ms polls.
  EXPECT_LE(slept_after_stop_ms.load(), 20);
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
  bool streamer_ended_alone = wait_for([] { return music_threads.exit_count.load() == 1; });
  EXPECT_TRUE(streamer_ended_alone);
  EXPECT_EQ(rendered(), 1);
  gate_open.store(1);
  stopper.join();
  EXPECT_EQ(music_threads.exit_count.load(), 2);
  EXPECT_EQ(rendered(), 2);
  EXPECT_EQ(music_threads.block_ready.load(), 1);
  EXPECT_EQ(written_numbers(), std::vector<int32_t>{1});
}

// A stream the device cannot give starts nothing.
TEST_F(MusicThreads, NoStreamStartsNoThread) {
  memory_sound.buffer_fails = true;
  EXPECT_FALSE(start_playback(numbered_source));
  stop_or_die();
  EXPECT_EQ(rendered(), 0);
  EXPECT_EQ(music_threads.exit_count.load(), 0);
}

// A device that plays far faster than blocks come catches up with the writer
// again and again: it plays silence there and waits, never a block while it is
// being written and never the ring's old bytes.
TEST_F(MusicThreads, CursorOvertakingTheWriterPlaysSilenceNeverATornBlock) {
  memory_sound.cursor_mode = memory_cursor_pulled;
  memory_sound.record_writes = false;
  Puller device;
  ASSERT_TRUE(start_playback(numbered_source));
  device.start(4096, 2000);  // about 12 times real time
  ASSERT_TRUE(wait_for([&] { return device.blocks_heard() >= 8; }));
  device.stop();
  stop_or_die();
  int32_t silent_runs = 0;
  std::vector<int32_t> numbers = heard_blocks(device.heard, &silent_runs);
  ASSERT_GE(numbers.size(), 8u);
  expect_counting_up(numbers);
  // The pre-roll's silence, then a gap before nearly every block.
  EXPECT_GE(silent_runs, 4);
}

// The device goes away after a few blocks and three restores fail: the fourth,
// 500 ms after the third, brings it back, and the blocks carry on in order with
// none lost or heard twice. The stop still comes within 100 ms.
TEST_F(MusicThreads, DeviceBackAfterThreeFailedRestoresContinuesTheBlocksInOrder) {
  memory_sound.cursor_mode = memory_cursor_pulled;
  memory_sound.record_writes = false;
  memory_sound.restore_script = {sound_failed, sound_failed, sound_failed};
  Puller device;
  ASSERT_TRUE(start_playback(numbered_source));
  device.start(4096, 23000);  // about real time: 1024 frames every 23 ms
  ASSERT_TRUE(wait_for([&] { return device.blocks_heard() >= 3; }));
  memory_sound_lose_device();
  int32_t heard_when_lost = device.blocks_heard();
  ASSERT_TRUE(wait_for([] { return !memory_sound_device_lost(); })) << "the device was not restored";
  ASSERT_TRUE(wait_for([&] { return device.blocks_heard() >= heard_when_lost + 6; }));
  device.stop();
  int64_t stop_ms = timed_stop();
  std::printf("stop took %lld ms of real time\n", (long long)stop_ms);
  EXPECT_LE(slept_after_stop_ms.load(), 100);
  EXPECT_EQ(music_threads.exit_count.load(), 2);
  EXPECT_EQ(memory_sound.restore_count, 4);
  expect_restores_500_ms_apart();
  int32_t silent_runs = 0;
  std::vector<int32_t> numbers = heard_blocks(device.heard, &silent_runs);
  ASSERT_GE(numbers.size(), size_t(heard_when_lost + 6));
  expect_counting_up(numbers);
}

// A device that never comes back: the streamer keeps trying every 500 ms, the
// mixer hands over no block meanwhile (the streamer asks for none), and the stop
// still comes within 100 ms.
TEST_F(MusicThreads, DeviceThatNeverComesBackStillStopsAtOnce) {
  memory_sound.cursor_mode = memory_cursor_pulled;
  memory_sound.record_writes = false;
  memory_sound.restore_script.assign(1000, sound_failed);
  Puller device;
  ASSERT_TRUE(start_playback(numbered_source));
  device.start(4096, 2000);
  ASSERT_TRUE(wait_for([&] { return device.blocks_heard() >= 2; }));
  memory_sound_lose_device();
  // Both threads go on sleeping 1 ms at a time, the streamer between its tries:
  // 2400 such sleeps take more than a second.
  int32_t sleeps = short_sleeps.load();
  ASSERT_TRUE(wait_for([&] { return short_sleeps.load() >= sleeps + 2400; }));
  int32_t rendered_while_lost = rendered();
  ASSERT_TRUE(wait_for([&] { return short_sleeps.load() >= sleeps + 3000; }));
  EXPECT_EQ(rendered(), rendered_while_lost);
  device.stop();
  int64_t stop_ms = timed_stop();
  std::printf("stop took %lld ms of real time\n", (long long)stop_ms);
  EXPECT_LE(slept_after_stop_ms.load(), 100);
  EXPECT_EQ(music_threads.exit_count.load(), 2);
  EXPECT_GE(memory_sound.restore_count, 3);
  expect_restores_500_ms_apart();
  EXPECT_FALSE(sound_buffer_exists());
}

// The wait from a block's request to its being ready, measured across the points
// where 32-bit microsecond stamps overflowed (2^31 us, 35.8 minutes, where the
// signed stamp turned negative, and 2^32 us, 71.6 minutes), reads true; so does
// one longer than 2^32 us, which 32-bit stamps read as a few milliseconds.
TEST(BlockWait, MeasuredAcrossTheOld32BitWrapPoints) {
  select_backend(backend_memory);
  struct Case {
    int64_t requested;
    int64_t waited;
    int32_t reads;
  };
  const Case cases[] = {
      {(int64_t(1) << 31) - 300, 1000, 1000},
      {(int64_t(1) << 32) - 300, 1000, 1000},
      {(int64_t(5) << 32) - 1, 80000, 80000},
      {(int64_t(1) << 32) - 300, (int64_t(1) << 32) + 1000, INT32_MAX},
  };
  for (const Case& c : cases) {
    reset_music_threads();
    set_virtual_clock(c.requested);
    int64_t requested = perf_counter();
    advance_virtual_clock(c.waited);
    note_block_wait(requested, perf_counter());
    EXPECT_EQ(music_threads.worst_block_wait_us.load(), c.reads) << "requested at " << c.requested;
  }
  reset_music_threads();
  set_virtual_clock(0);
  select_backend(backend_sdl);
}

}  // namespace

namespace {

// Each frame holds its own number (mod 32768) on the left, for telling which was played.
int16_t counting_block[2 * block_frames];
int32_t counted_frames = 0;

int16_t* counting_source(int32_t frame_count) {
  for (int32_t i = 0; i < frame_count; i++) {
    counting_block[2 * i] = static_cast<int16_t>((counted_frames + i) & 0x7FFF);
    counting_block[2 * i + 1] = 0;
  }
  counted_frames += frame_count;
  return counting_block;
}

// frames_heard, read while the test itself plays the ring as the device's
// callback does: after every pull it is the number of block frames the device
// has taken (the cleared ring's frames before the first block not counted), and
// the last frame taken is that frame of the music. A pause stops both.
TEST_F(MusicThreads, FramesHeardAreTheFramesTheDevicePlayed) {
  memory_sound.cursor_mode = memory_cursor_pulled;
  memory_sound.record_writes = false;
  counted_frames = 0;
  ASSERT_TRUE(start_playback(counting_source));
  int64_t taken = 0;  // bytes the pulls took from the ring
  int32_t checks = 0, paused_pulls = 0;
  uint8_t out[4096];
  EXPECT_EQ(frames_heard(), 0);
  bool done = wait_for([&] {
    // Paused a while in the middle: nothing is taken and nothing more heard.
    bool pausing = taken / 4 > stream_frames + output_rate && paused_pulls < 20;
    if (pausing && paused_pulls == 0) sound_pause(true);
    if (pausing) {
      int64_t before = frames_heard();
      EXPECT_EQ(memory_sound_pull(out, sizeof out), -1);
      EXPECT_EQ(frames_heard(), before);
      if (++paused_pulls == 20) sound_pause(false);
      return false;
    }
    int32_t got = memory_sound_pull(out, sizeof out);
    if (got <= 0) return false;
    taken += got;
    int64_t heard = frames_heard();
    EXPECT_EQ(heard, std::max<int64_t>(0, taken / 4 - stream_frames));
    if (heard > 0) {
      int16_t last;
      std::memcpy(&last, out + got - 4, 2);
      EXPECT_EQ(last, static_cast<int16_t>((heard - 1) & 0x7FFF));
    }
    checks++;
    return taken / 4 >= stream_frames + 3 * output_rate;
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(paused_pulls, 20);
  EXPECT_GT(checks, 3 * output_rate / 1024);
}

}  // namespace
