// Real modules nobody here wrote (Debian's bomberclone-data and
// circuslinux-data, fetched by the music tests' fixture), played by our block
// renderer and by libopenmpt: one pass's length, loudness, and mutated copies.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "music/player.h"
#include "music/song.h"
#include "tests/music/real_modules.h"
#include "tests/music/song_checks.h"

namespace {

using Bytes = std::vector<char>;

Bytes read_whole(const std::string& path) {
  Bytes bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  return bytes;
}

struct PeerModule {
  openmpt_module* module = nullptr;
  explicit PeerModule(const Bytes& bytes) {
    module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
  }
  ~PeerModule() {
    if (module) openmpt_module_destroy(module);
  }
};

struct Loudness {
  double rms_db = -200.0;
  double clipped = 0.0;  // share of values at full scale
};

Loudness measure(const std::vector<int16_t>& values) {
  double sum = 0.0;
  size_t clipped = 0;
  for (int16_t v : values) {
    sum += static_cast<double>(v) * v;
    clipped += v >= 32767 || v <= -32767;
  }
  Loudness out;
  if (!values.empty() && sum > 0.0) out.rms_db = 10.0 * std::log10(sum / values.size() / (32768.0 * 32768.0));
  out.clipped = values.empty() ? 0.0 : static_cast<double>(clipped) / values.size();
  return out;
}

// Our output for the first `frames` frames of the current Song, as the show starts it.
std::vector<int16_t> render_ours(int64_t frames) {
  reset_player();
  set_fade_mode(4);
  prepare_music();
  std::vector<int16_t> out;
  while (static_cast<int64_t>(out.size()) < 2 * frames) {
    const int16_t* block = render_block(mix_block_frames);
    out.insert(out.end(), block, block + 2 * mix_block_frames);
  }
  out.resize(2 * frames);
  release_music_buffers();
  return out;
}

std::vector<int16_t> render_peer(const Bytes& bytes, int64_t frames) {
  PeerModule peer(bytes);
  std::vector<int16_t> out(2 * frames);
  int64_t done = 0;
  while (peer.module && done < frames) {
    size_t want = static_cast<size_t>(std::min<int64_t>(4096, frames - done));
    size_t got = openmpt_module_read_interleaved_stereo(peer.module, output_rate, want, out.data() + 2 * done);
    if (got == 0) break;
    done += static_cast<int64_t>(got);
  }
  out.resize(2 * done);
  return out;
}

struct RenderRealFiles : testing::Test {
  std::vector<std::string> files;
  void SetUp() override {
    free_song_list();
    files = real_modules();
    if (files.size() < 11) {
      if (offline_tests()) GTEST_SKIP() << "real modules not fetched (offline run)";
      FAIL() << "real modules not fetched: the set-up's scripts/fetch-testdata failed";
    }
  }
  void TearDown() override { free_song_list(); }
  bool load(const std::string& path) {
    free_song_list();
    return load_song(path.c_str()) >= 0;
  }
};

TEST_F(RenderRealFiles, PassLengthAgreesWithPeer) {
  // Every file here uses only what this engine implements.
  for (const std::string& path : files) {
    ASSERT_TRUE(load(path)) << song_error();
    double ours = static_cast<double>(measure_song_pass()) / output_rate;
    PeerModule peer(read_whole(path));
    ASSERT_NE(peer.module, nullptr) << path;
    double theirs = openmpt_module_get_duration_seconds(peer.module);
    EXPECT_NEAR(ours, theirs, theirs * 0.01) << path;
  }
}

// The pass length comes from a walk of rows and ticks without their sound; on
// files nobody here wrote it ends where the replay with its sound ends.
TEST_F(RenderRealFiles, PassWalkEndsWhereTheReplayEnds) {
  for (const std::string& path : files) {
    ASSERT_TRUE(load(path)) << song_error();
    reset_player();
    set_fade_mode(4);
    prepare_music();
    PassEnd replayed = replayed_pass(max_pass_frames);
    reset_player();
    set_fade_mode(4);
    prepare_music();
    EXPECT_EQ(walked_pass(max_pass_frames), replayed) << path;
    release_music_buffers();
  }
}

TEST_F(RenderRealFiles, LoudnessNearPeer) {
  const int64_t frames = output_rate * 40;
  for (const std::string& path : files) {
    ASSERT_TRUE(load(path)) << song_error();
    const bool is_xm = song_list.current->is_xm != 0;
    Loudness ours = measure(render_ours(frames));
    Loudness theirs = measure(render_peer(read_whole(path), frames));
    // MOD voices play at the peer's level (centred here, panned there). An XM
    // voice at full volume is full scale here, where the peer leaves headroom
    // per channel: our XM mixes come out 6 to 17 dB louder (more with more
    // channels) and clip now and then, never for long.
    EXPECT_GT(ours.rms_db, -35.0) << path;
    if (is_xm) {
      EXPECT_GT(ours.rms_db, theirs.rms_db - 3.0) << path;
      EXPECT_LT(ours.rms_db, theirs.rms_db + 20.0) << path;
      EXPECT_LT(ours.clipped, 0.02) << path;
    } else {
      EXPECT_NEAR(ours.rms_db, theirs.rms_db, 3.0) << path;
      EXPECT_EQ(ours.clipped, 0.0) << path;
    }
  }
}

TEST_F(RenderRealFiles, MutatedCopiesRenderSafely) {
  std::mt19937 random(1234);
  // In the build tree, one per build, and removed on every way out of the test.
  const std::filesystem::path copy = std::string(QV_TESTDATA_DIR) + "/replay_peer_mutant.bin";
  struct RemovedAtTheEnd {
    std::filesystem::path path;
    ~RemovedAtTheEnd() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } removed{copy};
  for (const std::string& path : files) {
    const Bytes original = read_whole(path);
    for (int32_t round = 0; round < 8; ++round) {
      Bytes bytes = original;
      for (int32_t i = 0; i < 40; ++i) bytes[random() % bytes.size()] = static_cast<char>(random());
      FILE* f = std::fopen(copy.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      if (!load(copy.string())) continue;
      // Whatever the file says, a few seconds render inside the buffers.
      // No value is ever -32768: the mix-down's clamp is symmetric.
      std::vector<int16_t> out = render_ours(output_rate * 3);
      EXPECT_EQ(std::count(out.begin(), out.end(), int16_t{-32768}), 0) << path << " round " << round;
    }
  }
}

}  // namespace
