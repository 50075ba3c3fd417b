// The player's Song starts: every channel back in its start state at a switch
// and at a repeat, so a Song that starts again sounds as it did the first time.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/music/song_builder.h"

namespace {

using testsong::set_cell;

struct SongStart : ::testing::Test {
  std::vector<Song*> songs;
  void TearDown() override {
    testsong::finish();
    for (Song* s : songs) testsong::destroy(s);
  }
};

// Whether every byte of the channel is that of the start record.
bool at_start(const ChannelState& ch) {
  const ChannelState start{};
  return std::memcmp(&ch, &start, sizeof ch) == 0;
}

TEST_F(SongStart, EveryChannelFieldStartsAgain) {
  struct Case {
    const char* name;
    bool request;  // a request for the playing Song, or its end with repeat on
  };
  for (Case c : {Case{"request", true}, Case{"repeat", false}}) {
    Song* song = testsong::make_song(1, 1, 1, 1);
    songs.push_back(song);
    testsong::start({song});
    set_song_repeat(1);
    // Every field of every channel away from its start value, pans too. The
    // ticks before the start play channel 0, whose words are all 7 (an
    // instrument without Samples: silent); the rest are any bytes.
    ChannelState* channel = &player.channels[0];
    for (size_t word = 0; word < sizeof *channel / 4; ++word) {
      int32_t seven = 7;
      std::memcpy(reinterpret_cast<char*>(channel) + 4 * word, &seven, 4);
    }
    for (int32_t k = 1; k < max_channels; ++k) std::memset(static_cast<void*>(&player.channels[k]), 0x5A, sizeof(ChannelState));
    for (float& pan : player.channel_pan) pan = 0.9f;
    if (c.request) request_song(0);
    // One tick: the Song of one row at speed 6 ends only on its sixth.
    int32_t ticks = c.request ? 1 : 6;
    for (int32_t t = 0; t < ticks; ++t) {
      player.write_pos = 0;
      render_block(1);
    }
    EXPECT_EQ(player.order_pos, 0) << c.name;
    for (int32_t k = 0; k < max_channels; ++k) {
      EXPECT_TRUE(at_start(player.channels[k])) << c.name << ": channel " << k;
      EXPECT_EQ(player.channel_pan[k], 0.5f) << c.name << ": channel " << k;
    }
    EXPECT_EQ(player.channels[0].cut_tick, -1) << c.name;
    EXPECT_EQ(player.channels[0].delay_tick, -1) << c.name;
    static_assert(sizeof(ChannelState) % 4 == 0, "ChannelState is words only");
    testsong::finish();
  }
}

TEST_F(SongStart, ARepeatedSongSoundsAsItsFirstPass) {
  // Two rows at speed 3: a note with 100 (no speed remembered yet: no slide),
  // then 102, which remembers a speed a carried-over channel would slide row 0
  // of the next pass by.
  Song* song = testsong::make_song(1, 1, 1, 2);
  song->default_speed = 3;
  // A sawtooth, so that a change of pitch changes the sound.
  Sample* saw = testsong::add_instrument(song, 1);
  std::free(saw->data);
  saw->data = testsong::make_data(saw->length, [](int32_t i) { return (i % 50) * 600 - 15000; });
  set_cell(song, 0, 0, 0, 49, 1, 0x1, 0x00);
  set_cell(song, 0, 1, 0, -1, 0, 0x1, 0x02);
  songs.push_back(song);
  testsong::start({song});
  set_song_repeat(1);
  set_fade_mode(4);
  // One pass is 6 ticks of 882 frames; three blocks hold two passes.
  const int32_t pass_values = 2 * 6 * 882;
  std::vector<int16_t> sound;
  for (int32_t b = 0; b < 3; ++b) {
    const int16_t* block = render_block(mix_block_frames);
    sound.insert(sound.end(), block, block + 2 * mix_block_frames);
  }
  ASSERT_EQ(static_cast<int32_t>(sound.size()), 2 * pass_values);
  std::vector<int16_t> first(sound.begin(), sound.begin() + pass_values);
  std::vector<int16_t> second(sound.begin() + pass_values, sound.end());
  bool sounds = false;
  for (int16_t v : first) sounds |= v != 0;
  EXPECT_TRUE(sounds);
  EXPECT_TRUE(first == second) << "the second pass sounds different from the first";
}

}  // namespace
