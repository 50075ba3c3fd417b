// Every loop kind, with skips and changes of orientation, shows the same pictures
// with its frames kept (under a cap or not), decoded ahead and decoded by the pass
// and the thread together as when each pass decodes its frame afresh.
#include "frame_test_fixture.h"

namespace {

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
      {"first 38, ping-pong, fade", 0, [] { play_first(38, false); play_ping_pong(39, 88, 45, 562, false); play_fade_out(85, false); }},
      {"first past the end", 0, [] { play_first(105, false); }},
      {"skipping: forward, backward", 204, [] { play_forward(true); play_backward(true); }},
      {"skipping: ping-pong, fade", 204, [] { play_ping_pong(39, 88, 45, 562, false); play_fade_out(85, false); }},
  };
  struct Way {
    const char* name;
    int64_t cap;
    bool ahead;
    bool shared;
  };
  const Way ways[] = {
      {"kept, decoded ahead", default_frame_cache_cap, true, false},
      {"decoded ahead only", 0, true, false},
      {"cap of 10 frames, decoded ahead", 10 * small_bytes, true, false},
      {"cap of 1 frame", small_bytes, false, false},
      {"kept, shared decoding", default_frame_cache_cap, true, true},
      {"cap of 10 frames, shared decoding", 10 * small_bytes, true, true},
      {"cap of 1 frame, shared decoding", small_bytes, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pass_ms = c.pass_ms;
    // Every pass decodes afresh: the pictures as they always were.
    reset_frame_cache();
    const std::vector<uint64_t> reference = play(path, 0, false, c.loops);
    ASSERT_FALSE(reference.empty());
    EXPECT_EQ(frame_cache.counters.own_decodes, int32_t(reference.size()));
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      reset_frame_cache();
      EXPECT_EQ(play(path, w.cap, w.ahead, c.loops, w.shared), reference);
      const FrameCacheCounters& n = frame_cache.counters;
      EXPECT_LE(n.peak_kept_bytes, w.cap);
      EXPECT_EQ(n.kept_bytes, 0);  // all freed with the clip
      if (w.cap == default_frame_cache_cap) {
        // Every frame decoded at most once per load (play_first past the end
        // shows 4 records that are not frames of the clip, black each time).
        EXPECT_LE(n.own_decodes + n.ahead_decodes + n.spare_decodes, 101 + 4);
      }
      if (!w.shared) {
        EXPECT_EQ(n.spare_decodes, 0);
      }
      // Each pass drew a kept frame, one it decoded, or the thread's.
      EXPECT_EQ(n.kept_hits + n.own_decodes + n.ahead_taken, int32_t(reference.size()));
      if (!w.ahead) {
        EXPECT_EQ(n.ahead_decodes, 0);
      }
    }
  }
}

}  // namespace
