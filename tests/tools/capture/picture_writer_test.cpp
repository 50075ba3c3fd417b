// The capture's picture writer thread: the stream it writes equals the one written
// in order on the calling thread, whatever the pace of the pictures, and a failed
// write is reported rather than lost.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/capture/capture.h"
#include "tests/show/fixtures.h"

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

TEST(PictureWriter, ConversionByBlocksAndByRows) {
  // Every 2 x 2 block converts on its own: a picture converted whole (eight columns
  // at a time where the machine can) equals the same picture cut into strips two
  // pixels wide, each converted one block at a time. Random words with the top
  // byte set too, and the channel extremes, over a width that leaves a remainder.
  const int32_t width = 38, height = 6;
  std::vector<uint32_t> pixels(size_t(width * height));
  uint32_t seed = 12345;
  for (uint32_t& p : pixels) p = seed = seed * 1664525u + 1013904223u;
  const uint32_t extremes[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF};
  for (int32_t i = 0; i < 8; i++) pixels[size_t(i)] = pixels[size_t(width + i)] = extremes[i];
  for (int32_t i = 0; i < 8; i++) pixels[size_t(2 * width + i)] = pixels[size_t(3 * width + 7 - i)] = extremes[i];
  std::vector<uint8_t> whole(size_t(width * height * 3 / 2));
  rgb_to_yuv420(pixels.data(), width, height, whole.data());

  std::vector<uint8_t> strips(whole.size());
  const int32_t chroma = (width / 2) * (height / 2);
  for (int32_t x = 0; x < width; x += 2) {
    uint32_t strip[2 * height];
    for (int32_t y = 0; y < height; y++)
      for (int32_t i = 0; i < 2; i++) strip[y * 2 + i] = pixels[size_t(y * width + x + i)];
    uint8_t out[2 * height * 3 / 2];
    rgb_to_yuv420(strip, 2, height, out);
    for (int32_t y = 0; y < height; y++)
      for (int32_t i = 0; i < 2; i++) strips[size_t(y * width + x + i)] = out[y * 2 + i];
    for (int32_t y = 0; y < height / 2; y++) {
      strips[size_t(width * height + y * (width / 2) + x / 2)] = out[2 * height + y];
      strips[size_t(width * height + chroma + y * (width / 2) + x / 2)] = out[2 * height + height / 2 + y];
    }
  }
  EXPECT_EQ(whole, strips);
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
