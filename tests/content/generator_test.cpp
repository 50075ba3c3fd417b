// The committed data is what the generator makes: the module byte for byte,
// and the first and last frame of every clip painted and encoded again (with
// the same OpenJPEG version). A generator change without regenerated data, or
// regenerated data without updated sizes, fails here or in the data tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/showdata/clips.h"
#include "tools/showdata/music.h"
#include "music/xm_writer.h"

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

uint32_t u32le(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(Generator, MusicIsWhatTheGeneratorWrites) {
  std::vector<uint8_t> made = write_xm(compose_music());
  std::vector<uint8_t> shipped = read_all("data/music.zik");
  EXPECT_EQ(made.size(), shipped.size());
  EXPECT_TRUE(made == shipped);
}

TEST(Generator, FramesAreWhatTheGeneratorPaints) {
  for (int32_t job = 0; job < clip_job_count; ++job) {
    const ClipJob& plan = clip_jobs[job];
    std::vector<uint8_t> shipped = read_all(std::string("data/") + plan.name);
    ASSERT_GE(shipped.size(), 13u) << plan.name;
    // Walk to the first and the last record.
    std::vector<std::vector<uint8_t>> payloads;
    size_t at = 9;
    for (int32_t i = 0; i < plan.frame_count && at + 4 <= shipped.size(); ++i) {
      size_t length = u32le(shipped, at);
      if (at + 4 + length > shipped.size()) break;
      if (i == 0 || i == plan.frame_count - 1)
        payloads.emplace_back(shipped.begin() + at + 4, shipped.begin() + at + 4 + length);
      at += 4 + length;
    }
    ASSERT_EQ(payloads.size(), 2u) << plan.name;
    EXPECT_TRUE(make_clip_frame(job, 0) == payloads[0]) << plan.name << " frame 0";
    EXPECT_TRUE(make_clip_frame(job, plan.frame_count - 1) == payloads[1]) << plan.name << " last frame";
  }
}

}  // namespace
