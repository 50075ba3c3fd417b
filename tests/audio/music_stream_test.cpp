// The whole music path on the in-memory sound back end: a small Song built here,
// played by start_music's threads, arrives in the ring exactly as the block
// renderer makes it offline, block after block.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "../music/song_builder.h"
#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "platform/platform.h"
#include "platform/sound.h"

namespace {

const int32_t block_values = 2 * mix_block_frames;

// Four channels of a saw-tooth instrument whose notes change every row, at 130
// BPM so that ticks do not divide blocks and leftovers carry from block to block.
Song* make_busy_song() {
  Song* song = testsong::make_song(1, 4, 2, 16);
  song->default_bpm = 130;
  song->default_speed = 3;
  Sample* saw = testsong::add_instrument(song, 1, 2000);
  for (int32_t i = 0; i < saw->length; i++) saw->data[i] = (int16_t)((i * 61) % 16384 - 8192);
  for (int32_t p = 0; p < 2; p++) {
    for (int32_t r = 0; r < 16; r++) {
      for (int32_t c = 0; c < 4; c++) testsong::set_cell(song, p, r, c, 25 + (r * 5 + c * 7 + p * 3) % 48, 1);
    }
  }
  return song;
}

std::vector<int16_t> render_offline(Song* song, int32_t blocks) {
  testsong::start({song});
  std::vector<int16_t> out;
  for (int32_t b = 0; b < blocks; b++) {
    const int16_t* block = render_block(mix_block_frames);
    out.insert(out.end(), block, block + block_values);
  }
  testsong::finish();
  return out;
}

TEST(MusicStream, RingReceivesTheRenderedBlocksInOrder) {
  const int32_t blocks = 8;
  Song* song = make_busy_song();

  select_backend(backend_memory);
  reset_memory_sound();
  reset_music_threads();
  ASSERT_TRUE(open_sound());
  reset_player();
  song_list = SongList{};
  song_list.songs[0] = song;
  song_list.count = 1;
  song_list.current = song;
  start_music();
  // About a second on an idle machine; the limit is for a hang only.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (music_threads.blocks_rendered.load() < blocks + 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop_music();
  close_sound();
  select_backend(backend_sdl);

  ASSERT_GE(memory_sound.written.size(), (size_t)stream_bytes + blocks * 4 * mix_block_frames);
  std::vector<int16_t> played((memory_sound.written.size() - stream_bytes) / 2);
  std::memcpy(played.data(), memory_sound.written.data() + stream_bytes, played.size() * 2);
  // As many blocks as this thread let the threads write before it stopped them.
  std::vector<int16_t> expected = render_offline(song, (int32_t)(played.size() / block_values) + 1);
  ASSERT_LE(played.size(), expected.size());
  size_t silent = 0;
  for (int16_t v : played) silent += v == 0;
  ASSERT_LT(silent, played.size() / 2) << "the Song renders mostly silence";
  for (size_t i = 0; i < played.size(); i++) {
    ASSERT_EQ(played[i], expected[i]) << "value " << i << " of block " << i / block_values;
  }
  EXPECT_GT(music_threads.song_position.load(), 0);
  testsong::destroy(song);
  song_list = SongList{};
  song_list.current = nullptr;
}

}  // namespace
