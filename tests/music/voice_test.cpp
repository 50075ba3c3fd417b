// Voice rendering: loop forms, sample ends, interpolation partners, pan split.
#include <gtest/gtest.h>

#include "tests/music/song_builder.h"

namespace {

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
  // Renders `frames` frames of `sample` from `position` and returns the left
  // and right values.
  std::vector<int32_t> render(Sample* sample, float position, float step, int32_t is_xm, int32_t frames,
                              float share = 1.0f, float gain = 1.0f) {
    ChannelState& ch = channels[0];
    ch.position = position;
    ch.period = 100;
    frames_per_tick = frames;
    write_pos = 0;
    render_voice(0, &ch, sample, VoiceTick{step, gain, share, is_xm});
    return std::vector<int32_t>(channel_buffers[0], channel_buffers[0] + 2 * frames);
  }
  static std::vector<int32_t> lefts(const std::vector<int32_t>& values) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < values.size(); i += 2) out.push_back(values[i]);
    return out;
  }
};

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
  for (Case c : {Case{1, 11.0f}, Case{0, 12.0f}}) {
    Sample s = indexed_sample(data, 10, 0, 0, 0);
    std::vector<int32_t> left = lefts(render(&s, 8.0f, 1.0f, c.is_xm, 6));
    EXPECT_EQ(left, (std::vector<int32_t>{1008, 1009, 0, 0, 0, 0})) << "is_xm " << c.is_xm;
    EXPECT_EQ(channels[0].period, 0);
    EXPECT_EQ(channels[0].position, c.position_after);
  }
  // An offset past the end ends the voice on the first frame.
  Sample s = indexed_sample(data, 10, 0, 0, 0);
  std::vector<int32_t> left = lefts(render(&s, 256.0f, 1.0f, 1, 4));
  EXPECT_EQ(left, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(channels[0].period, 0);
  std::free(data);
}

TEST_F(VoiceFixture, BadLoopsStayInsideTheSample) {
  int16_t* data = testsong::make_data(10, [](int32_t i) { return 1000 + i; });
  // Length 0: no loop, so the voice ends at the sample's end.
  Sample zero = indexed_sample(data, 10, 4, 0, 1);
  render(&zero, 0.0f, 1.0f, 1, 12);
  EXPECT_EQ(channels[0].period, 0);
  // Start outside the data: no loop.
  Sample outside = indexed_sample(data, 10, 40, 8, 2);
  render(&outside, 0.0f, 1.0f, 1, 12);
  EXPECT_EQ(channels[0].period, 0);
  // Reaching past the end: cut at the end, every value read from the data.
  for (int32_t type : {1, 2}) {
    Sample past = indexed_sample(data, 10, 6, 100, type);
    std::vector<int32_t> left = lefts(render(&past, 0.0f, 1.0f, 1, 40));
    for (int32_t v : left) EXPECT_TRUE(v >= 1000 && v <= 1009) << v;
    EXPECT_NE(channels[0].period, 0);
  }
  std::free(data);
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
  for (Case c : {Case{0.0, 0.0}, Case{0.5, 0.5}, Case{1.0, 1.0}, Case{128 * 0.003921569 * 0.5, 0.14714}}) {
    EXPECT_NEAR(pan_curve(c.pan), c.share, 1e-5) << c.pan;
  }
}

}  // namespace
