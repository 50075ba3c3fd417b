// The capture's picture writer thread: the stream it writes equals the one written
// in order on the calling thread, whatever the pace of the pictures, and a failed
// write is reported rather than lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "capture.h"
#include "fixtures.h"

namespace {

const int64_t words = int64_t(capture_width) * capture_height;

// Picture n: a pattern of its own in every pixel.
std::vector<uint32_t> picture(int32_t n) {
  std::vector<uint32_t> pixels(static_cast<size_t>(words));
  for (int64_t i = 0; i < words; i++) pixels[size_t(i)] = uint32_t(i * 2654435761u + uint32_t(n) * 40503u) & 0xFFFFFF;
  return pixels;
}

std::vector<uint8_t> contents(FILE* file) {
  std::fflush(file);
  std::fseek(file, 0, SEEK_END);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  return bytes;
}

TEST(PictureWriter, SameStreamAsWrittenInOrder) {
  // Flip times in ms at 30 frames per second: some flips within one frame, some
  // several frames apart, one of another size (-1: the picture stays).
  struct Flip {
    int64_t ms;
    int32_t picture;
  };
  const std::vector<Flip> flips = {{0, 0},   {10, 1},  {20, 2},   {140, -1}, {141, 3}, {400, 4},
                                   {401, 5}, {402, 6}, {700, 7},  {701, 8},  {702, 9}, {703, 10},
                                   {704, 11}, {705, 12}, {900, 13}, {1000, -1}, {1200, 14}};
  const int64_t end_ms = 1500, frequency = 1000;
  const int32_t fps = 30;

  // The reference: due frames written, then the new picture converted, in turn.
  FILE* expected = std::tmpfile();
  ASSERT_NE(expected, nullptr);
  std::vector<uint8_t> yuv(static_cast<size_t>(yuv_frame_bytes));
  rgb_to_yuv420(std::vector<uint32_t>(size_t(words), 0).data(), capture_width, capture_height, yuv.data());
  int64_t next = 0;
  auto write_before = [&](int64_t t) {
    for (; next * frequency / fps < t; next++) ASSERT_TRUE(write_y4m_frame(expected, yuv.data()));
  };
  for (const Flip& f : flips) {
    write_before(f.ms);
    if (f.picture >= 0) rgb_to_yuv420(picture(f.picture).data(), capture_width, capture_height, yuv.data());
  }
  write_before(end_ms);

  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(start_picture_writer(out, fps, frequency));
  for (const Flip& f : flips)
    ASSERT_TRUE(queue_picture(f.picture >= 0 ? picture(f.picture).data() : nullptr, f.ms));
  ASSERT_TRUE(finish_picture_writer(end_ms));
  EXPECT_EQ(pictures_written(), next);
  EXPECT_EQ(contents(out), contents(expected));
  std::fclose(out);
  std::fclose(expected);
}

TEST(PictureWriter, FailedWriteIsReported) {
  // A stream open for reading only: every write fails.
  const std::string path = test_path("read_only.y4m");
  write_file(path, {1, 2, 3});
  FILE* out = std::fopen(path.c_str(), "rb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(start_picture_writer(out, 60, 1000));
  bool refused = false;
  const std::vector<uint32_t> pixels = picture(1);
  for (int32_t n = 0; n < 100 && !refused; n++) refused = !queue_picture(pixels.data(), int64_t(n) * 100);
  EXPECT_FALSE(finish_picture_writer(10000));
  EXPECT_EQ(pictures_written(), 0);
  std::fclose(out);
}

}  // namespace
