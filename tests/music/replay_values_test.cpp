// Replay values tick by tick: the gain, pan, period and position each voice is
// given, on tiny Songs, for the XM gain and pan paths (fadeout, volume,
// envelopes, master fade, key-off), the note handling with 9xx and tone
// portamento, the slide memories, tremolo, the MOD vibrato, EDx and the ticks
// whose period falls to 0 or below.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/music/song_builder.h"

namespace {

using testsong::set_cell;

// Channel 0 after one tick: what its voice was given (all 0 when silent), its
// volume and the position it ended at.
struct TickValues {
  VoiceTrace voice;
  int32_t volume;
  float end_position;
};

// Starts the Song and runs `ticks` ticks at the given master volume.
std::vector<TickValues> run_ticks(Song* song, int32_t ticks, float master = 1.0f) {
  testsong::start({song});
  player.master_volume = master;
  std::vector<TickValues> out;
  for (int32_t t = 0; t < ticks; ++t) {
    testsong::run_tick();
    out.push_back({player.voice_traces[0], player.channels[0].volume, player.channels[0].position});
  }
  testsong::finish();
  return out;
}

std::vector<float> gains(const std::vector<TickValues>& trace) {
  std::vector<float> out;
  for (const TickValues& t : trace) out.push_back(t.voice.gain);
  return out;
}

std::vector<float> shares(const std::vector<TickValues>& trace) {
  std::vector<float> out;
  for (const TickValues& t : trace) out.push_back(t.voice.share);
  return out;
}

std::vector<int32_t> periods(const std::vector<TickValues>& trace) {
  std::vector<int32_t> out;
  for (const TickValues& t : trace) out.push_back(t.voice.period);
  return out;
}

std::vector<int32_t> volumes(const std::vector<TickValues>& trace) {
  std::vector<int32_t> out;
  for (const TickValues& t : trace) out.push_back(t.volume);
  return out;
}

// The XM gain of a fade volume, a volume, an envelope value and a master
// volume: their product in double precision times 2^-22, rounded once.
float xm_gain(int32_t fade, int32_t volume, double envelope = 1.0, float master = 1.0f) {
  return static_cast<float>(fade * static_cast<double>(volume) * master * 2.384185791015625e-7 * envelope);
}

void set_points(Envelope* env, std::vector<std::pair<int, int>> points, int32_t type) {
  for (size_t i = 0; i < points.size(); ++i) {
    env->points[i].x = static_cast<uint16_t>(points[i].first);
    env->points[i].y = static_cast<int16_t>(points[i].second);
  }
  env->type = type;
}

// An XM Song of one channel and one pattern of `rows` rows at `speed` ticks a row,
// with Instrument 1 (a looped constant sample of volume 64).
Song* xm_song(int32_t rows, int32_t speed) {
  Song* song = testsong::make_song(1, 1, 1, rows);
  song->default_speed = speed;
  testsong::add_instrument(song, 1);
  return song;
}

struct ValueCase {
  std::string name;
  int32_t rows, speed;
  std::function<void(Song*)> build;
  float master;
  std::vector<float> expected;  // per tick
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// ---- The XM gain path ----

class XmGainPath : public ::testing::TestWithParam<ValueCase> {};

TEST_P(XmGainPath, GainPerTick) {
  const ValueCase& c = GetParam();
  Song* song = xm_song(c.rows, c.speed);
  c.build(song);
  std::vector<TickValues> trace = run_ticks(song, static_cast<int32_t>(c.expected.size()), c.master);
  EXPECT_EQ(gains(trace), c.expected);
  testsong::destroy(song);
}

std::vector<float> repeat(std::vector<float> values, int32_t times) {
  std::vector<float> out;
  for (float v : values) out.insert(out.end(), times, v);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Xm, XmGainPath,
    ::testing::Values(
        // Full fade and volume 63 (64 from the Sample, clamped): 0.984375.
        ValueCase{"FullVolume", 1, 2, [](Song* s) { set_cell(s, 0, 0, 0, 49, 1); }, 1.0f, {0.984375f, 0.984375f}},
        ValueCase{"C20", 1, 2, [](Song* s) { set_cell(s, 0, 0, 0, 49, 1, 0xC, 0x20); }, 1.0f, {0.5f, 0.5f}},
        // The fadeout counts once per row, from the row after the note, down to 0.
        ValueCase{"FadeoutPerRow", 6, 2,
                  [](Song* s) {
                    s->instruments[1].fadeout = 16384;
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f,
                  repeat({xm_gain(65536, 63), xm_gain(49152, 63), xm_gain(32768, 63), xm_gain(16384, 63), 0.0f,
                          0.0f},
                         2)},
        ValueCase{"FadeoutStopsAtZero", 4, 1,
                  [](Song* s) {
                    s->instruments[1].fadeout = 40000;
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f, {xm_gain(65536, 63), xm_gain(25536, 63), 0.0f, 0.0f}},
        // A new note starts the fade again at 65536.
        ValueCase{"NoteRestartsTheFade", 3, 1,
                  [](Song* s) {
                    s->instruments[1].fadeout = 30000;
                    set_cell(s, 0, 0, 0, 49, 1);
                    set_cell(s, 0, 2, 0, 49, 0);
                  },
                  1.0f, {xm_gain(65536, 63), xm_gain(35536, 63), xm_gain(65536, 63)}},
        // Plain: 1, 0.75, 0.5, 0.25, then 0 at and after the last point.
        ValueCase{"VolumeEnvelope", 1, 6,
                  [](Song* s) {
                    set_points(&s->instruments[1].volume_envelope, {{0, 64}, {4, 0}}, 1);
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f,
                  {xm_gain(65536, 63, 1.0), xm_gain(65536, 63, 0.75), xm_gain(65536, 63, 0.5),
                   xm_gain(65536, 63, 0.25), 0.0f, 0.0f}},
        // Sustain point 1: holds at 0.5 once reached.
        ValueCase{"VolumeEnvelopeSustain", 1, 6,
                  [](Song* s) {
                    Envelope& env = s->instruments[1].volume_envelope;
                    set_points(&env, {{0, 64}, {2, 32}, {4, 0}}, 3);
                    env.sustain_point = 1;
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f,
                  {xm_gain(65536, 63, 1.0), xm_gain(65536, 63, 0.75), xm_gain(65536, 63, 0.5),
                   xm_gain(65536, 63, 0.5), xm_gain(65536, 63, 0.5), xm_gain(65536, 63, 0.5)}},
        // Loop from point 1 (x 2) to point 2 (x 4): 4 folds to 2, 5 to 3.
        ValueCase{"VolumeEnvelopeLoop", 1, 6,
                  [](Song* s) {
                    Envelope& env = s->instruments[1].volume_envelope;
                    set_points(&env, {{0, 0}, {2, 64}, {4, 32}}, 5);
                    env.loop_start = 1;
                    env.loop_end = 2;
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f,
                  {0.0f, xm_gain(65536, 63, 0.5), xm_gain(65536, 63, 1.0), xm_gain(65536, 63, 0.75),
                   xm_gain(65536, 63, 1.0), xm_gain(65536, 63, 0.75)}},
        // Sustain and loop together (type 7): the sustain holds, the loop is unused.
        ValueCase{"VolumeEnvelopeSustainAndLoop", 1, 6,
                  [](Song* s) {
                    Envelope& env = s->instruments[1].volume_envelope;
                    set_points(&env, {{0, 64}, {2, 32}, {4, 0}}, 7);
                    env.sustain_point = 1;
                    env.loop_start = 0;
                    env.loop_end = 2;
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f,
                  {xm_gain(65536, 63, 1.0), xm_gain(65536, 63, 0.75), xm_gain(65536, 63, 0.5),
                   xm_gain(65536, 63, 0.5), xm_gain(65536, 63, 0.5)}},
        // The master volume is multiplied in before the one rounding to single
        // precision: 0.3f x 0.984375 x 0.75 is not the product of the rounded parts.
        ValueCase{"MasterFade", 3, 2,
                  [](Song* s) {
                    s->instruments[1].fadeout = 1000;
                    set_points(&s->instruments[1].volume_envelope, {{0, 64}, {4, 0}}, 1);
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  0.3f,
                  {xm_gain(65536, 63, 1.0, 0.3f), xm_gain(65536, 63, 0.75, 0.3f), xm_gain(64536, 63, 0.5, 0.3f),
                   xm_gain(64536, 63, 0.25, 0.3f), 0.0f}},
        // Deviation: a negative envelope value (a damaged file) plays silent
        // instead of phase-inverted.
        ValueCase{"NegativeEnvelope", 1, 2,
                  [](Song* s) {
                    set_points(&s->instruments[1].volume_envelope, {{0, -32}, {10, -32}}, 1);
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f, {0.0f, 0.0f}},
        // Key-off silences at once, with or without a volume envelope.
        ValueCase{"KeyOff", 2, 2,
                  [](Song* s) {
                    set_cell(s, 0, 0, 0, 49, 1);
                    set_cell(s, 0, 1, 0, 97);
                  },
                  1.0f, {0.984375f, 0.984375f, 0.0f, 0.0f}},
        ValueCase{"KeyOffWithSustainedEnvelope", 2, 2,
                  [](Song* s) {
                    Envelope& env = s->instruments[1].volume_envelope;
                    set_points(&env, {{0, 64}, {10, 64}}, 3);
                    env.sustain_point = 1;
                    set_cell(s, 0, 0, 0, 49, 1);
                    set_cell(s, 0, 1, 0, 97);
                  },
                  1.0f, {0.984375f, 0.984375f, 0.0f, 0.0f}}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// A key-off leaves the channel without period, instrument and volume.
TEST(XmValues, KeyOffClearsTheChannel) {
  Song* song = xm_song(2, 1);
  set_cell(song, 0, 0, 0, 49, 1);
  set_cell(song, 0, 1, 0, 97);
  std::vector<TickValues> trace = run_ticks(song, 2);
  EXPECT_EQ(trace[1].volume, 0);
  EXPECT_EQ(player.channels[0].period, 0);
  EXPECT_EQ(player.channels[0].instrument, 0);
  testsong::destroy(song);
}

// ---- The XM pan path ----

// pan_curve at 0, 0.25, 0.5, 0.75 and 1.
const float share_quarter = static_cast<float>(0.5 - 0.5 * std::sqrt(0.5));
const float share_three_quarters = static_cast<float>(0.5 + 0.5 * std::sqrt(0.5));
// 1/255 in single precision, as the panning values use it.
const double per_255 = static_cast<double>(0.003921569f);

float share_of(double pan) {
  return static_cast<float>(pan >= 0.5 ? 0.5 + 0.5 * std::sqrt(2.0 * (pan - 0.5))
                                       : 0.5 - 0.5 * std::sqrt(2.0 * (0.5 - pan)));
}

class XmPanPath : public ::testing::TestWithParam<ValueCase> {};

TEST_P(XmPanPath, SharePerTick) {
  const ValueCase& c = GetParam();
  Song* song = xm_song(c.rows, c.speed);
  c.build(song);
  std::vector<TickValues> trace = run_ticks(song, static_cast<int32_t>(c.expected.size()), c.master);
  EXPECT_EQ(shares(trace), c.expected);
  testsong::destroy(song);
}

INSTANTIATE_TEST_SUITE_P(
    Xm, XmPanPath,
    ::testing::Values(
        // Sample panning 128 times the reset channel pan 0.5: 0.25098, share 0.14714.
        ValueCase{"DefaultPanning", 1, 1, [](Song* s) { set_cell(s, 0, 0, 0, 49, 1); }, 1.0f,
                  {share_of(128 * per_255 * 0.5)}},
        // 8xx sets the channel pan xx / 255 from its row on.
        ValueCase{"8FF", 2, 1,
                  [](Song* s) {
                    s->instruments[1].samples[0].panning = 255;
                    set_cell(s, 0, 0, 0, 49, 1);
                    set_cell(s, 0, 1, 0, -1, 0, 0x8, 0xFF);
                  },
                  1.0f,
                  {share_of(255 * per_255 * 0.5),
                   share_of(255 * per_255 * static_cast<double>(static_cast<float>(255) * 0.003921569f))}},
        ValueCase{"880", 1, 1,
                  [](Song* s) {
                    s->instruments[1].samples[0].panning = 255;
                    set_cell(s, 0, 0, 0, 49, 1, 0x8, 0x80);
                  },
                  1.0f, {share_of(255 * per_255 * static_cast<double>(static_cast<float>(128) * 0.003921569f))}},
        // E8x sets x / 16.
        ValueCase{"E84", 1, 1,
                  [](Song* s) {
                    s->instruments[1].samples[0].panning = 255;
                    set_cell(s, 0, 0, 0, 49, 1, 0xE, 0x84);
                  },
                  1.0f, {share_of(255 * per_255 * 0.25)}},
        // A panning envelope replaces sample and channel pan: 0, 0.25, 0.5, 0.75,
        // then 0.5 at and after its last point.
        ValueCase{"PanningEnvelope", 1, 6,
                  [](Song* s) {
                    set_points(&s->instruments[1].panning_envelope, {{0, 0}, {4, 64}}, 1);
                    set_cell(s, 0, 0, 0, 49, 1, 0x8, 0xFF);
                  },
                  1.0f, {0.0f, share_quarter, 0.5f, share_three_quarters, 0.5f, 0.5f}},
        // Deviation: pan values outside 0..1 from points above 64 or below 0 are
        // held to 0..1.
        ValueCase{"PanClamp", 1, 4,
                  [](Song* s) {
                    set_points(&s->instruments[1].panning_envelope, {{0, 80}, {2, 80}, {3, -16}, {10, -16}}, 1);
                    set_cell(s, 0, 0, 0, 49, 1);
                  },
                  1.0f, {1.0f, 1.0f, 1.0f, 0.0f}}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

// The reset channel pan and a sample panning of 128 give 0.25098 and a share
// of 0.14714.
TEST(XmValues, DefaultShare) {
  Song* song = xm_song(1, 1);
  set_cell(song, 0, 0, 0, 49, 1);
  std::vector<TickValues> trace = run_ticks(song, 1);
  EXPECT_NEAR(trace[0].voice.share, 0.14714, 0.000005);
  testsong::destroy(song);
}

// ---- Note handling ----

// 9xx sets the position on its row's first tick, with or without a note; 900
// sets 0 (there is no memory); beyond the end of a sample without loop the
// voice ends on its first frame.
TEST(XmValues, SampleOffset) {
  Song* song = xm_song(6, 1);
  testsong::add_instrument(song, 2, 1000, 0);
  set_cell(song, 0, 0, 0, 49, 1, 0x9, 0x04);
  set_cell(song, 0, 1, 0, -1, 0, 0x9, 0x02);
  set_cell(song, 0, 2, 0, 49, 1, 0x9, 0x00);
  set_cell(song, 0, 3, 0, 49, 1);
  set_cell(song, 0, 4, 0, 49, 2, 0x9, 0x04);
  std::vector<TickValues> trace = run_ticks(song, 6);
  EXPECT_EQ(trace[0].voice.position, 1024.0f);
  EXPECT_EQ(trace[1].voice.position, 512.0f);
  EXPECT_EQ(trace[2].voice.position, 0.0f);
  EXPECT_EQ(trace[3].voice.position, 0.0f);
  // Position 1024 in a sample of 1000 frames: the voice starts and ends at once.
  EXPECT_EQ(trace[4].voice.position, 1024.0f);
  EXPECT_EQ(trace[5].voice.period, 0);
  testsong::destroy(song);
}

// A tone portamento's target comes from the new note, the Sample's relative
// note and finetune; the period slides to it without overshoot; the position
// and the fadeout of the sounding note stay, the fade starts again.
TEST(XmValues, TonePortamento) {
  Song* song = xm_song(2, 6);
  song->instruments[1].fadeout = 1000;
  Sample* other = testsong::add_instrument(song, 2);
  other->relative_note = 2;
  other->finetune = 16;
  song->instruments[2].fadeout = 5000;
  set_cell(song, 0, 0, 0, 49, 1);
  set_cell(song, 0, 1, 0, 49, 2, 0x3, 0x10);
  testsong::start({song});
  for (int32_t t = 0; t < 6; ++t) testsong::run_tick();
  const float position = player.channels[0].position;
  const int32_t start = amiga_period(49, 0), target = amiga_period(51, 16);
  ASSERT_EQ(player.channels[0].period, start);
  std::vector<int32_t> got;
  for (int32_t t = 0; t < 6; ++t) {
    testsong::run_tick();
    if (t == 0) {
      EXPECT_EQ(player.voice_traces[0].position, position);
      EXPECT_EQ(player.channels[0].porta_target, target);
      EXPECT_EQ(player.channels[0].fade_volume, 65536);
    }
    got.push_back(player.voice_traces[0].period);
  }
  // 3 10: 128 units a tick after the first.
  std::vector<int32_t> expected = {start};
  for (int32_t t = 1; t < 6; ++t) expected.push_back(std::max(target, start - 128 * t));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(player.channels[0].period, target);
  EXPECT_EQ(player.channels[0].fadeout, 1000);
  EXPECT_EQ(player.channels[0].finetune, 16);
  testsong::finish();
  testsong::destroy(song);
}

// 6xy with a note slides nothing (the note clears the slide); 5xy with a note
// and an instrument sets it again after the note; without a note both slide.
TEST(XmValues, SlideMemoriesClearedByANote) {
  Song* song = xm_song(4, 6);
  set_cell(song, 0, 0, 0, 49, 1, 0xC, 0x20);
  set_cell(song, 0, 1, 0, 49, 1, 0x6, 0x04);
  set_cell(song, 0, 2, 0, -1, 0, 0x6, 0x04);
  set_cell(song, 0, 3, 0, 49, 1, 0x5, 0x04);
  std::vector<int32_t> got = volumes(run_ticks(song, 24));
  std::vector<int32_t> expected = {32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
                                   32, 28, 24, 20, 16, 12, 12, 8,  4,  0,  0,  0};
  EXPECT_EQ(got, expected);
  testsong::destroy(song);
}

// Cxx on a row without a note acts in the per-tick effect part only: a channel
// that is silent (its sample without loop has ended) keeps its volume, and a
// later note naming no instrument sounds at that volume. (A sounding channel
// takes the new volume: Effects.VolumeTable.)
TEST(XmValues, CxxOnASilentChannel) {
  Song* song = xm_song(3, 1);
  testsong::add_instrument(song, 2, 100, 0);
  song->instruments[2].samples[0].volume = 48;
  set_cell(song, 0, 0, 0, 49, 2);
  set_cell(song, 0, 1, 0, -1, 0, 0xC, 0x10);  // the sample has ended: silent
  set_cell(song, 0, 2, 0, 49, 0);
  std::vector<TickValues> trace = run_ticks(song, 3);
  EXPECT_EQ(trace[1].voice.period, 0);
  EXPECT_EQ(volumes(trace), (std::vector<int32_t>{48, 48, 48}));
  EXPECT_EQ(trace[2].voice.gain, xm_gain(65536, 48));
  testsong::destroy(song);
}

TEST(ModValues, CxxOnASilentChannel) {
  Song* song = testsong::make_song(0, 1, 1, 64);
  testsong::add_mod_sample(song, 1, 50)->loop_length = 0;
  song->mod_samples[1].volume = 48;
  set_cell(song, 0, 0, 0, 37, 1);
  set_cell(song, 0, 1, 0, -1, 0, 0xC, 0x10);
  set_cell(song, 0, 2, 0, 37, 0);
  testsong::start({song});
  player.speed = 1;
  std::vector<int32_t> got;
  std::vector<float> gains_got;
  for (int32_t t = 0; t < 3; ++t) {
    testsong::run_tick();
    got.push_back(player.channels[0].volume);
    gains_got.push_back(player.voice_traces[0].gain);
  }
  testsong::finish();
  EXPECT_EQ(got, (std::vector<int32_t>{48, 48, 48}));
  EXPECT_EQ(gains_got[1], 0.0f);
  EXPECT_EQ(gains_got[2], 48.0f / 64.0f);
  testsong::destroy(song);
}

// ---- Tremolo, MOD vibrato, EDx ----

// 7 4 8 at volume 32: offsets w(0, 4, ... 20) x 8 / 64 added for the gain only.
TEST(XmValues, Tremolo) {
  Song* song = xm_song(1, 6);
  set_cell(song, 0, 0, 0, 49, 1, 0x7, 0x48);
  song->instruments[1].samples[0].volume = 32;
  std::vector<TickValues> trace = run_ticks(song, 6);
  std::vector<float> expected;
  for (int32_t offset : {0, 12, 22, 29, 31, 29}) expected.push_back(xm_gain(65536, 32 + offset));
  EXPECT_EQ(gains(trace), expected);
  EXPECT_EQ(volumes(trace), std::vector<int32_t>(6, 32));
  testsong::destroy(song);
}

// A MOD Song of one channel with Sample 1 (a looped constant of volume 64).
Song* mod_song() {
  Song* song = testsong::make_song(0, 1, 1, 64);
  testsong::add_mod_sample(song, 1);
  return song;
}

// MOD vibrato moves the PeriodTable period by 2 x (w x depth / 256).
TEST(ModValues, Vibrato) {
  Song* song = mod_song();
  set_cell(song, 0, 0, 0, 37, 1, 0x4, 0x48);
  std::vector<TickValues> trace = run_ticks(song, 6);
  const int32_t p = period_table[8][37];
  EXPECT_EQ(periods(trace), (std::vector<int32_t>{p, p + 6, p + 10, p + 14, p + 14, p + 14}));
  testsong::destroy(song);
}

// EDx: the row's note sounds from tick x; with x = 0 or x at least the row's
// ticks the saved volume never comes back.
TEST(ModValues, NoteDelay) {
  struct Case {
    int32_t param;
    std::vector<float> gains;  // row 0, then row 1 (no note)
  };
  const float full = 63.0f / 64.0f;
  const Case cases[] = {
      {0xD2, {0, 0, full, full, full, full, full, full, full, full, full, full}},
      {0xD0, std::vector<float>(12, 0.0f)},
      {0xD6, std::vector<float>(12, 0.0f)},
      {0xD9, std::vector<float>(12, 0.0f)},
  };
  for (const Case& c : cases) {
    Song* song = mod_song();
    set_cell(song, 0, 0, 0, 37, 1, 0xE, c.param);
    std::vector<TickValues> trace = run_ticks(song, 12);
    EXPECT_EQ(gains(trace), c.gains) << std::hex << c.param;
    if (c.param == 0xD2) {
      EXPECT_EQ(trace[2].voice.position, 0.0f) << "the note starts from its beginning";
    }
    testsong::destroy(song);
  }
}

// ---- Periods at or below 0 ----

// Note 96 with relative note 23 gives period 59; vibrato 4 8 F takes it to
// -109, -173 and -109 on ticks 5 to 7, which are silent and keep the position.
TEST(XmValues, PeriodAtOrBelowZeroIsSilent) {
  Song* song = xm_song(1, 9);
  song->instruments[1].samples[0].relative_note = 23;
  set_cell(song, 0, 0, 0, 96, 1, 0x4, 0x8F);
  std::vector<TickValues> trace = run_ticks(song, 9);
  EXPECT_EQ(periods(trace), (std::vector<int32_t>{59, 227, 291, 227, 59, 0, 0, 0, 59}));
  EXPECT_EQ(trace[7].end_position, trace[4].end_position);
  EXPECT_EQ(trace[8].voice.position, trace[4].end_position);
  testsong::destroy(song);
}

}  // namespace
