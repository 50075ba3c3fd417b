// Opening the device and writing blocks into the SoundStream, on the in-memory
// sound back end with a play cursor the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/player.h"
#include "platform/platform.h"
#include "platform/play_ring.h"
#include "platform/sound.h"

namespace {

const int32_t block_bytes = mix_block_frames * output_frame_bytes;

void use_memory_sound() {
  select_backend(backend_memory);
  reset_memory_sound();
  memory_sound.cursor_mode = memory_cursor_manual;
  reset_music_threads();
  reset_sound_device();
}

struct OpenCase {
  int32_t devices;
  bool create_fails;
  bool opens;
};

void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << c.devices << " devices" << (c.create_fails ? ", create fails" : "");
}

class OpenSound : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenSound, CountsRealDevicesOnly) {
  use_memory_sound();
  memory_sound.device_count = GetParam().devices;
  memory_sound.create_fails = GetParam().create_fails;
  EXPECT_EQ(open_sound(), GetParam().opens);
  // The nameless default-device entry never counts.
  EXPECT_EQ(sound_device.device_count, GetParam().devices);
  close_sound();
  select_backend(backend_sdl);
}

INSTANTIATE_TEST_SUITE_P(Devices, OpenSound,
                         ::testing::Values(OpenCase{0, false, false}, OpenCase{1, false, true},
                                           OpenCase{3, false, true}, OpenCase{2, true, false}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                           return std::to_string(info.param.devices) + "Devices" +
                                  (info.param.create_fails ? "CreateFails" : "");
                         });

class StreamWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    use_memory_sound();
    ASSERT_TRUE(open_sound());
    ASSERT_TRUE(create_stream(stream_frames));
    memory_sound.unlocks.clear();
    memory_sound.written.clear();
    for (size_t i = 0; i < source.size(); i++) source[i] = (uint8_t)(i * 7 + 1);
  }
  void TearDown() override {
    close_sound();
    select_backend(backend_sdl);
  }
  bool ring_holds_source(int32_t offset, int32_t len) {
    for (int32_t i = 0; i < len; i++) {
      if (memory_sound.ring[(offset + i) % stream_bytes] != source[i]) return false;
    }
    return true;
  }
  std::vector<uint8_t> source = std::vector<uint8_t>(block_bytes);
};

TEST_F(StreamWrite, CreateStreamClearsWholeRing) {
  ASSERT_EQ(memory_sound.ring.size(), (size_t)stream_bytes);
  for (uint8_t b : memory_sound.ring) ASSERT_EQ(b, 0);
  EXPECT_EQ(sound_device.write_cursor, 0u);
}

struct RoomCase {
  uint32_t write_at;
  int32_t play_cursor;
  bool writes_at_once;
};

void PrintTo(const RoomCase& c, std::ostream* out) {
  *out << "write " << c.write_at << ", play " << c.play_cursor;
}

class StreamRoom : public StreamWrite, public ::testing::WithParamInterface<RoomCase> {};

// A write that has to wait is let go by moving the play cursor onto the write
// cursor, where the whole ring counts as free. A write that waits is seen reading
// the cursor a second time without having written.
TEST_P(StreamRoom, WritesOnlyWithHalfTheRingFree) {
  const RoomCase& c = GetParam();
  sound_device.write_cursor = c.write_at;
  memory_sound_set_cursor(c.play_cursor);
  std::atomic<int32_t> done{0};
  int32_t reads = memory_sound_cursor_reads();
  std::thread writer([&] {
    stream_write(source.data(), block_bytes);
    done.store(1, std::memory_order_release);
  });
  // A write with room reads the cursor once; either outcome shows at once on an
  // idle machine, and the limit is for a hang only.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done.load(std::memory_order_acquire) == 0 && memory_sound_cursor_reads() < reads + 2 &&
         std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (c.writes_at_once) {
    EXPECT_EQ(done.load(std::memory_order_acquire), 1) << "waited with enough room";
  } else {
    EXPECT_EQ(done.load(std::memory_order_acquire), 0) << "wrote without enough room";
    EXPECT_GE(memory_sound_cursor_reads(), reads + 2) << "neither wrote nor waited";
  }
  memory_sound_set_cursor((int32_t)c.write_at);
  writer.join();
  ASSERT_EQ(memory_sound.unlocks.size(), 1u);
  EXPECT_EQ(memory_sound.unlocks[0].offset, (int32_t)c.write_at);
  EXPECT_EQ(memory_sound.unlocks[0].length, block_bytes);
  EXPECT_TRUE(ring_holds_source((int32_t)c.write_at, block_bytes));
  EXPECT_EQ(sound_device.write_cursor, (c.write_at + block_bytes) % stream_bytes);
}

INSTANTIATE_TEST_SUITE_P(Cursors, StreamRoom,
                         ::testing::Values(RoomCase{0, 56448, true}, RoomCase{0, 56447, false},
                                           RoomCase{98784, 42336, true},
                                           RoomCase{98784, 42335, false},
                                           RoomCase{28224, 28224, true},
                                           RoomCase{28224, 28228, false}),
                         [](const ::testing::TestParamInfo<RoomCase>& info) {
                           return "Write" + std::to_string(info.param.write_at) + "Play" +
                                  std::to_string(info.param.play_cursor);
                         });

struct LockCase {
  const char* name;
  std::vector<int32_t> answers;
  int32_t restores;
  bool written;
};

void PrintTo(const LockCase& c, std::ostream* out) { *out << c.name; }

class StreamLock : public StreamWrite, public ::testing::WithParamInterface<LockCase> {};

TEST_P(StreamLock, LostBufferIsRestoredOnceAndFailuresDropTheBlock) {
  const LockCase& c = GetParam();
  sound_device.write_cursor = 2 * block_bytes;
  memory_sound_set_cursor(0);
  memory_sound.lock_script = c.answers;
  stream_write(source.data(), block_bytes);
  EXPECT_EQ(memory_sound.restore_count, c.restores);
  EXPECT_EQ(ring_holds_source(2 * block_bytes, block_bytes), c.written);
  EXPECT_EQ(memory_sound.unlocks.size(), c.written ? 1u : 0u);
  if (!c.written) {
    for (int32_t i = 0; i < block_bytes; i++) ASSERT_EQ(memory_sound.ring[2 * block_bytes + i], 0);
  }
  // Written or dropped, the cursor keeps step with the blocks.
  EXPECT_EQ(sound_device.write_cursor, 3u * block_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, StreamLock,
    ::testing::Values(LockCase{"Accepted", {sound_ok}, 0, true},
                      LockCase{"LostThenRestored", {sound_lost}, 1, true},
                      LockCase{"LostTwice", {sound_lost, sound_lost}, 1, false},
                      LockCase{"LostThenFailed", {sound_lost, sound_failed}, 1, false},
                      LockCase{"Failed", {sound_failed}, 0, false}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// A span running past the end of the ring goes into two regions, the second from 0.
TEST_F(StreamWrite, SpanPastTheEndWrapsToTheStart) {
  const int32_t len = 300;
  sound_device.write_cursor = stream_bytes - 100;
  memory_sound_set_cursor((int32_t)sound_device.write_cursor);
  stream_write(source.data(), len);
  ASSERT_EQ(memory_sound.unlocks.size(), 2u);
  EXPECT_EQ(memory_sound.unlocks[0].offset, stream_bytes - 100);
  EXPECT_EQ(memory_sound.unlocks[0].length, 100);
  EXPECT_EQ(memory_sound.unlocks[1].offset, 0);
  EXPECT_EQ(memory_sound.unlocks[1].length, 200);
  EXPECT_TRUE(ring_holds_source(stream_bytes - 100, len));
  EXPECT_EQ(memory_sound.ring[200], 0);
  EXPECT_EQ(sound_device.write_cursor, 200u);
}

// The device's reader against a writer: it plays only what was unlocked, so a
// span still being copied is never heard, and where it catches up with the writer
// it plays silence and stays there instead of playing the ring's old bytes.
TEST(PlayRingReader, ReaderPlaysSilenceWhereTheWriterHasNotUnlocked) {
  const uint8_t old_bytes = 0x01, fresh = 0x22;
  std::vector<uint8_t> bytes(64, 0x5a);
  PlayRing ring;
  ring_reset(&ring, bytes.data(), 64);
  SoundRegions regions;
  // The clearing: the whole ring is playable once.
  ASSERT_TRUE(split_ring_span(bytes.data(), 64, 0, 0, true, &regions));
  std::memset(regions.first, old_bytes, regions.first_length);
  ring_unlocked(&ring, &regions);
  std::vector<uint8_t> out(32);
  auto play = [&](int32_t len) {
    out.assign(len, 0xee);
    return ring_play(&ring, out.data(), len);
  };
  auto run_of = [&](int32_t from, int32_t to, uint8_t value) {
    for (int32_t i = from; i < to; i++) {
      if (out[i] != value) return false;
    }
    return true;
  };
  // The cleared ring plays but for its last frame, and the reader waits there,
  // its cursor past the middle (the streamer's pre-roll ends on it).
  EXPECT_EQ(play(32), 32);
  EXPECT_EQ(play(32), 28);
  EXPECT_TRUE(run_of(0, 28, old_bytes));
  EXPECT_TRUE(run_of(28, 32, 0));
  EXPECT_EQ(ring_cursor(&ring), 60);

  // The writer has copied half of a 16-byte block at offset 0: nothing of it is
  // heard, only silence, and the reader stays where it is.
  ASSERT_TRUE(split_ring_span(bytes.data(), 64, 0, 16, false, &regions));
  std::memset(regions.first, fresh, 8);
  EXPECT_EQ(play(8), 0);
  EXPECT_TRUE(run_of(0, 8, 0));
  EXPECT_EQ(ring_cursor(&ring), 60);

  // Unlocked, the cleared ring's last frame plays and then the whole block, then
  // silence again.
  std::memset(regions.first + 8, fresh, 8);
  ring_unlocked(&ring, &regions);
  EXPECT_EQ(play(24), 20);
  EXPECT_TRUE(run_of(0, 4, old_bytes));
  EXPECT_TRUE(run_of(4, 20, fresh));
  EXPECT_TRUE(run_of(20, 24, 0));
  EXPECT_EQ(ring_cursor(&ring), 16);

  // A block across the ring's end, unlocked in two regions, plays whole.
  ASSERT_TRUE(split_ring_span(bytes.data(), 64, 16, 40, false, &regions));
  ring_unlocked(&ring, &regions);
  EXPECT_EQ(play(32), 32);
  EXPECT_EQ(play(8), 8);
  ASSERT_TRUE(split_ring_span(bytes.data(), 64, 56, 16, false, &regions));
  ASSERT_NE(regions.second, nullptr);
  std::memset(regions.first, 0x33, regions.first_length);
  std::memset(regions.second, 0x33, regions.second_length);
  ring_unlocked(&ring, &regions);
  EXPECT_EQ(play(24), 16);
  EXPECT_TRUE(run_of(0, 16, 0x33));
  EXPECT_TRUE(run_of(16, 24, 0));
  EXPECT_EQ(ring_cursor(&ring), 8);
}

}  // namespace
