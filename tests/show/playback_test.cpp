// Playback loop tests on the in-memory platform: which frames each loop shows, at
// which brightness, with skips made by passes that run late on the virtual clock,
// and the pacing counters the passes keep.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/movie.h"
#include "show/playback.h"
#include "show/show_script.h"

namespace {

// What each flip showed: the centre word of the screen.
std::vector<uint32_t> shown;
// Virtual time every pass takes, spent at its flip; pass_ms_each, when not empty,
// gives it pass by pass instead.
int64_t pass_ms = 0;
std::vector<int64_t> pass_ms_each;

void record_flip(const uint32_t* pixels, int32_t width, int32_t height, int64_t, int32_t) {
  shown.push_back(pixels[(height / 2) * width + width / 2]);
  int64_t ms = shown.size() <= pass_ms_each.size() ? pass_ms_each[shown.size() - 1] : pass_ms;
  advance_virtual_clock(ms * virtual_frequency / 1000);
}

// Frame n of the test clips is a flat colour: red n, green 255, blue 7 (drawn dimmed
// by b as (n x b) >> 8, (255 x b) >> 8, (7 x b) >> 8).
uint32_t frame_word(int32_t n, int32_t b) {
  return uint32_t((n * b) >> 8) << 16 | uint32_t((255 * b) >> 8) << 8 | uint32_t((7 * b) >> 8);
}

std::vector<uint32_t> words(const std::vector<int32_t>& frames) {
  std::vector<uint32_t> out;
  for (int32_t n : frames) out.push_back(frame_word(n, 256));
  return out;
}

std::vector<int32_t> range(int32_t from, int32_t to, int32_t step) {
  std::vector<int32_t> out;
  for (int32_t n = from; step > 0 ? n <= to : n >= to; n += step) out.push_back(n);
  return out;
}

struct PlaybackTest : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(open_memory_display());
    set_flip_hook(record_flip);
    shown.clear();
    pass_ms = 0;
    pass_ms_each.clear();
    frame_clock.frame_period = 80;  // a pass budget of 68 ms
  }
  void TearDown() override {
    reset_movie();
    reset_display();
    reset_memory_platform();
  }
  // Loads a clip of count flat frames (transposed frames look the same).
  void load_clip(int32_t count) {
    std::vector<std::vector<uint8_t>> payloads;
    for (int32_t n = 0; n < count; n++) {
      TestPicture picture = random_picture(2, 2, 3, 0);
      const int32_t colour[3] = {n, 255, 7};
      for (int32_t k = 0; k < 3; k++) picture.planes[size_t(k)].assign(4, colour[k]);
      payloads.push_back(encode_codestream(picture, true));
    }
    std::string path = test_path("clip" + std::to_string(count) + ".movie");
    write_file(path, movie_bytes(payloads));
    ASSERT_TRUE(load_movie(path.c_str(), -1)) << movie_error();
  }
};

TEST_F(PlaybackTest, LoopSequences) {
  struct Case {
    const char* name;
    int32_t frames;
    int64_t pass_ms;  // 204 ms against a 68 ms budget: 136 ms late, 2 frames skipped
    void (*play)();
    std::vector<int32_t> expected;
  };
  const Case cases[] = {
      {"forward, 1 frame", 1, 0, [] { play_forward(false); }, {0}},
      {"backward, 1 frame", 1, 0, [] { play_backward(false); }, {}},
      {"forward, empty clip", 0, 0, [] { play_forward(true); }, {}},
      {"forward then backward", 5, 0, [] { play_forward(false); play_backward(true); }, {0, 1, 2, 3, 4, 4, 3, 2, 1}},
      {"backward then forward", 5, 0, [] { play_backward(false); play_forward(false); }, {4, 3, 2, 1, 0, 1, 2, 3, 4}},
      {"forward skipping 2", 11, 204, [] { play_forward(false); }, {0, 3, 6, 9}},
      {"backward skipping 2", 11, 204, [] { play_backward(true); }, {10, 7, 4, 1}},
      {"from 3", 5, 0, [] { play_from(3, false); }, {3, 4}},
      {"from the end", 5, 0, [] { play_from(5, false); }, {}},
      {"from beyond the end", 5, 0, [] { play_from(9, true); }, {}},
      {"first 3", 5, 0, [] { play_first(3, false); }, {0, 1, 2}},
      {"first 0 shows one", 5, 0, [] { play_first(0, true); }, {0}},
      {"first 8 skipping 2", 9, 204, [] { play_first(8, false); }, {0, 3, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load_clip(c.frames);
    shown.clear();
    pass_ms = c.pass_ms;
    frame_clock.lateness_ms = 0;
    int32_t flips = memory_flip_count();
    c.play();
    EXPECT_EQ(shown, words(c.expected));
    EXPECT_EQ(memory_flip_count() - flips, int32_t(c.expected.size()));
  }
}

TEST_F(PlaybackTest, PingPong) {
  load_clip(89);
  // One cycle is frames 39 up to 83, then 88 down to 44.
  std::vector<int32_t> cycle = range(39, 83, 1), down = range(88, 44, -1);
  cycle.insert(cycle.end(), down.begin(), down.end());
  std::vector<int32_t> expected;
  for (int32_t s = 0; s < 562; s++) expected.push_back(cycle[size_t(s) % cycle.size()]);
  play_ping_pong(39, 88, 45, 562, false);
  EXPECT_EQ(shown.size(), 562u);
  EXPECT_EQ(shown, words(expected));

  // Skips move along the cycle: steps 0, 3, 6, ... up to 561.
  shown.clear();
  pass_ms = 204;
  play_ping_pong(39, 88, 45, 562, true);
  std::vector<int32_t> skipping;
  for (int32_t s = 0; s < 562; s += 3) skipping.push_back(cycle[size_t(s) % cycle.size()]);
  EXPECT_EQ(shown, words(skipping));
}

TEST_F(PlaybackTest, FadeOut) {
  load_clip(101);
  play_fade_out(85, false);
  std::vector<uint32_t> expected;
  for (int32_t n = 85; n <= 100; n++) expected.push_back(frame_word(n, (101 - n) * 256 / 16));
  EXPECT_EQ(shown, expected);
  ASSERT_EQ(shown.size(), 16u);
  EXPECT_EQ(shown[0], frame_word(85, 256));
  EXPECT_EQ(shown[8], frame_word(93, 128));
  EXPECT_EQ(shown[15], frame_word(100, 16));

  shown.clear();
  free_movie();
  load_clip(85);
  play_fade_out(85, false);
  EXPECT_TRUE(shown.empty());
}

TEST_F(PlaybackTest, QuitEndsLoop) {
  load_clip(89);
  const PlatformEvent quits[] = {event_escape, event_close};
  for (PlatformEvent quit : quits) {
    reset_window();
    shown.clear();
    queue_event(event_other);
    queue_event(event_toggle_fullscreen);
    queue_event(quit);
    play_forward(false);  // the first pass's poll finds the quit behind the others
    EXPECT_EQ(shown, words({0}));
    play_backward(false);
    play_ping_pong(39, 88, 45, 562, false);  // at least one pass, then the quit ends it
    EXPECT_EQ(shown, words({0, 39}));
  }
}

TEST_F(PlaybackTest, EscapeBehindAMotionStormEndsTheLoopAfterThePass) {
  load_clip(89);
  for (int i = 0; i < 10000; i++) queue_event(event_motion);
  queue_event(event_escape);
  play_forward(false);
  EXPECT_EQ(shown, words({0}));
  EXPECT_TRUE(show_window.quit_requested);
}

// Escape pressed while the third pass waits, after its poll, ends the loop at the
// end of that pass, not one pass (up to a whole budget) later.
TEST_F(PlaybackTest, EscapeDuringTheWaitEndsTheLoopAtTheEndOfThatPass) {
  load_clip(10);
  set_flip_hook([](const uint32_t* pixels, int32_t width, int32_t height, int64_t at, int32_t pitch) {
    record_flip(pixels, width, height, at, pitch);
    if (shown.size() == 3) queue_event(event_escape);
  });
  play_forward(false);
  EXPECT_EQ(shown, words({0, 1, 2}));
  EXPECT_TRUE(show_window.quit_requested);
}

TEST_F(PlaybackTest, PassPacing) {
  // Each early pass sleeps out its budget: 10 passes of 68 ms on the virtual clock.
  load_clip(10);
  pass_ms = 20;
  int64_t start = virtual_clock();
  play_forward(false);
  EXPECT_EQ(shown.size(), 10u);
  EXPECT_EQ((virtual_clock() - start) * 1000 / virtual_frequency, 680);
  EXPECT_EQ(memory_flip_count(), memory_unlock_count());
}

TEST_F(PlaybackTest, PassCountersTimeTheWorkNotTheWait) {
  load_clip(6);
  // Early passes of 20 ms each sleep 48 ms more; the wait is not the pass's time.
  reset_playback_counters();
  pass_ms = 20;
  play_forward(false);
  EXPECT_EQ(playback_counters.passes, 6);
  EXPECT_EQ(playback_counters.longest.wall_us, 20000);

  // A pass of 150 ms is 82 ms late: one frame skipped, and it is the longest, its
  // time booked to the flip, which took it.
  reset_playback_counters();
  shown.clear();
  pass_ms_each = {20, 30, 150, 20, 20};
  frame_clock.lateness_ms = 0;
  play_forward(false);
  EXPECT_EQ(shown, words({0, 1, 2, 4, 5}));
  EXPECT_EQ(playback_counters.passes, 5);
  EXPECT_EQ(playback_counters.skipped, 1);
  const PassTimes& longest = playback_counters.longest;
  EXPECT_EQ(longest.wall_us, 150000);
  EXPECT_EQ(longest.render_us, 0);
  EXPECT_EQ(longest.present_us, 0);
  EXPECT_EQ(longest.flip_us, 150000);
  EXPECT_GE(playback_counters.most_cpu_us, longest.cpu_us);
}

}  // namespace
