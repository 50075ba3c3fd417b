// XM replay: traces of the song position under the position commands, tempo
// and speed, and the note handling, on small Songs built here.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/music/song_builder.h"

namespace {

using testsong::PlayedRow;
using testsong::set_cell;

std::vector<PlayedRow> rows_of(std::vector<int32_t> positions, int32_t ticks = 6) {
  std::vector<PlayedRow> out;
  for (int32_t p : positions) out.push_back({p, ticks});
  return out;
}

std::vector<int32_t> range(int32_t base, int32_t from, int32_t to) {
  std::vector<int32_t> out;
  for (int32_t r = from; r <= to; ++r) out.push_back(base + r);
  return out;
}

std::vector<int32_t> join(std::initializer_list<std::vector<int32_t>> parts) {
  std::vector<int32_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct PositionCase {
  std::string name;
  int32_t patterns, rows;
  std::function<void(Song*)> build;
  std::vector<PlayedRow> expected;  // order * 1000 + row, ticks
  int32_t ended;
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class PositionCommands : public ::testing::TestWithParam<PositionCase> {};

TEST_P(PositionCommands, PlaysRowsInOrder) {
  const PositionCase& c = GetParam();
  Song* song = testsong::make_song(1, 2, c.patterns, c.rows);
  c.build(song);
  testsong::start({song});
  EXPECT_EQ(testsong::play_rows(static_cast<int32_t>(c.expected.size())), c.expected);
  EXPECT_EQ(player.song_ended, c.ended);
  testsong::finish();
  testsong::destroy(song);
}

std::vector<PlayedRow> with_ticks(std::vector<PlayedRow> rows, size_t index, int32_t ticks) {
  rows[index].ticks = ticks;
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Xm, PositionCommands,
    ::testing::Values(
        // D10 means row 16 of the next pattern.
        PositionCase{"D10", 3, 20, [](Song* s) { set_cell(s, 0, 2, 0, -1, 0, 0xD, 0x10); },
                     rows_of(join({range(0, 0, 2), range(1000, 16, 19), {2000}})), 0},
        // A row beyond the next pattern skips it as well.
        PositionCase{"DBeyondNextPattern", 3, 8, [](Song* s) { set_cell(s, 0, 1, 0, -1, 0, 0xD, 0x09); },
                     rows_of({0, 1, 2000, 2001}), 0},
        // B00 replaces its own row by the target's row 0 on the same tick.
        PositionCase{"B00", 2, 4, [](Song* s) { set_cell(s, 1, 2, 1, -1, 0, 0xB, 0x00); },
                     rows_of({0, 1, 2, 3, 1000, 1001, 0, 1}), 0},
        // Decided: a jump past the end of the order table ends the song.
        PositionCase{"BPastEnd", 2, 4, [](Song* s) { set_cell(s, 1, 1, 0, -1, 0, 0xB, 0x07); },
                     rows_of({0, 1, 2, 3, 1000, 0, 1}), 1},
        // A second D counts only when the target row holds a D in that channel.
        PositionCase{"DInTwoChannels", 3, 8,
                     [](Song* s) {
                       set_cell(s, 0, 1, 0, -1, 0, 0xD, 0x02);
                       set_cell(s, 0, 1, 1, -1, 0, 0xD, 0x05);
                     },
                     rows_of({0, 1, 1002, 1003}), 0},
        PositionCase{"DInTwoChannelsTwice", 3, 8,
                     [](Song* s) {
                       set_cell(s, 0, 1, 0, -1, 0, 0xD, 0x02);
                       set_cell(s, 0, 1, 1, -1, 0, 0xD, 0x05);
                       set_cell(s, 1, 2, 1, -1, 0, 0xD, 0x07);
                     },
                     rows_of({0, 1, 2005, 2006}), 0},
        // Decided: the second channel's cell is read at row 16 of a pattern of 4
        // rows, past its end: an empty cell, so no second break; the row past the
        // end then moves play on to the next pattern.
        PositionCase{"DIntoAShorterPattern", 3, 20,
                     [](Song* s) {
                       s->patterns[1].row_count = 4;
                       set_cell(s, 0, 2, 0, -1, 0, 0xD, 0x10);
                       set_cell(s, 0, 2, 1, -1, 0, 0xD, 0x05);
                     },
                     rows_of({0, 1, 2, 2000, 2001}), 0},
        // The loop start row plays in place of the E6x row on every repetition.
        PositionCase{"E60E62", 1, 16,
                     [](Song* s) {
                       set_cell(s, 0, 4, 0, -1, 0, 0xE, 0x60);
                       set_cell(s, 0, 8, 1, -1, 0, 0xE, 0x62);
                     },
                     rows_of(join({range(0, 0, 7), range(0, 4, 7), range(0, 4, 7), {8, 9}})), 0},
        PositionCase{"EE3", 1, 4, [](Song* s) { set_cell(s, 0, 1, 0, -1, 0, 0xE, 0xE3); },
                     with_ticks(rows_of({0, 1, 2, 3}), 1, 9), 1},
        PositionCase{"F00", 1, 4, [](Song* s) { set_cell(s, 0, 1, 0, -1, 0, 0xF, 0x00); },
                     std::vector<PlayedRow>{{0, 6}, {1, 1}, {2, 1}, {3, 1}}, 1},
        PositionCase{"F03", 1, 4, [](Song* s) { set_cell(s, 0, 0, 1, -1, 0, 0xF, 0x03); }, rows_of({0, 1, 2, 3}, 3),
                     1},
        // Decided: a missing pattern plays as 64 empty rows.
        PositionCase{"MissingPatternPlaysEmptyRows", 2, 4,
                     [](Song* s) {
                       s->song_length = 3;
                       s->order_table[1] = 9;
                       s->order_table[2] = 1;
                     },
                     rows_of(join({range(0, 0, 3), range(1000, 0, 63), {2000}})), 0},
        // Decided: a song length of 0 plays order entry 0 (here pattern 1, whose
        // F03 shows it), then wraps and ends, as a length of 1 does.
        PositionCase{"SongLengthZero", 2, 2,
                     [](Song* s) {
                       s->song_length = 0;
                       s->order_table[0] = 1;
                       set_cell(s, 1, 0, 0, -1, 0, 0xF, 0x03);
                     },
                     std::vector<PlayedRow>{{0, 3}, {1, 3}, {0, 3}}, 1},
        PositionCase{"EndOfOrderTable", 2, 2, [](Song*) {}, rows_of({0, 1, 1000, 1001, 0}), 1}),
    [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

TEST(XmReplay, TempoAndSpeed) {
  Song* song = testsong::make_song(1, 1, 1, 4);
  set_cell(song, 0, 1, 0, -1, 0, 0xF, 0x7D);
  testsong::start({song});
  EXPECT_EQ(player.frames_per_tick, 882);
  for (int32_t i = 0; i < 6; ++i) testsong::run_tick();
  EXPECT_EQ(player.write_pos, 882);
  testsong::run_tick();  // row 1, tick 0: the new tempo applies from this tick
  EXPECT_EQ(player.write_pos, 881);
  EXPECT_EQ(player.frames_per_tick, 881);
  EXPECT_EQ(player.ticks_per_second, 50.0f);
  testsong::finish();
  testsong::destroy(song);
}

// Runs the first tick of each row and records channel 0's period and volume.
struct NoteTrace {
  int32_t period;
  int32_t volume;
  bool sounds;
};

std::vector<NoteTrace> trace_rows(Song* song, int32_t rows) {
  std::vector<NoteTrace> out;
  testsong::start({song});
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t t = 0; t < player.speed; ++t) {
      testsong::run_tick();
      if (t == 0) {
        bool sounds = false;
        for (int32_t i = 0; i < 2 * player.frames_per_tick; ++i) sounds |= player.channel_buffers[0][i] != 0;
        out.push_back({player.channels[0].period, player.channels[0].volume, sounds});
      }
    }
  }
  testsong::finish();
  return out;
}

TEST(XmReplay, NoteHandling) {
  Song* song = testsong::make_song(1, 1, 1, 10);
  testsong::add_instrument(song, 1);
  set_cell(song, 0, 0, 0, 49, 1);
  set_cell(song, 0, 1, 0, 97);      // key-off
  set_cell(song, 0, 2, 0, 49, 0);   // no instrument after key-off: silent
  set_cell(song, 0, 3, 0, 49, 1, 0xC, 0x10);  // sounds again, at volume 16
  set_cell(song, 0, 4, 0, -1, 0, 0, 0, 0x50);  // volume column 0x50 gives 64, clamped to 63
  set_cell(song, 0, 5, 0, -1, 0, 0, 0, 0x30);  // volume 32
  set_cell(song, 0, 6, 0, 98, 1);   // decided: above 97 is no note
  set_cell(song, 0, 7, 0, 49, 5);   // an instrument the Song does not hold: silent
  set_cell(song, 0, 8, 0, 61, 1);
  song->instruments[1].sample_map[60] = 3;  // note 61 maps to a missing Sample: silent
  set_cell(song, 0, 9, 0, 49, 1);
  std::vector<NoteTrace> trace = trace_rows(song, 10);
  const int32_t p49 = amiga_period(49, 0);
  ASSERT_EQ(trace.size(), 10u);
  EXPECT_TRUE(trace[0].period == p49 && trace[0].volume == 63 && trace[0].sounds);
  EXPECT_TRUE(trace[1].period == 0 && trace[1].volume == 0 && !trace[1].sounds);
  EXPECT_TRUE(trace[2].volume == 0 && !trace[2].sounds);
  EXPECT_TRUE(trace[3].period == p49 && trace[3].volume == 16 && trace[3].sounds);
  EXPECT_EQ(trace[4].volume, 63);
  EXPECT_EQ(trace[5].volume, 32);
  EXPECT_TRUE(trace[6].volume == 32 && trace[6].sounds);
  EXPECT_FALSE(trace[7].sounds);
  EXPECT_FALSE(trace[8].sounds);
  EXPECT_EQ(trace[8].volume, 32);  // the map entry naming no Sample leaves the volume
  EXPECT_TRUE(trace[9].sounds);
  testsong::destroy(song);
}

TEST(XmReplay, PatternDelayKeepsPositionAndVolume) {
  Song* song = testsong::make_song(1, 1, 1, 4);
  testsong::add_instrument(song, 1, 100000, 0);
  set_cell(song, 0, 0, 0, 49, 1, 0xC, 0x20);
  set_cell(song, 0, 1, 0, 49, 1, 0xE, 0xE3);
  testsong::start({song});
  for (int32_t t = 0; t < 6; ++t) testsong::run_tick();
  float before = player.channels[0].position;
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].volume, 32);
  EXPECT_GT(player.channels[0].position, before);
  testsong::finish();
  testsong::destroy(song);
}

TEST(XmReplay, OutOfRangeEnvelopeStaysInRange) {
  Song* song = testsong::make_song(1, 1, 1, 4);
  Sample* sample = testsong::add_instrument(song, 1);
  for (int32_t i = 0; i < sample->length; ++i) sample->data[i] = 32767;
  Envelope& env = song->instruments[1].volume_envelope;
  env.type = 1;
  env.points[0] = {0, 127};
  env.points[1] = {100, 127};
  set_cell(song, 0, 0, 0, 49, 1);
  testsong::start({song});
  testsong::run_tick();
  testsong::run_tick();
  // Gain held at 1: every frame is the full sample value, split in two.
  for (int32_t i = 0; i < player.frames_per_tick; ++i) {
    ASSERT_EQ(player.channel_buffers[0][2 * i] + player.channel_buffers[0][2 * i + 1], 32767) << i;
  }
  testsong::finish();
  testsong::destroy(song);
}

TEST(XmReplay, SilentTickKeepsPosition) {
  Song* song = testsong::make_song(1, 1, 1, 4);
  testsong::add_instrument(song, 1);
  set_cell(song, 0, 0, 0, 49, 1);
  testsong::start({song});
  testsong::run_tick();
  float position = player.channels[0].position;
  player.channels[0].period = 0;
  testsong::run_tick();
  EXPECT_EQ(player.channels[0].position, position);
  for (int32_t i = 0; i < 2 * player.frames_per_tick; ++i) ASSERT_EQ(player.channel_buffers[0][i], 0);
  testsong::finish();
  testsong::destroy(song);
}

TEST(XmReplay, OnePassLength) {
  struct Case {
    const char* name;
    std::function<void(Song*)> build;
    int64_t rows;  // rows of the pass at 6 ticks of 882 frames
  };
  const Case cases[] = {
      {"Plain", [](Song*) {}, 8},
      // The jump target would sound a second time: the B00 row is not counted.
      {"BackwardJump", [](Song* s) { set_cell(s, 1, 3, 0, -1, 0, 0xB, 0x00); }, 7},
      // Loop repetitions are not a second time.
      {"PatternLoop", [](Song* s) { set_cell(s, 0, 3, 0, -1, 0, 0xE, 0x61); }, 11},
  };
  for (const Case& c : cases) {
    Song* song = testsong::make_song(1, 1, 2, 4);
    c.build(song);
    testsong::start({song});
    EXPECT_EQ(song_pass_frames(1 << 30), c.rows * 6 * 882) << c.name;
    testsong::finish();
    testsong::destroy(song);
  }
}

}  // namespace
