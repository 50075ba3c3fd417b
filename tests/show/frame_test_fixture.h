// The set-up of the kept-frame tests: the in-memory display with a digest of every
// picture flipped, clips of random little pictures, and a run of loops under a
// given cap, with or without the decoder thread and shared decoding.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/frame_cache.h"
#include "show/movie.h"
#include "show/playback.h"
#include "show/show_script.h"

// One set-up for every test program that includes it (the kept-frame tests and
// the loop sequences are in one): the same fixture class in each file.
namespace frame_fixture {

// A digest of every picture flipped, and the virtual time each pass takes.
inline std::vector<uint64_t> shown;
inline int64_t pass_ms = 0;

inline uint64_t digest(const uint32_t* pixels, int64_t count) {
  uint64_t h = 1469598103934665603ull;
  for (int64_t i = 0; i < count; i++) h = (h ^ pixels[i]) * 1099511628211ull;
  return h;
}

inline void record_flip(const uint32_t* pixels, int32_t width, int32_t height, int64_t, int32_t) {
  shown.push_back(digest(pixels, int64_t(width) * height));
  advance_virtual_clock(pass_ms * virtual_frequency / 1000);
}

// 8 x 6 pictures of random colours, different in every frame, so that a frame
// shown in the wrong place or the wrong way round changes the digest.
inline const int32_t small_bytes = 8 * 6 * 4;

inline std::string write_clip(const std::string& name, int32_t count, int32_t width, int32_t height) {
  std::vector<std::vector<uint8_t>> payloads;
  for (int32_t n = 0; n < count; n++)
    payloads.push_back(encode_codestream(random_picture(width, height, 3, uint32_t(n + 1)), true));
  std::string path = test_path(name);
  write_file(path, movie_bytes(payloads));
  return path;
}

struct FrameCacheTest : testing::Test {
  void SetUp() override {
    ASSERT_TRUE(open_memory_display());
    reset_frame_cache();
    set_flip_hook(record_flip);
    shown.clear();
    pass_ms = 0;
    frame_clock.frame_period = 80;  // a pass budget of 68 ms
  }
  void TearDown() override {
    reset_movie();
    reset_frame_cache();
    reset_display();
    reset_memory_platform();
  }
  // Loads path under a cap, with or without the decoder thread and shared
  // decoding, plays, and returns the digests of the pictures shown.
  std::vector<uint64_t> play(const std::string& path, int64_t cap, bool ahead, const std::function<void()>& loops,
                             bool shared = false) {
    set_frame_cache_cap(cap);
    set_decode_ahead(ahead);
    set_shared_decoding(shared);
    EXPECT_TRUE(load_movie(path.c_str(), -1)) << movie_error();
    shown.clear();
    frame_clock.lateness_ms = 0;
    loops();
    std::vector<uint64_t> pictures = shown;
    free_movie();
    return pictures;
  }
};

}  // namespace frame_fixture

using namespace frame_fixture;
