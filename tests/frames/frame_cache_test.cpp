// Kept frames and the decoder thread: every loop shows the same pictures with and
// without them, the cap holds on a clip larger than it, and the thread is waited
// for only on the frame it is decoding and joined whenever the clip goes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "fixtures.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/frame_cache.h"
#include "show/movie.h"
#include "show/playback.h"

namespace {

// A digest of every picture flipped, and the virtual time each pass takes.
std::vector<uint64_t> shown;
int64_t pass_ms = 0;

uint64_t digest(const uint32_t* pixels, int64_t count) {
  uint64_t h = 1469598103934665603ull;
  for (int64_t i = 0; i < count; i++) h = (h ^ pixels[i]) * 1099511628211ull;
  return h;
}

void record_flip(const uint32_t* pixels, int32_t width, int32_t height, int64_t, int32_t) {
  shown.push_back(digest(pixels, int64_t(width) * height));
  advance_virtual_clock(pass_ms * virtual_frequency / 1000);
}

// Threads of this process now.
int32_t thread_count() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  int32_t threads = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::strncmp(line, "Threads:", 8) == 0) threads = std::atoi(line + 8);
  std::fclose(status);
  return threads;
}

// 8 x 6 pictures of random colours, different in every frame, so that a frame
// shown in the wrong place or the wrong way round changes the digest.
const int32_t small_bytes = 8 * 6 * 4;

std::string write_clip(const std::string& name, int32_t count, int32_t width, int32_t height) {
  std::vector<std::vector<uint8_t>> payloads;
  for (int32_t n = 0; n < count; n++)
    payloads.push_back(encode_codestream(random_picture(width, height, 3, uint32_t(n + 1)), true));
  std::string path = test_path(name);
  write_file(path, movie_bytes(payloads));
  return path;
}

struct FrameCacheTest : testing::Test {
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_platform();
    reset_display();
    reset_window();
    reset_frame_clock();
    reset_movie();
    reset_frame_cache();
    ASSERT_TRUE(open_window());
    ASSERT_TRUE(open_display());
    alloc_frame_buffer();
    set_flip_hook(record_flip);
    shown.clear();
    pass_ms = 0;
    frame_period = 80;  // a pass budget of 68 ms
  }
  void TearDown() override {
    reset_movie();
    reset_frame_cache();
    reset_display();
    reset_memory_platform();
  }
  // Loads path under a cap and with or without the decoder thread, plays, and
  // returns the digests of the pictures shown.
  std::vector<uint64_t> play(const std::string& path, int64_t cap, bool ahead, const std::function<void()>& loops) {
    set_frame_cache_cap(cap);
    set_decode_ahead(ahead);
    EXPECT_TRUE(load_movie(path.c_str(), -1)) << movie_error();
    shown.clear();
    lateness_ms = 0;
    loops();
    std::vector<uint64_t> pictures = shown;
    free_movie();
    return pictures;
  }
};

TEST_F(FrameCacheTest, SameSequenceEveryWay) {
  const std::string path = write_clip("clip101.movie", 101, 8, 6);
  struct Case {
    const char* name;
    int64_t pass_ms;  // 204 ms against a 68 ms budget: 2 frames skipped per pass
    std::function<void()> loops;
  };
  const Case cases[] = {
      {"forward, backward, forward", 0, [] { play_forward(false); play_backward(false); play_forward(false); }},
      {"forward upright, backward transposed", 0, [] { play_forward(false); play_backward(true); }},
      {"first 39, from 86", 0, [] { play_first(39, true); play_from(86, true); }},
      {"first 38, ping-pong, fade", 0, [] { play_first(38, false); play_ping_pong(false); play_fade_out(false); }},
      {"first past the end", 0, [] { play_first(105, false); }},
      {"skipping: forward, backward", 204, [] { play_forward(true); play_backward(true); }},
      {"skipping: ping-pong, fade", 204, [] { play_ping_pong(false); play_fade_out(false); }},
  };
  struct Way {
    const char* name;
    int64_t cap;
    bool ahead;
  };
  const Way ways[] = {
      {"kept, decoded ahead", default_frame_cache_cap, true},
      {"kept only", default_frame_cache_cap, false},
      {"decoded ahead only", 0, true},
      {"cap of 10 frames, decoded ahead", 10 * small_bytes, true},
      {"cap of 1 frame", small_bytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pass_ms = c.pass_ms;
    // Every pass decodes afresh: the pictures as they always were.
    reset_frame_cache();
    const std::vector<uint64_t> reference = play(path, 0, false, c.loops);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(frame_cache_counters.own_decodes, int32_t(reference.size()));
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      reset_frame_cache();
      EXPECT_EQ(play(path, w.cap, w.ahead, c.loops), reference);
      const FrameCacheCounters& n = frame_cache_counters;
      EXPECT_LE(n.peak_kept_bytes, w.cap);
      EXPECT_EQ(n.kept_bytes, 0);  // all freed with the clip
      if (w.cap == default_frame_cache_cap) {
        // Every frame decoded at most once per load (play_first past the end
        // shows 4 records that are not frames of the clip, black each time).
        EXPECT_LE(n.own_decodes + n.ahead_decodes, 101 + 4);
      }
      // Each pass drew a kept frame, one it decoded, or the thread's.
      EXPECT_EQ(n.kept_hits + n.own_decodes + n.ahead_taken, int32_t(reference.size()));
      if (!w.ahead) {
        EXPECT_EQ(n.ahead_decodes, 0);
      }
    }
  }
}

TEST_F(FrameCacheTest, CapKeepsTheFramesNeededSoonest) {
  // Ten frames under a cap of three: going forward, the newest frames stay, which
  // are the first that the walk back shows.
  const std::string path = write_clip("clip10.movie", 10, 8, 6);
  set_frame_cache_cap(3 * small_bytes);
  set_decode_ahead(false);
  ASSERT_TRUE(load_movie(path.c_str(), -1));
  play_forward(false);
  EXPECT_EQ(frame_cache_counters.own_decodes, 10);
  EXPECT_EQ(frame_cache_counters.dropped, 7);
  EXPECT_EQ(frame_cache_counters.peak_kept_bytes, 3 * small_bytes);
  play_backward(false);
  // 9, 8 and 7 were kept; 6 down to 1 are decoded again.
  EXPECT_EQ(frame_cache_counters.kept_hits, 3);
  EXPECT_EQ(frame_cache_counters.own_decodes, 16);
  EXPECT_EQ(frame_cache_counters.peak_kept_bytes, 3 * small_bytes);
  free_movie();

  // Ping-pong over frames 39..88 under a cap of 45 frames: 39..83, on the way up,
  // come back sooner in every cycle than 88..84 at the top, which are never kept:
  // 45 decodes, then 5 in each of the six passes over the top.
  reset_frame_cache();
  shown.clear();
  const std::string longer = write_clip("clip89.movie", 89, 8, 6);
  set_frame_cache_cap(45 * small_bytes);
  set_decode_ahead(false);
  ASSERT_TRUE(load_movie(longer.c_str(), -1));
  play_ping_pong(false);
  EXPECT_EQ(shown.size(), 562u);
  EXPECT_EQ(frame_cache_counters.peak_kept_bytes, 45 * small_bytes);
  EXPECT_EQ(frame_cache_counters.dropped, 0);
  EXPECT_EQ(frame_cache_counters.own_decodes, 45 + 6 * 5);
  free_movie();
  EXPECT_EQ(frame_cache_counters.kept_bytes, 0);
}

TEST_F(FrameCacheTest, PassWaitsOnlyForTheFrameBeingDecoded) {
  // Large enough that a decode takes a while: the pass comes while it runs.
  const std::string path = write_clip("large.movie", 8, 320, 240);
  set_frame_cache_cap(0);
  ASSERT_TRUE(load_movie(path.c_str(), -1));
  DecodedFrame reference[8];
  for (int32_t n = 0; n < 8; n++) decode_frame(frame_record(n), &reference[n]);
  const LoopWalk walk = {loop_from, 0, 8, false};
  for (int32_t round = 0; round < 4; round++) {
    // The thread works on frame 2; the pass wants frame 4 (2 and 3 were skipped):
    // it decodes frame 4 itself rather than wait.
    const int32_t waits = frame_cache_counters.waits;
    decode_ahead(&walk, 2);
    DecodedFrame own;
    const DecodedFrame* got = pass_frame(&walk, 4, &own);
    EXPECT_EQ(frame_cache_counters.waits, waits);
    ASSERT_NE(got->pixels, nullptr);
    EXPECT_EQ(std::memcmp(got->pixels, reference[4].pixels, 320 * 240 * 4), 0);
    free_decoded_frame(&own);
    // The thread's frame is the one the pass wants: taken, waited for, or taken
    // back before it started, and in every case the same picture.
    decode_ahead(&walk, 5);
    got = pass_frame(&walk, 5, &own);
    ASSERT_NE(got->pixels, nullptr);
    EXPECT_EQ(std::memcmp(got->pixels, reference[5].pixels, 320 * 240 * 4), 0);
    free_decoded_frame(&own);
  }
  for (DecodedFrame& frame : reference) free_decoded_frame(&frame);
  free_movie();
}

TEST_F(FrameCacheTest, ClipFreedWhileTheDecoderWorks) {
  const std::string path = write_clip("large.movie", 4, 320, 240);
  const int32_t threads_before = thread_count();
  for (int32_t round = 0; round < 10; round++) {
    ASSERT_TRUE(load_movie(path.c_str(), -1));
    const LoopWalk walk = {loop_from, 0, 4, round % 2 == 1};
    decode_ahead(&walk, round % 4);
    // Freed at once, the frame half decoded: the thread finishes it, ends and is
    // joined before the bytes it reads go.
    free_movie();
    EXPECT_EQ(thread_count(), threads_before);
  }
  EXPECT_EQ(frame_cache_counters.threads_started, 10);
  // Asked for and never taken: each counted, none kept, nothing left.
  EXPECT_EQ(frame_cache_counters.ahead_decodes, frame_cache_counters.ahead_unused);
  EXPECT_EQ(frame_cache_counters.kept_bytes, 0);
  // The next clip plays as usual.
  ASSERT_TRUE(load_movie(path.c_str(), -1));
  play_forward(false);
  EXPECT_EQ(shown.size(), 4u);
  free_movie();
}

TEST_F(FrameCacheTest, QuitDuringAPassAndTheClipsEndJoinTheThread) {
  const std::string path = write_clip("clip10.movie", 10, 64, 48);
  const int32_t threads_before = thread_count();
  ASSERT_TRUE(load_movie(path.c_str(), -1));
  // The second pass polls the quit: the loop ends with the decoder asked for frame 2.
  queue_event(event_other);
  queue_event(event_escape);
  play_forward(false);
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_TRUE(quit_requested);
  EXPECT_EQ(frame_cache_counters.threads_started, 1);
  free_movie();
  EXPECT_EQ(thread_count(), threads_before);
  EXPECT_EQ(frame_cache_counters.kept_bytes, 0);

  // Played to its end, the clip's thread ends with it; each load starts its own.
  reset_window();
  shown.clear();
  for (int32_t load = 0; load < 3; load++) {
    ASSERT_TRUE(load_movie(path.c_str(), -1));
    play_forward(false);
    free_movie();
    EXPECT_EQ(thread_count(), threads_before);
  }
  EXPECT_EQ(shown.size(), 30u);
  EXPECT_EQ(frame_cache_counters.threads_started, 4);
}

}  // namespace
