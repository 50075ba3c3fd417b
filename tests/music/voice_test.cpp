// Voice rendering: loop forms, sample ends, interpolation partners, pan split.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "music/cpu_level.h"
#include "tests/music/module_writer.h"
#include "tests/music/song_builder.h"

namespace {

// Renders single voices on channel 0 and compares the interleaved left and right values, the end
// position and the period with worked lists or with reference_voice. SetUp starts a one-row Song
// so that the player is ready before a test calls render, and TearDown releases the player before
// it destroys that Song. render sets the channel's position and period and the player's frame
// count and write position on each call, so calls within one test do not depend on each other. The
// randomised tests pass through expect_reference, which runs both renderers from the same start.
struct VoiceFixture : ::testing::Test {
  Song* song = nullptr;
  void SetUp() override {
    song = testsong::make_song(1, 1, 1, 1);
    testsong::start({song});
  }
  void TearDown() override {
    testsong::finish();
    testsong::destroy(song);
  }
  // Renders `sample` and checks samples, end position and period against the
  // frame-by-frame reference.
  void expect_reference(const Sample& s, int32_t is_xm, float step, float position, float gain, float share,
                        int32_t frames, int32_t round);
  // Random samples, loops, steps and positions against the reference.
  void fast_runs_match(uint32_t seed);
  void short_loops_match(uint32_t seed);
  // Renders `frames` frames of `sample` from `position` and returns the left
  // and right values.
  std::vector<int32_t> render(Sample* sample, float position, float step, int32_t is_xm, int32_t frames,
                              float share = 1.0f, float gain = 1.0f) {
    // Any nonzero period marks the voice as playing here; a period of 0 after the call tells the
    // test that the voice ended.
    ChannelState& ch = player.channels[0];
    ch.position = position;
    ch.period = 100;
    player.frames_per_tick = frames;
    player.write_pos = 0;
    render_voice(0, &ch, sample, VoiceTick{step, gain, share, is_xm});
    return std::vector<int32_t>(player.channel_buffers[0], player.channel_buffers[0] + 2 * frames);
  }
  // At the default share of 1 the left value carries the whole sample value and the right is 0, so
  // the left values alone show which frames were read.
  static std::vector<int32_t> lefts(const std::vector<int32_t>& values) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < values.size(); i += 2) out.push_back(values[i]);
    return out;
  }
};

// Borrows `data`: the caller frees it, after the last render of the Sample. Fields not set here
// stay zero.
Sample indexed_sample(int16_t* data, int32_t length, int32_t loop_start, int32_t loop_length, int32_t loop_type) {
  Sample s{};
  s.length = length;
  s.loop_start = loop_start;
  s.loop_length = loop_length;
  s.loop_type = loop_type;
  s.data = data;
  return s;
}

TEST_F(VoiceFixture, PingPongIndexWalk) {
  int16_t* data = testsong::make_data(20, [](int32_t i) { return i * 100; });
  Sample s = indexed_sample(data, 20, 10, 4, 2);
  // The loop covers indices 10 to 13 and repeats every 8 frames, with both end frames sounding
  // twice. Position 14 is 4 into the cycle and reads 10 + 8 - 1 - 4 = 13; position 18 starts again
  // at index 10.
  std::vector<int32_t> left = lefts(render(&s, 10.0f, 1.0f, 1, 12));
  std::vector<int32_t> expected = {1000, 1100, 1200, 1300, 1300, 1200, 1100, 1000, 1000, 1100, 1200, 1300};
  EXPECT_EQ(left, expected);
  std::free(data);
}

TEST_F(VoiceFixture, ForwardLoopPartnerIsLoopStart) {
  // Loop over indices 2..5: at position 5.5 the partner of index 5 is index 2.
  int16_t* data = testsong::make_data(10, [](int32_t i) { return i * 100; });
  for (int32_t is_xm : {1, 0}) {
    Sample s = indexed_sample(data, 10, 2, 4, 1);
    std::vector<int32_t> left = lefts(render(&s, 5.5f, 0.5f, is_xm, 3));
    // At 5.5 the value is halfway from 500 to 200, so 350. The next position, 6.0, wraps to 2.0
    // and gives 200, then 2.5 gives 250.
    EXPECT_EQ(left, (std::vector<int32_t>{350, 200, 250})) << "is_xm " << is_xm;
  }
  std::free(data);
}

TEST_F(VoiceFixture, NoLoopEnds) {
  // XM ends when the index reaches the length, MOD one frame later (it reads
  // the zero frame after the data).
  int16_t* data = testsong::make_data(10, [](int32_t i) { return 1000 + i; });
  struct Case {
    int32_t is_xm;
    float position_after;
  };
  // The position is stepped before the end is noticed. XM reads 8 and 9 and stops at index 10 with
  // the position already at 11; MOD also plays index 10 as zero and stops at index 11, leaving 12.
  for (Case c : {Case{1, 11.0f}, Case{0, 12.0f}}) {
    Sample s = indexed_sample(data, 10, 0, 0, 0);
    std::vector<int32_t> left = lefts(render(&s, 8.0f, 1.0f, c.is_xm, 6));
    EXPECT_EQ(left, (std::vector<int32_t>{1008, 1009, 0, 0, 0, 0})) << "is_xm " << c.is_xm;
    EXPECT_EQ(player.channels[0].period, 0);
    EXPECT_EQ(player.channels[0].position, c.position_after);
  }
  // An offset past the end ends the voice on the first frame.
  Sample s = indexed_sample(data, 10, 0, 0, 0);
  std::vector<int32_t> left = lefts(render(&s, 256.0f, 1.0f, 1, 4));
  EXPECT_EQ(left, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(player.channels[0].period, 0);
  std::free(data);
}

// Bad loops of a file, made safe by the loader, play inside the sample.
TEST_F(VoiceFixture, BadLoopsStayInsideTheSample) {
  struct LoopCase {
    const char* what;
    uint32_t start, length;
    uint8_t type;
    bool loops;
  };
  const LoopCase cases[] = {
      {"length 0: no loop, so the voice ends at the sample's end", 4, 0, 1, false},
      {"start outside the data: no loop", 40, 8, 2, false},
      {"forward, reaching past the end: cut at the end", 6, 100, 1, true},
      {"ping-pong, reaching past the end: cut at the end", 6, 100, 2, true},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(c.what);
    // One instrument with one 8-bit sample of 10 frames, 256, 512 .. 2560.
    XmDesc desc;
    desc.patterns.push_back({1, {}});
    desc.instruments.resize(1);
    XmSampleDesc sample;
    sample.length = 10;
    sample.loop_start = c.start;
    sample.loop_length = c.length;
    sample.type = c.type;
    // XM stores samples as differences, so ten bytes of 1 add up to 1, 2 .. 10, which become 256
    // to 2560 in 16 bits.
    sample.data = Bytes(10, 1);
    desc.instruments[0].samples = {sample};
    Bytes bytes = xm_bytes(desc);
    reset_song_list();
    ASSERT_EQ(load_song_from_memory(bytes.data(), bytes.size(), "loops.xm"), 0) << song_error();
    std::vector<int32_t> left = lefts(render(&song_list.songs[0]->instruments[1].samples[0], 0.0f, 1.0f, 1, 40));
    // Zero lies outside the sample's own values, so a zero from a looping voice means it read
    // elsewhere or stopped. Forty frames at step 1 go well past the 10 frames of data.
    for (int32_t v : left) EXPECT_TRUE((v == 0 && !c.loops) || (v >= 256 && v <= 2560)) << v;
    EXPECT_EQ(player.channels[0].period != 0, c.loops);
    free_song_list();
  }
}

TEST_F(VoiceFixture, PanSplit) {
  int16_t* data = testsong::make_data(4, [](int32_t i) { return i == 0 ? 3 : -3; });
  Sample s = indexed_sample(data, 4, 0, 4, 1);
  struct Case {
    float share;
    std::vector<int32_t> values;  // two frames: value 3, then -3
  };
  // Centred: the odd unit goes to the right value.
  for (const Case& c : {Case{0.5f, {1, 2, -1, -2}}, Case{1.0f, {3, 0, -3, 0}}, Case{0.0f, {0, 3, 0, -3}}}) {
    EXPECT_EQ(render(&s, 0.0f, 1.0f, 0, 2, c.share), c.values) << "share " << c.share;
  }
  std::free(data);
}

TEST(PanCurve, Values) {
  struct Case {
    double pan, share;
  };
  // The ends and the middle would also fit a straight line. The last case, a pan of about 0.251
  // with a share of 0.147, tells the curve from one.
  for (Case c : {Case{0.0, 0.0}, Case{0.5, 0.5}, Case{1.0, 1.0}, Case{128 * 0.003921569 * 0.5, 0.14714}}) {
    EXPECT_NEAR(pan_curve(c.pan), c.share, 1e-5) << c.pan;
  }
}

}  // namespace

namespace {

// The per-frame algorithm, one frame at a time, as the reference the renderer's
// fast runs must match to the bit.
void reference_voice(const Sample& s, int32_t is_xm, float step, float gain, float share, float* position,
                     int32_t* period, int32_t frames, int16_t* out) {
  // XM picks the loop form by loop_type. MOD ignores that field and loops unless the loop length
  // is 0 or 2, so form 2, ping-pong, is reached by XM alone.
  int32_t form = is_xm ? ((s.loop_type == 1 || s.loop_type == 2) ? s.loop_type : 0)
                       : (s.loop_length != 0 && s.loop_length != 2 ? 1 : 0);
  const int32_t ls = s.loop_start, len = s.loop_length, length = s.length;
  float pos = *position;
  for (int32_t i = 0; i < frames; ++i) {
    int32_t ip = static_cast<int32_t>(pos);
    float frac = pos - static_cast<float>(ip);
    pos = pos + step;
    int32_t n = ip + 1, s0, s1;
    if (form == 1) {
      // Frames before the loop start play straight through. Past it the position is rebuilt from
      // the wrapped index and stepped again, even inside the first pass; the float rounding of
      // this order is part of the result to be matched.
      if (ip > ls) {
        ip = ls + (ip - ls) % len;
        pos = static_cast<float>(ip) + frac;
        pos = pos + step;
      }
      if (is_xm) {
        if (n > ls) n = ls + (n - ls) % len;
        s1 = n < length ? s.data[n] : s.data[ip];
      } else {
        // MOD takes the partner from the index after wrapping, where XM wraps the partner by
        // itself.
        n = ip + 1;
        if (n >= ls + len) n = ls;
        if (n >= length) n -= 1;
        s1 = s.data[n];
      }
      s0 = s.data[ip];
    } else if (form == 2) {
      // Maps an index onto the forward and then the backward half of a cycle of 2 * len. With ls
      // 10 and len 4, index 15 has d = 5 and reads 10 + 8 - 1 - 5 = 12.
      auto fold = [&](int32_t x) {
        int32_t d = (x - ls) % (2 * len);
        return d < len ? ls + d : ls + 2 * len - 1 - d;
      };
      if (ip > ls) {
        int32_t d = (ip - ls) % (2 * len);
        ip = fold(ip);
        // The position keeps the unfolded distance d, not the folded index. Storing the folded
        // index would lose the direction, and the backward half would turn forward on the next
        // frame.
        pos = static_cast<float>(ls + d) + frac;
        pos = pos + step;
      }
      if (n > ls) n = fold(n);
      s0 = s.data[ip];
      s1 = n < length ? s.data[n] : s0;
    } else {
      // The frame that finds the end and those after it are silent, and the period of 0 reports
      // the end to the caller.
      if (is_xm ? ip >= length : ip > length) {
        for (int32_t j = i; j < frames; ++j) out[2 * j] = out[2 * j + 1] = 0;
        *period = 0;
        break;
      }
      s0 = ip < length ? s.data[ip] : 0;  // MOD reads index length as 0
      // The last frame has no successor, so it is held rather than blended toward zero.
      s1 = n < length ? s.data[n] : s0;
    }
    double value = std::trunc((s0 + (s1 - s0) * static_cast<double>(frac)) * gain);
    double left = std::trunc(value * share);
    out[2 * i] = static_cast<int16_t>(left);
    out[2 * i + 1] = static_cast<int16_t>(value - left);
  }
  *position = pos;
}

void VoiceFixture::expect_reference(const Sample& s, int32_t is_xm, float step, float position, float gain,
                                    float share, int32_t frames, int32_t round) {
  std::vector<int16_t> expected(2 * frames);
  float expected_position = position;
  // Must equal the period that render sets, or the comparison at the end would fail for voices
  // still playing.
  int32_t expected_period = 100;
  reference_voice(s, is_xm, step, gain, share, &expected_position, &expected_period, frames, expected.data());
  Sample copy = s;
  std::vector<int32_t> got = render(&copy, position, step, is_xm, frames, share, gain);
  size_t first = 0;
  while (first < got.size() && got[first] == expected[first]) ++first;
  // A failed ASSERT leaves only this function, so the callers test HasFatalFailure to stop their
  // own loops. Two values make a frame, hence first / 2 in the message.
  ASSERT_EQ(std::vector<int32_t>(expected.begin(), expected.end()), got)
      << "round " << round << ": length " << s.length << " loop " << s.loop_start << "+" << s.loop_length << " type "
      << s.loop_type << " xm " << is_xm << " step " << step << " from " << position << ", first difference at frame "
      << first / 2;
  // Compared exactly, because a small difference in position would carry into the following ticks.
  ASSERT_EQ(player.channels[0].position, expected_position) << "round " << round;
  ASSERT_EQ(player.channels[0].period, expected_period) << "round " << round;
}

// Each random test runs at every CPU level the machine has: plain code, 256-bit
// vectors and 512-bit arithmetic.
TEST_F(VoiceFixture, FastRunsMatchTheFrameByFrameWalk) {
  for (int32_t level = cpu_level_generic; level <= machine_cpu_level(); ++level) {
    player.cpu_level = level;
    SCOPED_TRACE(std::string("CPU level ") + cpu_level_name(level));
    // The same seed at each level replays the same cases, so a failure at one level alone points
    // to that level's code.
    fast_runs_match(99);
    if (HasFatalFailure()) return;
  }
}

void VoiceFixture::fast_runs_match(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int32_t round = 0; round < 3000; ++round) {
    int32_t length = 1 + static_cast<int32_t>(random() % 5000);
    // Long samples bring large positions, where a float has few fraction bits left: from 131072
    // on, neighbouring values are 1/64 apart.
    if (round % 7 == 0) length = 1 + static_cast<int32_t>(random() % 200000);
    int16_t* data = testsong::make_data(length, [&](int32_t) { return static_cast<int16_t>(random()); });
    int32_t is_xm = static_cast<int32_t>(random() % 2);
    int32_t ls = static_cast<int32_t>(random() % length);
    // Keeps the loop inside the data: with length 10 and start 7, len is 1 to 3.
    int32_t len = 1 + static_cast<int32_t>(random() % (length - ls));
    Sample s = indexed_sample(data, length, ls, len, static_cast<int32_t>(random() % 3));
    // A MOD voice without a loop needs length 0, as the random loop_type has no effect on it.
    if (!is_xm && random() % 3 == 0) s.loop_length = 0;
    float steps[] = {unit(random) * 0.05f, unit(random) * 2.0f, unit(random) * 40.0f, 1.0f, 0.5f, 0.75f};
    float step = steps[random() % 6];
    if (step <= 0.0f) step = 0.001f;
    // Reaches up to 20 frames past the data, so some voices without a loop end on their first
    // frame.
    float position = random() % 4 == 0 ? 0.0f : unit(random) * static_cast<float>(length + 20);
    float gain = unit(random), share = unit(random);
    if (round % 11 == 5) gain = 0.0f;  // a voice at gain 0 only moves its position
    int32_t frames = 1 + static_cast<int32_t>(random() % 1500);

    expect_reference(s, is_xm, step, position, gain, share, frames, round);
    // Freed before the failure test, so an early return does not leak the data.
    std::free(data);
    if (HasFatalFailure()) return;
  }
}

// Short loops, one to a few dozen frames, wrap many times a tick and span
// several power-of-two ranges of the position, the backward half of ping-pong
// included; steps reach past the whole loop.
TEST_F(VoiceFixture, ShortLoopsMatchTheFrameByFrameWalk) {
  for (int32_t level = cpu_level_generic; level <= machine_cpu_level(); ++level) {
    player.cpu_level = level;
    SCOPED_TRACE(std::string("CPU level ") + cpu_level_name(level));
    short_loops_match(7);
    if (HasFatalFailure()) return;
  }
}

void VoiceFixture::short_loops_match(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (int32_t round = 0; round < 3000; ++round) {
    int32_t len = 1 + static_cast<int32_t>(random() % (round % 3 == 0 ? 8 : 80));
    int32_t ls = static_cast<int32_t>(random() % (round % 2 == 0 ? 4 : 300));
    int32_t is_xm = static_cast<int32_t>(random() % 2);
    // A length of 2 would turn this into a test without a loop.
    if (!is_xm && len == 2) len = 3;  // MOD plays a loop of 2 as none
    // Leaves 0 to 2 frames after the loop, so the loop end and the sample end are tried both
    // together and apart.
    int32_t length = ls + len + static_cast<int32_t>(random() % 3);
    if (length < 2) length = 2;
    int16_t* data = testsong::make_data(length, [&](int32_t) { return static_cast<int16_t>(random()); });
    Sample s = indexed_sample(data, length, ls, len, is_xm ? 1 + static_cast<int32_t>(random() % 2) : 1);
    // The third step scales with the loop: for len 10 it reaches almost 30 frames, nearly three
    // loops in one step.
    float steps[] = {unit(random) * 0.1f, unit(random) * 3.0f, unit(random) * 3.0f * static_cast<float>(len), 1.0f,
                     0.25f};
    float step = steps[random() % 5];
    if (step <= 0.0f) step = 0.001f;
    // Some starts lie far beyond the loop end, so the very first frame already has to wrap.
    float position = unit(random) * static_cast<float>(random() % 4 == 0 ? 3 * (ls + len) : ls + len);
    float gain = unit(random), share = unit(random);
    if (round % 5 == 4) gain = 0.0f;
    int32_t frames = 1 + static_cast<int32_t>(random() % 1000);
    expect_reference(s, is_xm, step, position, gain, share, frames, round);
    std::free(data);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
