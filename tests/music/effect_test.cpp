// Channel effects: per-tick periods and volumes of arpeggio, slides, vibrato,
// tone portamento, volume slides, note cut and panning, in XM and MOD form.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/music/song_builder.h"

namespace {

using testsong::set_cell;

// Drives one channel's effect steps directly: row start on tick 0, then the
// per-tick part, returning the tick's period for ticks 0..speed-1.
struct EffectFixture : ::testing::Test {
  Song* song = nullptr;
  void use(int32_t is_xm) {
    TearDown();
    song = testsong::make_song(is_xm, 1, 1, 1);
    testsong::start({song});
  }
  void TearDown() override {
    if (!song) return;
    testsong::finish();
    testsong::destroy(song);
    song = nullptr;
  }
  std::vector<int32_t> row_periods(RowCell cell, int32_t ticks = 6) {
    std::vector<int32_t> out;
    for (player.tick = 0; player.tick < ticks; ++player.tick) {
      if (player.tick == 0) effect_row_start(0, cell, song->is_xm);
      out.push_back(effect_tick(0, cell, song).period);
    }
    return out;
  }
};

RowCell effect_cell(int32_t effect, int32_t param, int32_t note = -1) { return RowCell{note, 0, 0, effect, param}; }

TEST_F(EffectFixture, ArpeggioMovesTheFinetuneInXm) {
  use(1);
  player.channels[0].note = 49;
  player.channels[0].finetune = 0;
  player.channels[0].period = amiga_period(49, 0);
  std::vector<int32_t> expected;
  for (int32_t f : {0, 64, 112, 0, 64, 112}) expected.push_back(amiga_period(49, f));
  EXPECT_EQ(row_periods(effect_cell(0x0, 0x47)), expected);
  EXPECT_EQ(player.channels[0].period, amiga_period(49, 0));
}

TEST_F(EffectFixture, ArpeggioKeepsTheLastPeriodInMod) {
  use(0);
  player.channels[0].note = 37;
  player.channels[0].finetune = 10;
  player.channels[0].period = period_table[10][37];
  // Rows 10, 14 and 17 clamped to 15.
  std::vector<int32_t> expected;
  for (int32_t r : {10, 14, 15, 10, 14, 15}) expected.push_back(period_table[r][37]);
  EXPECT_EQ(row_periods(effect_cell(0x0, 0x47)), expected);
  EXPECT_EQ(player.channels[0].period, period_table[15][37]);
}

TEST_F(EffectFixture, SlideMemories) {
  struct Case {
    const char* name;
    int32_t is_xm;
    int32_t start;
    std::vector<RowCell> rows;
    std::vector<int32_t> expected;  // periods of every tick, rows one after the other
  };
  const Case cases[] = {
      // 100 after 102 slides by the remembered 2 (x 8 in XM).
      {"XmPortaUp", 1, 1000, {effect_cell(0x1, 0x02), effect_cell(0x1, 0x00)},
       {1000, 984, 968, 952, 936, 920, 920, 904, 888, 872, 856, 840}},
      {"XmPortaDownClamps", 1, 50000, {effect_cell(0x2, 0xFF)}, {50000, 52040, 54080, 56120, 57976, 57976}},
      // MOD E12: 4 on tick 0 only; a later 100 slides 4 on every later tick.
      {"ModFinePortaThen100", 0, 1000, {effect_cell(0xE, 0x12), effect_cell(0x1, 0x00)},
       {996, 996, 996, 996, 996, 996, 996, 992, 988, 984, 980, 976}},
  };
  for (const Case& c : cases) {
    use(c.is_xm);
    player.channels[0].period = c.start;
    std::vector<int32_t> periods;
    for (const RowCell& cell : c.rows) {
      std::vector<int32_t> part = row_periods(cell);
      periods.insert(periods.end(), part.begin(), part.end());
    }
    EXPECT_EQ(periods, c.expected) << c.name;
  }
}

TEST_F(EffectFixture, TonePortamentoStopsAtTarget) {
  for (int32_t is_xm : {1, 0}) {
    use(is_xm);
    player.channels[0].period = 1000;
    player.channels[0].porta_target = 1013;
    player.channels[0].porta_speed = is_xm ? 5 : 2;  // MOD slides by twice the speed
    std::vector<int32_t> expected =
        is_xm ? std::vector<int32_t>{1000, 1005, 1010, 1013, 1013, 1013} : std::vector<int32_t>{1000, 1004, 1008, 1012, 1013, 1013};
    EXPECT_EQ(row_periods(effect_cell(0x3, 0x00)), expected) << "is_xm " << is_xm;
  }
}

TEST_F(EffectFixture, VibratoPhaseCarriesOver) {
  use(1);
  player.channels[0].period = 2000;
  // 4 3 8 with a note: phase 0, 3, 6, ... ; waveform 0, 74, 141, 197, 235, 253.
  std::vector<int32_t> first = row_periods(effect_cell(0x4, 0x38, 49));
  EXPECT_EQ(first, (std::vector<int32_t>{2000, 2032, 2064, 2096, 2112, 2120}));
  // 400 without a note keeps depth, speed and phase: 18 -> 250, 21 -> 224.
  std::vector<int32_t> second = row_periods(effect_cell(0x4, 0x00), 2);
  EXPECT_EQ(second, (std::vector<int32_t>{2120, 2112}));
  EXPECT_EQ(player.channels[0].period, 2000);
}

// Volume of channel 0 after every tick of row 1, with row 0 starting a note at volume 32.
std::vector<int32_t> row_volumes(int32_t effect, int32_t param) {
  Song* song = testsong::make_song(1, 1, 1, 4);
  testsong::add_instrument(song, 1);
  set_cell(song, 0, 0, 0, 49, 1, 0xC, 0x20);
  set_cell(song, 0, 1, 0, -1, 0, effect, param);
  testsong::start({song});
  for (int32_t t = 0; t < 6; ++t) testsong::run_tick();
  std::vector<int32_t> out;
  for (int32_t t = 0; t < 6; ++t) {
    testsong::run_tick();
    out.push_back(player.channels[0].volume);
  }
  testsong::finish();
  testsong::destroy(song);
  return out;
}

TEST(Effects, VolumeTable) {
  struct Case {
    const char* name;
    int32_t effect, param;
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"A0F", 0xA, 0x0F, {32, 17, 2, 0, 0, 0}},
      {"AF0", 0xA, 0xF0, {32, 47, 62, 63, 63, 63}},
      {"A1F", 0xA, 0x1F, {32, 32, 32, 32, 32, 32}},
      {"EC2", 0xE, 0xC2, {32, 32, 0, 0, 0, 0}},
      {"EA4", 0xE, 0xA4, {36, 36, 36, 36, 36, 36}},
      {"C40", 0xC, 0x40, {63, 63, 63, 63, 63, 63}},
  };
  for (const Case& c : cases) EXPECT_EQ(row_volumes(c.effect, c.param), c.expected) << c.name;
}

TEST(Effects, PanningSendsTheVoiceLeft) {
  Song* song = testsong::make_song(1, 1, 1, 4);
  testsong::add_instrument(song, 1)->panning = 255;
  set_cell(song, 0, 0, 0, 49, 1, 0x8, 0xFF);
  testsong::start({song});
  testsong::run_tick();
  int32_t left_sum = 0, right_sum = 0;
  for (int32_t i = 0; i < player.frames_per_tick; ++i) {
    left_sum += player.channel_buffers[0][2 * i] != 0;
    right_sum += player.channel_buffers[0][2 * i + 1] != 0;
  }
  EXPECT_EQ(left_sum, player.frames_per_tick);
  EXPECT_EQ(right_sum, 0);
  testsong::finish();
  testsong::destroy(song);
}

}  // namespace
