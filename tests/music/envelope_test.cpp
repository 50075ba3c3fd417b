// Envelope evaluators: the plain, looped and sustained forms on small
// instruments, the choice by type, and malformed envelopes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "music/envelope.h"
#include "music/song.h"

namespace {

// An envelope point as the tests write it: x is the tick and y the level, where 64 means 1.0. y is
// signed because one test stores -64.
struct Point {
  uint16_t x;
  int16_t y;
};

// A Song with instrument 1 whose volume and panning envelopes hold points.
struct EnvelopeSong : testing::Test {
  // The evaluators take only an instrument number and reach the Song through song_list.current, so
  // SetUp must set that pointer. The Song is never entered in the list's songs array, so TearDown
  // frees it by itself.
  Song* song = nullptr;
  void SetUp() override {
    reset_song_list();
    // The zeroed block leaves every point, loop and sustain number that a test does not set at 0.
    song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
    song->is_xm = 1;
    // Instrument 1 is the only one held, which makes 0, 2, 129 and 255 out of range in the
    // malformed cases.
    song->instrument_count = 1;
    song_list.current = song;
  }
  void TearDown() override {
    free_song(song);
    reset_song_list();
  }
  // Writes the same points to both envelopes, so one list can test the volume and panning
  // evaluators side by side. Points after the list keep their old contents.
  void set_points(std::initializer_list<Point> points) {
    int32_t i = 0;
    for (Point p : points) {
      for (Envelope* env : {&song->instruments[1].volume_envelope, &song->instruments[1].panning_envelope}) {
        env->points[i].x = p.x;
        env->points[i].y = p.y;
      }
      i++;
    }
  }
  // start and end are point numbers, not ticks: with points at ticks 0, 10 and 20, set_loop(1, 2)
  // loops over ticks 10 to 20. Nothing is checked here, so tests can also store bad numbers.
  void set_loop(int32_t start, int32_t end) {
    song->instruments[1].volume_envelope.loop_start = start;
    song->instruments[1].volume_envelope.loop_end = end;
    song->instruments[1].panning_envelope.loop_start = start;
    song->instruments[1].panning_envelope.loop_end = end;
  }
  void set_sustain(int32_t point) {
    song->instruments[1].volume_envelope.sustain_point = point;
    song->instruments[1].panning_envelope.sustain_point = point;
  }
};

struct Expect {
  int32_t tick;
  double value;
};

TEST_F(EnvelopeSong, Plain) {
  set_points({{0, 0}, {10, 64}, {20, 0}});
  const Expect cases[] = {{0, 0.0}, {5, 0.5}, {10, 1.0}, {15, 0.5}, {20, 0.0}, {21, 0.0}, {1000, 0.0}};
  for (Expect c : cases) EXPECT_DOUBLE_EQ(volume_envelope_value(1, c.tick), c.value) << c.tick;
  // The last point at tick 20 belongs to no segment. Panning falls back to the centre, 0.5, where
  // volume falls back to 0.0; the stored y of 0 would have given 0.0 here.
  EXPECT_DOUBLE_EQ(panning_envelope_value(1, 20), 0.5);
  EXPECT_DOUBLE_EQ(panning_envelope_value(1, 500), 0.5);
  EXPECT_DOUBLE_EQ(panning_envelope_value(1, 5), 0.5);  // 32/64 inside the first segment
  EXPECT_DOUBLE_EQ(panning_envelope_value(1, 15), 0.5);
  EXPECT_DOUBLE_EQ(panning_envelope_value(1, 10), 1.0);
}

TEST_F(EnvelopeSong, PlainDoesNotHoldTheLastPoint) {
  set_points({{0, 64}, {10, 32}});
  // Tick 5 is halfway from 64 to 32, so 48/64 = 0.75. Tick 10 would be 0.5 if the last point
  // counted, but the envelope has already ended there.
  const Expect cases[] = {{0, 1.0}, {5, 0.75}, {10, 0.0}, {11, 0.0}};
  for (Expect c : cases) EXPECT_DOUBLE_EQ(volume_envelope_value(1, c.tick), c.value) << c.tick;
}

TEST_F(EnvelopeSong, Looped) {
  set_points({{0, 0}, {10, 64}, {20, 0}});
  set_loop(1, 2);
  // 20 folds to 10 and 39 to 19: the loop end's own value never shows.
  const Expect cases[] = {{10, 1.0}, {15, 0.5}, {20, 1.0}, {25, 0.5}, {5, 0.5}, {30, 1.0}, {39, 0.1}};
  for (Expect c : cases) {
    // Ticks from the loop end on fold back by the loop length: 25 becomes 10 + (25 - 10) % 10 =
    // 15. Tick 39 becomes 19, where y is 6.4 and 6.4/64 = 0.1 has no exact double, hence the
    // tolerance.
    EXPECT_NEAR(volume_envelope_looped(1, c.tick), c.value, 1e-12) << c.tick;
    EXPECT_NEAR(panning_envelope_looped(1, c.tick), c.value, 1e-12) << c.tick;
  }
}

TEST_F(EnvelopeSong, Sustained) {
  set_points({{0, 0}, {10, 64}, {20, 0}});
  // Point 1 lies at tick 10, so the level rises normally up to there and then stays at 1.0 for
  // good; the plain form would give 0.5 at tick 15.
  set_sustain(1);
  const Expect cases[] = {{5, 0.5}, {10, 1.0}, {15, 1.0}, {100, 1.0}};
  for (Expect c : cases) {
    EXPECT_DOUBLE_EQ(volume_envelope_sustained(1, c.tick), c.value) << c.tick;
    EXPECT_DOUBLE_EQ(panning_envelope_sustained(1, c.tick), c.value) << c.tick;
  }
  // Sustaining on the first point holds its level of 0 from the start, even at tick 5, where the
  // plain form gives 0.5.
  set_sustain(0);
  for (int32_t t : {0, 5, 10, 50}) EXPECT_DOUBLE_EQ(volume_envelope_sustained(1, t), 0.0) << t;
}

TEST_F(EnvelopeSong, ValuesOutsideTheScaleAreNotClamped) {
  set_points({{0, 128}, {10, -64}});
  EXPECT_DOUBLE_EQ(volume_envelope_value(1, 0), 2.0);
  // Halfway between 128 and -64 lies 32, and 32/64 = 0.5. Clamping the points to 0..64 first would
  // also give 0.5, so the 2.0 at tick 0 is the check that tells the two apart.
  EXPECT_DOUBLE_EQ(volume_envelope_value(1, 5), 0.5);
}

TEST_F(EnvelopeSong, MalformedEnvelopesStaySafe) {
  set_points({{0, 0}, {10, 64}, {20, 0}});
  // Loop end not after loop start: no fold, plain value.
  set_loop(2, 1);
  ASSERT_EQ(finish_song(song), 0);
  EXPECT_DOUBLE_EQ(volume_envelope_looped(1, 15), 0.5);
  // Tick 25 tells folded from unfolded: a fold into ticks 10 to 20 would give 0.5, while the plain
  // envelope has ended and gives 0.0.
  EXPECT_DOUBLE_EQ(volume_envelope_looped(1, 25), 0.0);
  set_loop(1, 1);
  ASSERT_EQ(finish_song(song), 0);
  EXPECT_DOUBLE_EQ(volume_envelope_looped(1, 25), 0.0);
  // Point numbers beyond the twelve points, made safe when the Song is
  // finished: the loop plays unfolded, the sustained envelope as the plain one.
  set_loop(1, 200);
  ASSERT_EQ(finish_song(song), 0);
  EXPECT_DOUBLE_EQ(volume_envelope_looped(1, 25), 0.0);
  set_sustain(255);
  Instrument& ins = song->instruments[1];
  ins.volume_envelope.type = ins.panning_envelope.type = 7;
  ASSERT_EQ(finish_song(song), 0);
  // Type 7 by itself selects the sustained form, so getting the plain one shows that finish_song
  // changed the stored type because of sustain point 255.
  EXPECT_EQ(select_volume_envelope(ins.volume_envelope.type), volume_envelope_value);
  EXPECT_DOUBLE_EQ(select_volume_envelope(ins.volume_envelope.type)(1, 15), 0.5);
  EXPECT_DOUBLE_EQ(select_panning_envelope(ins.panning_envelope.type)(1, 25), 0.5);
  // Instruments the Song does not hold.
  EXPECT_DOUBLE_EQ(volume_envelope_value(0, 5), 0.0);
  EXPECT_DOUBLE_EQ(volume_envelope_sustained(2, 5), 0.0);
  EXPECT_DOUBLE_EQ(panning_envelope_looped(129, 5), 0.5);
  EXPECT_DOUBLE_EQ(panning_envelope_value(255, 5), 0.5);
  // With no current Song, panning still answers with the centre value.
  song_list.current = nullptr;
  EXPECT_DOUBLE_EQ(panning_envelope_value(1, 5), 0.5);
}

TEST(Envelope, EvaluatorChoiceByType) {
  struct Choice {
    int32_t type;
    EnvelopeEvaluator volume;
    EnvelopeEvaluator panning;
  };
  // Sustain wins over loop, as type 7 shows. Types 5 and 8 give volume and panning different kinds
  // of evaluator, so the two selectors cannot share one rule. A null result means there is no
  // evaluator to call.
  const Choice choices[] = {
      {0, nullptr, nullptr},
      {1, volume_envelope_value, panning_envelope_value},
      {3, volume_envelope_sustained, panning_envelope_sustained},
      {5, volume_envelope_looped, panning_envelope_value},
      {4, volume_envelope_looped, panning_envelope_looped},
      {7, volume_envelope_sustained, panning_envelope_sustained},
      {8, volume_envelope_value, nullptr},
  };
  for (const Choice& c : choices) {
    EXPECT_EQ(select_volume_envelope(c.type), c.volume) << c.type;
    EXPECT_EQ(select_panning_envelope(c.type), c.panning) << c.type;
  }
}

}  // namespace
