// Kept frames and the decoder thread: the same pictures with the thread at work,
// the cap holds on a clip larger than it, and the thread is waited for only on the
// frame it is decoding and joined whenever the clip goes.
#include <unistd.h>

#include <filesystem>

#include "frame_test_fixture.h"

namespace {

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

// Threads of this process once they have come down to want, or, when they do not
// within about 10 s, as many as there are then. A joined thread is still counted
// for a moment after the join returns: it wakes its joiner on its way out, and the
// system counts it out only once it is reaped, which a busy machine can put off.
int32_t threads_down_to(int32_t want) {
  int32_t threads = thread_count();
  for (int32_t tries = 0; threads > want && tries < 10000; tries++) {
    usleep(1000);
    threads = thread_count();
  }
  return threads;
}

// Threads of this process with no decoder thread, once any helper thread the
// runtime starts with the first thread (ThreadSanitizer has one) is running: one
// decoder thread is started and joined first.
int32_t threads_without_decoder(const std::string& path) {
  EXPECT_TRUE(load_movie(path.c_str(), -1));
  const LoopWalk walk = {from_loop(0, false), 1};
  decode_ahead(&walk, 0);
  // The decoder thread runs until the clip is freed.
  const int32_t with_decoder = thread_count();
  free_movie();
  return threads_down_to(with_decoder - 1);
}

TEST_F(FrameCacheTest, SameSequenceWithTheThread) {
  // The whole table of loops and ways is in tests/show/frame_sequence_test.cpp;
  // these cases, short enough for ThreadSanitizer, put the thread through skips,
  // a change of orientation and a cap that lets frames go.
  const std::string path = write_clip("clip101.movie", 101, 8, 6);
  struct Case {
    const char* name;
    int64_t pass_ms;
    std::function<void()> loops;
  };
  const Case cases[] = {
      {"forward upright, backward transposed", 0, [] { play_forward(false); play_backward(true); }},
      {"skipping: first 38, ping-pong, fade", 204, [] { play_first(38, false); play_ping_pong(39, 88, 45, 562, false); play_fade_out(85, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pass_ms = c.pass_ms;
    reset_frame_cache();
    const std::vector<uint64_t> reference = play(path, 0, false, c.loops);
    for (int64_t cap : {default_frame_cache_cap, int64_t(10 * small_bytes)}) {
      for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared decoding" : "decoded ahead");
        reset_frame_cache();
        EXPECT_EQ(play(path, cap, true, c.loops, shared), reference);
        EXPECT_LE(frame_cache.counters.peak_kept_bytes, cap);
        // Whether the thread gets to decode a frame this small before the pass
        // takes its job back is the scheduler's affair on a busy machine; that it
        // ran is not.
        EXPECT_GT(frame_cache.counters.threads_started, 0);
        EXPECT_EQ(frame_cache.counters.kept_hits + frame_cache.counters.own_decodes + frame_cache.counters.ahead_taken,
                  int32_t(reference.size()));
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
  EXPECT_EQ(frame_cache.counters.own_decodes, 10);
  EXPECT_EQ(frame_cache.counters.dropped, 7);
  EXPECT_EQ(frame_cache.counters.peak_kept_bytes, 3 * small_bytes);
  play_backward(false);
  // 9, 8 and 7 were kept; 6 down to 1 are decoded again.
  EXPECT_EQ(frame_cache.counters.kept_hits, 3);
  EXPECT_EQ(frame_cache.counters.own_decodes, 16);
  EXPECT_EQ(frame_cache.counters.peak_kept_bytes, 3 * small_bytes);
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
  play_ping_pong(39, 88, 45, 562, false);
  EXPECT_EQ(shown.size(), 562u);
  EXPECT_EQ(frame_cache.counters.peak_kept_bytes, 45 * small_bytes);
  EXPECT_EQ(frame_cache.counters.dropped, 0);
  EXPECT_EQ(frame_cache.counters.own_decodes, 45 + 6 * 5);
  free_movie();
  EXPECT_EQ(frame_cache.counters.kept_bytes, 0);
}

TEST_F(FrameCacheTest, PassWaitsOnlyForTheFrameBeingDecoded) {
  // Large enough that a decode takes a while: the pass comes while it runs.
  const std::string path = write_clip("large.movie", 8, 320, 240);
  set_frame_cache_cap(0);
  ASSERT_TRUE(load_movie(path.c_str(), -1));
  DecodedFrame reference[8];
  for (int32_t n = 0; n < 8; n++) decode_frame(frame_record(n), &reference[n]);
  const LoopWalk walk = {from_loop(0, false), 8};
  for (int32_t round = 0; round < 4; round++) {
    // The thread works on frame 2; the pass wants frame 4 (2 and 3 were skipped):
    // it decodes frame 4 itself rather than wait.
    const int32_t waits = frame_cache.counters.waits;
    decode_ahead(&walk, 2);
    DecodedFrame own;
    const DecodedFrame* got = pass_frame(&walk, 4, &own);
    EXPECT_EQ(frame_cache.counters.waits, waits);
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

TEST_F(FrameCacheTest, SharedDecodingDecodesEachFrameOnce) {
  // Frames large enough that the pass often finds the thread decoding its frame and
  // decodes a later one meanwhile: the same pictures, each frame decoded once, and
  // every frame the pass decoded for later was kept and shown from the cache.
  const std::string path = write_clip("large.movie", 12, 320, 240);
  auto loops = [] { play_forward(false); play_backward(false); };
  const std::vector<uint64_t> reference = play(path, 0, false, loops);
  for (int32_t round = 0; round < 3; round++) {
    reset_frame_cache();
    EXPECT_EQ(play(path, default_frame_cache_cap, true, loops, true), reference);
    const FrameCacheCounters& n = frame_cache.counters;
    EXPECT_EQ(n.own_decodes + n.ahead_decodes + n.spare_decodes, 12);
    EXPECT_EQ(n.ahead_unused, 0);
    EXPECT_EQ(n.kept_hits + n.own_decodes + n.ahead_taken, int32_t(reference.size()));
    EXPECT_GE(n.kept_hits, 11 + n.spare_decodes);  // the walk back shows 11 kept frames
    EXPECT_EQ(n.kept_bytes, 0);
  }
}

TEST_F(FrameCacheTest, ClipFreedWhileTheDecoderWorks) {
  const std::string path = write_clip("large.movie", 4, 320, 240);
  const int32_t threads_before = threads_without_decoder(path);
  const int32_t started_before = frame_cache.counters.threads_started;
  for (int32_t round = 0; round < 10; round++) {
    ASSERT_TRUE(load_movie(path.c_str(), -1));
    const LoopWalk walk = {from_loop(0, round % 2 == 1), 4};
    decode_ahead(&walk, round % 4);
    // Freed at once, the frame half decoded: the thread finishes it, ends and is
    // joined before the bytes it reads go.
    free_movie();
    EXPECT_EQ(threads_down_to(threads_before), threads_before);
  }
  EXPECT_EQ(frame_cache.counters.threads_started - started_before, 10);
  // Asked for and never taken: each counted, none kept, nothing left.
  EXPECT_EQ(frame_cache.counters.ahead_decodes, frame_cache.counters.ahead_unused);
  EXPECT_EQ(frame_cache.counters.kept_bytes, 0);
  // The next clip plays as usual.
  ASSERT_TRUE(load_movie(path.c_str(), -1));
  play_forward(false);
  EXPECT_EQ(shown.size(), 4u);
  free_movie();
}

TEST_F(FrameCacheTest, QuitDuringAPassAndTheClipsEndJoinTheThread) {
  const std::string path = write_clip("clip10.movie", 10, 64, 48);
  const int32_t threads_before = threads_without_decoder(path);
  reset_frame_cache();
  ASSERT_TRUE(load_movie(path.c_str(), -1));
  // The first pass's poll takes the quit behind the other event: the loop ends
  // with the decoder asked for frame 1.
  queue_event(event_other);
  queue_event(event_escape);
  play_forward(false);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_TRUE(show_window.quit_requested);
  EXPECT_EQ(frame_cache.counters.threads_started, 1);
  free_movie();
  EXPECT_EQ(threads_down_to(threads_before), threads_before);
  EXPECT_EQ(frame_cache.counters.kept_bytes, 0);

  // Played to its end, the clip's thread ends with it; each load starts its own.
  reset_window();
  shown.clear();
  for (int32_t load = 0; load < 3; load++) {
    ASSERT_TRUE(load_movie(path.c_str(), -1));
    play_forward(false);
    free_movie();
    EXPECT_EQ(threads_down_to(threads_before), threads_before);
  }
  EXPECT_EQ(shown.size(), 30u);
  EXPECT_EQ(frame_cache.counters.threads_started, 4);
}

// The clips a show plays in turn, each loop told which loop comes next, as the
// show script does; returns the digests of the pictures shown. With quit_at, an
// Escape comes in that pass (counted from 1 over all clips) and nothing more is
// loaded.
struct Turn {
  std::string path;  // empty: the clip of the turn before stays
  Loop loop;
};
std::vector<uint64_t> play_turns(const std::vector<Turn>& turns, bool announce, int32_t quit_at = 0) {
  shown.clear();
  static int32_t escape_at;
  escape_at = quit_at;
  set_flip_hook([](const uint32_t* pixels, int32_t width, int32_t height, int64_t at, int32_t flips) {
    record_flip(pixels, width, height, at, flips);
    // Comes during the pass's wait: the loop ends with this pass.
    if (int32_t(shown.size()) == escape_at) queue_event(event_escape);
  });
  for (size_t i = 0; i < turns.size() && !show_window.quit_requested; i++) {
    const Turn& turn = turns[i];
    if (!turn.path.empty()) {
      free_movie();
      EXPECT_TRUE(load_movie(turn.path.c_str(), -1)) << movie_error();
    }
    if (announce && i + 1 < turns.size()) {
      const Turn& next = turns[i + 1];
      const NextLoop loop = {next.path.empty() ? nullptr : next.path.c_str(), next.loop};
      set_next_loop(&loop);
    } else {
      set_next_loop(nullptr);
    }
    play_loop(&turn.loop);
  }
  free_movie();
  drop_next_clip_frame();
  set_next_loop(nullptr);
  set_flip_hook(record_flip);
  return shown;
}

TEST_F(FrameCacheTest, NextLoopsFirstFrameIsDecodedAheadAndShown) {
  const std::string a = write_clip("a.movie", 12, 64, 48);
  const std::string b = write_clip("b.movie", 12, 48, 64);
  // b upright, a sideways and again upright in two loops (the second's first frame
  // not shown by the first), b once more from its frame 5.
  const std::vector<Turn> turns = {
      {b, from_loop(0, false)}, {a, first_loop(4, true)}, {"", from_loop(8, true)},
      {a, from_loop(0, false)}, {b, from_loop(5, true)},
  };
  for (int64_t cap : {default_frame_cache_cap, int64_t(0)}) {
    SCOPED_TRACE(cap == 0 ? "nothing kept" : "kept");
    reset_frame_cache();
    set_frame_cache_cap(cap);
    const std::vector<uint64_t> reference = play_turns(turns, false);
    EXPECT_EQ(frame_cache.counters.next_clip_decodes, 0);
    ASSERT_EQ(reference.size(), 12u + 4 + 4 + 12 + 7);

    reset_frame_cache();
    set_frame_cache_cap(cap);
    EXPECT_EQ(play_turns(turns, true), reference);
    const FrameCacheCounters& n = frame_cache.counters;
    // Each clip after the first found its first picture decoded from its file at
    // the end of the clip before (read from the file, the frame 5 of the last one
    // too); the loop from 8 over the clip in hand was asked for as well.
    EXPECT_EQ(n.next_clip_decodes, 3);
    EXPECT_EQ(n.next_clip_taken, 3);
    EXPECT_EQ(n.next_clip_unused, 0);
    EXPECT_EQ(n.next_loop_decodes, 1);
    EXPECT_EQ(n.kept_hits + n.own_decodes + n.ahead_taken, int32_t(reference.size()));
    EXPECT_LE(n.peak_kept_bytes, cap);
    EXPECT_EQ(n.kept_bytes, 0);
  }
}

TEST_F(FrameCacheTest, NextClipPictureOfOtherBytesIsLetGo) {
  // The file named next is rewritten with other pictures before its load: the
  // picture decoded ahead is not shown, the new file's own frame 0 is.
  const std::string a = write_clip("a.movie", 6, 64, 48);
  const std::string b = write_clip("b.movie", 6, 64, 48);
  const std::vector<Turn> turns = {{a, from_loop(0, false)}, {b, from_loop(0, false)}};
  const std::vector<uint64_t> before = play_turns(turns, false);
  write_clip("b.movie", 6, 48, 64);
  const std::vector<uint64_t> reference = play_turns(turns, false);
  ASSERT_NE(reference, before);
  reset_frame_cache();
  write_clip("b.movie", 6, 64, 48);
  ASSERT_TRUE(load_movie(a.c_str(), -1));
  const NextLoop next = {b.c_str(), from_loop(0, false)};
  set_next_loop(&next);
  play_forward(false);
  free_movie();
  EXPECT_EQ(frame_cache.counters.next_clip_decodes, 1);
  write_clip("b.movie", 6, 48, 64);
  shown.clear();
  set_next_loop(nullptr);
  ASSERT_TRUE(load_movie(b.c_str(), -1));
  play_forward(false);
  free_movie();
  EXPECT_EQ(shown, std::vector<uint64_t>(reference.begin() + 6, reference.end()));
  EXPECT_EQ(frame_cache.counters.next_clip_taken, 0);
  EXPECT_EQ(frame_cache.counters.next_clip_unused, 1);

  // A next file that is missing or holds no such frame: nothing is held.
  for (const NextLoop& gone : {NextLoop{"no-such.movie", from_loop(0, false)}, NextLoop{b.c_str(), from_loop(50, false)}}) {
    reset_frame_cache();
    ASSERT_TRUE(load_movie(a.c_str(), -1));
    set_next_loop(&gone);
    play_forward(false);
    free_movie();
    EXPECT_EQ(frame_cache.counters.next_clip_decodes, 1);
    EXPECT_EQ(frame_cache.counters.next_clip_unused, 1);
  }
}

TEST_F(FrameCacheTest, QuitInTheLastPassFreesTheNextClipsPicture) {
  const std::string a = write_clip("a.movie", 10, 64, 48);
  const std::string b = write_clip("b.movie", 10, 64, 48);
  const int32_t threads_before = threads_without_decoder(a);
  reset_frame_cache();
  // The Escape comes in a's last pass, after the thread was asked for b's frame 0:
  // b is never loaded, the picture is let go and the thread is gone.
  play_turns({{a, from_loop(0, false)}, {b, from_loop(0, false)}}, true, 10);
  EXPECT_TRUE(show_window.quit_requested);
  EXPECT_EQ(shown.size(), 10u);
  EXPECT_EQ(frame_cache.counters.next_clip_decodes, 1);
  EXPECT_EQ(frame_cache.counters.next_clip_unused, 1);
  EXPECT_EQ(frame_cache.counters.kept_bytes, 0);
  EXPECT_EQ(threads_down_to(threads_before), threads_before);
}

// A clip loaded again after another: its pictures are held from its first load
// and taken back by the next, which decodes none of them (within the held cap);
// what is shown is what fresh decodes show, turned the other way round too, and a
// file rewritten in between gets none of the pictures of its old bytes.
TEST_F(FrameCacheTest, ClipLoadedAgainTakesBackItsPictures) {
  // b's pictures are not a's (the same seeds at another size).
  const std::string a = write_clip("a.movie", 10, 64, 48);
  const std::string b = write_clip("b.movie", 10, 48, 64);
  const int64_t a_bytes = int64_t(std::filesystem::file_size(a));
  const int64_t picture = 64 * 48 * 4;
  struct Case {
    const char* name;
    bool hold;
    bool ahead;
    int64_t held_cap;
    bool rewrite;          // a is written anew, with other pictures, before its second load
    int32_t held_taken;
  };
  const Case cases[] = {
      {"held", true, false, default_held_frames_cap, false, 10},
      {"held, with the decoder thread", true, true, default_held_frames_cap, false, 10},
      {"room for four pictures", true, false, a_bytes + 4 * picture, false, 4},
      {"no room", true, false, 0, false, 0},
      {"not said to come back", false, false, default_held_frames_cap, false, 0},
      {"rewritten in between", true, true, default_held_frames_cap, true, 0},
  };
  auto a_b_a = [&](const Case& c) {
    shown.clear();
    EXPECT_TRUE(load_movie(a.c_str(), -1));
    play_forward(false);
    if (c.hold) hold_clip_frames(a.c_str());
    free_movie();
    EXPECT_TRUE(load_movie(b.c_str(), -1));
    play_backward(true);
    free_movie();
    if (c.rewrite) write_clip("a.movie", 10, 48, 64);
    EXPECT_TRUE(load_movie(a.c_str(), -1));
    play_forward(true);
    free_movie();
    if (c.rewrite) write_clip("a.movie", 10, 64, 48);
    return shown;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh decodes in every pass.
    reset_frame_cache();
    set_frame_cache_cap(0);
    set_held_frames_cap(0);
    set_decode_ahead(false);
    const std::vector<uint64_t> reference = a_b_a(c);
    ASSERT_EQ(reference.size(), 10u + 9 + 10);

    reset_frame_cache();
    set_held_frames_cap(c.held_cap);
    set_decode_ahead(c.ahead);
    EXPECT_EQ(a_b_a(c), reference);
    // A held clip whose bytes no load matched waits for the run's end.
    drop_held_frames();
    const FrameCacheCounters& n = frame_cache.counters;
    EXPECT_EQ(n.held_taken, c.held_taken);
    // 10 frames of a, 9 of b (backward), and those of a's second load not held.
    EXPECT_EQ(n.own_decodes + n.ahead_decodes, 10 + 9 + 10 - c.held_taken);
    EXPECT_EQ(n.held_unused, c.rewrite ? 10 : 0);
    EXPECT_LE(n.peak_held_bytes, c.held_cap);
    EXPECT_EQ(n.held_bytes, 0);
    EXPECT_TRUE(frame_cache.held.empty());
  }
}

}  // namespace
