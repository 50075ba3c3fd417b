// MOD replay: note handling with instrument-only cells and tone portamento,
// note delay, 64-row patterns, gain steps and centred voices.
#include <gtest/gtest.h>

#include "tests/music/module_writer.h"
#include "tests/music/song_builder.h"

namespace {

using testsong::PlayedRow;
using testsong::set_cell;

struct ModFixture : ::testing::Test {
  Song* song = nullptr;
  void make(int32_t rows = 64) {
    song = testsong::make_song(0, 4, 2, rows);
    testsong::add_mod_sample(song, 1, 20000);
    testsong::add_mod_sample(song, 2, 20000)->finetune = 3;
    song->mod_samples[2].volume = 20;
  }
  void TearDown() override {
    testsong::finish();
    testsong::destroy(song);
  }
  void run_row() {
    for (int32_t t = 0; t < 6; ++t) testsong::run_tick();
  }
};

TEST_F(ModFixture, NoteHandling) {
  make();
  set_cell(song, 0, 0, 0, 37, 1);
  set_cell(song, 0, 1, 0, -1, 2);              // instrument alone: restart, new volume and finetune
  set_cell(song, 0, 2, 0, 49, 1, 0x3, 0x01);  // instrument with 3xx: volume reset, position kept
  set_cell(song, 0, 3, 0, 37, 1, 0x4, 0x48);  // decided: 4xy on a note row keeps its depth
  set_cell(song, 0, 4, 0, -1, 0, 0x8, 0xFF);  // MOD ignores 8xx
  set_cell(song, 0, 5, 0, 37, 40);            // deviation: a sample number above 31 is silent
  testsong::start({song});
  run_row();
  EXPECT_EQ(player.channels[0].period, period_table[8][37]);
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].period, period_table[11][37]);
  EXPECT_EQ(player.channels[0].volume, 20);
  EXPECT_LT(player.channels[0].position, 100.0f);  // restarted on this tick
  for (int32_t t = 1; t < 6; ++t) testsong::run_tick();
  float before = player.channels[0].position;
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].volume, 63);
  EXPECT_GT(player.channels[0].position, before);
  EXPECT_EQ(player.channels[0].porta_target, period_table[8][49]);
  EXPECT_EQ(player.channels[0].period, period_table[11][37]);
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].period, period_table[11][37] - 2);
  for (int32_t t = 2; t < 6; ++t) testsong::run_tick();
  testsong::run_tick();
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].vibrato_depth, 8);
  EXPECT_EQ(player.channels[0].vibrato_speed, 4);
  EXPECT_EQ(player.channels[0].vibrato_pos, 8);
  for (int32_t t = 2; t < 6; ++t) testsong::run_tick();
  testsong::run_tick();
  EXPECT_EQ(player.channel_pan[0], 0.5f);
  for (int32_t t = 1; t < 6; ++t) testsong::run_tick();
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].instrument, 40);
  for (int32_t i = 0; i < 2 * player.frames_per_tick; ++i) ASSERT_EQ(player.channel_buffers[0][i], 0) << i;
}

TEST_F(ModFixture, NoteDelay) {
  make();
  set_cell(song, 0, 0, 0, 37, 1, 0xE, 0xD2);
  testsong::start({song});
  std::vector<bool> sounds;
  for (int32_t t = 0; t < 4; ++t) {
    testsong::run_tick();
    bool any = false;
    for (int32_t i = 0; i < 2 * player.frames_per_tick; ++i) any |= player.channel_buffers[0][i] != 0;
    sounds.push_back(any);
    if (t == 1) {
      EXPECT_EQ(player.channels[0].position, 0.0f);
    }
  }
  EXPECT_EQ(sounds, (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(player.channels[0].volume, 63);
}

TEST_F(ModFixture, SixtyFourRowsAndBreaks) {
  // Patterns hold 32 rows here, yet play 64; D40 moves on once more.
  make(32);
  song->song_length = 3;
  song->order_table[2] = 0;
  set_cell(song, 1, 1, 0, -1, 0, 0xD, 0x40);
  testsong::start({song});
  std::vector<PlayedRow> rows = testsong::play_rows(67);
  EXPECT_EQ(rows[63].position, 63);
  EXPECT_EQ(rows[64].position, 1000);
  EXPECT_EQ(rows[65].position, 1001);
  EXPECT_EQ(rows[66].position, 0);
  EXPECT_EQ(player.song_ended, 1);
}

TEST_F(ModFixture, GainInWholeSixtyFourths) {
  make();
  set_cell(song, 0, 0, 0, 37, 1);
  testsong::start({song});
  player.master_volume = 0.5f;  // 63 x 0.5 = 31.5: 31/64
  testsong::run_tick();
  // 16384 x 31/64 = 7936, split evenly.
  EXPECT_EQ(player.channel_buffers[0][0], 3968);
  EXPECT_EQ(player.channel_buffers[0][1], 3968);
}

TEST_F(ModFixture, SetFinetuneChangesTheSample) {
  make();
  set_cell(song, 0, 0, 0, 37, 1, 0xE, 0x5C);
  set_cell(song, 0, 1, 1, 37, 1);  // a later note of the Sample in another channel
  testsong::start({song});
  run_row();
  EXPECT_EQ(player.sample_finetunes[1], -4);
  EXPECT_EQ(song->mod_samples[1].finetune, 0);  // the Song stays as loaded
  testsong::run_tick();
  EXPECT_EQ(player.channels[1].period, period_table[4][37]);
  // The next Song start plays the Sample with its own finetune again.
  prepare_music();
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].period, period_table[8][37]);
}

// One loaded MOD Song played from its start, measured (as the tools measure
// its length), then played again gives the same bytes: E5x on row 1 changes
// the finetune of the note on row 0 of neither run.
TEST(ModReplay, PlayingTwiceGivesTheSameBytes) {
  ModDesc desc;
  desc.samples[0].length_words = 1000;
  desc.samples[0].loop_length_words = 1000;
  for (int32_t i = 0; i < 2000; ++i) desc.sample_data.push_back(static_cast<uint8_t>(i * 7));
  // Rows of four channels: 428 with sample 1, then E5C, then 428 again.
  Bytes cells(64 * 4 * 4, 0);
  const uint8_t note_row[] = {0x01, 0xAC, 0x10, 0x00};
  const uint8_t finetune_row[] = {0x00, 0x00, 0x0E, 0x5C};
  for (int32_t b = 0; b < 4; ++b) {
    cells[b] = note_row[b];
    cells[16 + b] = finetune_row[b];
    cells[32 + b] = note_row[b];
  }
  desc.patterns.push_back(cells);
  Bytes bytes = mod_bytes(desc);
  reset_player();
  reset_song_list();
  ASSERT_EQ(load_song_from_memory(bytes.data(), bytes.size(), "twice.mod"), 0) << song_error();
  auto play = [] {
    reset_player();
    set_fade_mode(4);
    prepare_music();
    std::vector<int16_t> sound;
    for (int32_t b = 0; b < 5; ++b) {
      const int16_t* block = render_block(mix_block_frames);
      sound.insert(sound.end(), block, block + 2 * mix_block_frames);
    }
    release_music_buffers();
    return sound;
  };
  std::vector<int16_t> first = play();
  EXPECT_GT(measure_song_pass(), 0);
  std::vector<int16_t> second = play();
  EXPECT_EQ(song_list.current->mod_samples[1].finetune, 0);
  EXPECT_TRUE(first == second) << "the second run sounds different";
  bool sounds = false;
  for (int16_t v : first) sounds |= v != 0;
  EXPECT_TRUE(sounds);
  free_song_list();
  reset_player();
}

}  // namespace
