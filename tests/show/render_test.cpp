// Renderer tests: the fast renderer against a literal reference of the stretch
// arithmetic through the ProductTable, and the documented pictures (identity, 2 x 2 stretch, bands, dimming).
#include <gtest/gtest.h>

#include <random>

#include "fixtures.h"
#include "shell/display.h"
#include "show/movie.h"
#include "show/render.h"

namespace {

const int32_t screen_words = 640 * 480;

// The ProductTable: 256 rows r of 256 columns k, entry r x 256 + k is (k x r) >> 8,
// filled by running sums as the table is defined.
const std::vector<int32_t>& product_table() {
  static const std::vector<int32_t> table = [] {
    std::vector<int32_t> t(65536);
    for (int32_t r = 0; r < 256; r++) {
      int32_t sum = 0;
      for (int32_t k = 0; k < 256; k++, sum += r) t[size_t(r * 256 + k)] = sum >> 8;
    }
    return t;
  }();
  return table;
}

// p moved towards q by (|q - p| x f) >> 8 through the ProductTable; p, q 0..255, f 0..254.
int32_t table_lerp(int32_t p, int32_t q, int32_t f) {
  if (q >= p) return p + product_table()[size_t(f * 256 + (q - p))];
  return p - product_table()[size_t(f * 256 + (p - q))];
}

// The stretch as written out step by step: table lerps, neighbours read unclamped from
// the next pixels in memory (the caller pads the picture), positions accumulated.
std::vector<uint32_t> reference_render(const std::vector<uint8_t>& pixels, int32_t w, int32_t h, int32_t b) {
  std::vector<uint32_t> out(screen_words, 0);
  const float stepx = float(w - 1) * 0.0015649452f;
  const float stepy = float(h - 1) * 0.0020876827f;
  double sy = 0;
  for (int32_t i = 0; i < 480; i++) {
    int32_t iy = int32_t(sy);
    int32_t fy = int32_t((sy - iy) * 255);
    if (i >= 40 && i <= 440) {
      double sx = 0;
      for (int32_t c = 0; c < 640; c++) {
        int32_t ix = int32_t(sx);
        int32_t fx = int32_t((sx - ix) * 255);
        size_t tl = size_t(iy * w + ix) * 4, tr = tl + 4, bl = tl + size_t(w) * 4, br = bl + 4;
        uint32_t word = 0;
        for (int32_t k = 0; k < 3; k++) {
          int32_t left = table_lerp(pixels[tl + k], pixels[bl + k], fy);
          int32_t right = table_lerp(pixels[tr + k], pixels[br + k], fy);
          int32_t value = table_lerp(left, right, fx);
          word |= uint32_t((value * b) >> 8) << (16 - 8 * k);
        }
        out[size_t(i * 640 + c)] = word;
        sx += stepx;
      }
    }
    sy += stepy;
  }
  return out;
}

struct RenderTest : testing::Test {
  std::vector<uint32_t> screen = std::vector<uint32_t>(screen_words, 0xDEADBEEF);
  void SetUp() override {
    reset_movie();
    display.frame_buffer = screen.data();
  }
  void TearDown() override {
    display.frame_buffer = nullptr;
    reset_movie();
  }
  // Draws w x h pixels held in bytes (4 per pixel, possibly padded after the picture).
  void draw(std::vector<uint8_t>& bytes, int32_t w, int32_t h, int32_t brightness) {
    DecodedFrame frame = {bytes.data(), w, h, 0, 0};
    draw_frame(&frame, brightness);
  }
};

std::vector<uint8_t> random_bytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

TEST_F(RenderTest, TableLerp) {
  struct Case {
    int32_t p, q, f, value;
  };
  // p moves towards q by (|q - p| x f) >> 8, truncated towards p.
  const Case cases[] = {{10, 200, 128, 105}, {200, 10, 128, 105}, {0, 255, 254, 253}, {255, 0, 254, 2},
                        {77, 77, 200, 77},   {0, 255, 0, 0},      {1, 0, 254, 1},     {0, 1, 254, 0}};
  for (const Case& c : cases) EXPECT_EQ(table_lerp(c.p, c.q, c.f), c.value) << c.p << " " << c.q << " " << c.f;
  for (int32_t r = 0; r < 256; r++)
    for (int32_t k = 0; k < 256; k++) ASSERT_EQ(product_table()[size_t(r * 256 + k)], (k * r) >> 8) << r << " " << k;
}

struct StretchCase {
  int32_t width, height, brightness;
};

struct RenderMatches : RenderTest, testing::WithParamInterface<StretchCase> {};

// Random pictures are the busiest: every lerp's sign changes at random.
TEST_P(RenderMatches, FastEqualsReference) {
  const StretchCase& c = GetParam();
  size_t picture_bytes = size_t(c.width) * size_t(c.height) * 4;
  // Padding of one row and one pixel behind the picture for the reference's reads.
  std::vector<uint8_t> bytes = random_bytes(picture_bytes + size_t(c.width + 1) * 4, uint32_t(c.width * 7919 + c.height));
  std::vector<uint32_t> expected = reference_render(bytes, c.width, c.height, c.brightness);
  std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + long(picture_bytes));
  draw(exact, c.width, c.height, c.brightness);
  for (int32_t j = 0; j < screen_words; j++)
    ASSERT_EQ(screen[size_t(j)], expected[size_t(j)]) << "row " << j / 640 << " column " << j % 640;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RenderMatches,
                         testing::Values(StretchCase{1, 1, 256}, StretchCase{2, 2, 256}, StretchCase{3, 2, 200},
                                         StretchCase{5, 13, 256}, StretchCase{13, 5, 77}, StretchCase{2, 700, 256},
                                         StretchCase{320, 240, 256}, StretchCase{400, 300, 256},
                                         StretchCase{400, 300, 128}, StretchCase{640, 480, 256},
                                         StretchCase{641, 479, 255}, StretchCase{1001, 703, 256},
                                         StretchCase{1280, 960, 1}, StretchCase{4000, 3, 256}),
                         [](const testing::TestParamInfo<StretchCase>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                  "Brightness" + std::to_string(info.param.brightness);
                         });

TEST_F(RenderTest, IdentityCopyAtFullSize) {
  std::vector<uint8_t> bytes = random_bytes(640 * 480 * 4, 42);
  draw(bytes, 640, 480, 256);
  for (int32_t i = 0; i < 480; i++)
    for (int32_t c = 0; c < 640; c++) {
      const uint8_t* p = &bytes[size_t(i * 640 + c) * 4];
      uint32_t expected = i < 40 || i > 440 ? 0 : uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
      ASSERT_EQ(screen[size_t(i * 640 + c)], expected) << "row " << i << " column " << c;
    }
}

TEST_F(RenderTest, TwoByTwoStretch) {
  // Byte 0 (red) 0 at the top, 255 at the bottom; byte 1 (green) 0 left, 255 right;
  // byte 2 (blue) 100 everywhere; byte 3 is never read.
  std::vector<uint8_t> bytes = {0, 0, 100, 9, 0, 255, 100, 9, 255, 0, 100, 9, 255, 255, 100, 9};
  draw(bytes, 2, 2, 256);
  // Row 40: iy 0, fy 21, so red is (255 x 21) >> 8 = 20. Column 0: fx 0, green 0;
  // column 639: ix 0, fx 254, green (255 x 254) >> 8 = 253.
  EXPECT_EQ(screen[40 * 640 + 0], 0x140064u);
  EXPECT_EQ(screen[40 * 640 + 639], 0x14FD64u);
  // Smooth: green never falls along a row, red never falls down a column.
  for (int32_t i = 40; i <= 440; i++) {
    for (int32_t c = 1; c < 640; c++) {
      uint32_t here = screen[size_t(i * 640 + c)], before = screen[size_t(i * 640 + c - 1)];
      ASSERT_GE(here >> 8 & 255, before >> 8 & 255);
      ASSERT_EQ(here >> 16, before >> 16);
      if (i > 40) {
        ASSERT_GE(here >> 16, screen[size_t((i - 1) * 640 + c)] >> 16);
      }
    }
  }
  // Row 440: sy about 440 / 479 = 0.9186, fy 234, red (255 x 234) >> 8 = 233.
  EXPECT_EQ(screen[440 * 640] >> 16, 233u);
}

TEST_F(RenderTest, Brightness) {
  std::vector<uint8_t> bytes = random_bytes(37 * 23 * 4, 5);
  draw(bytes, 37, 23, 256);
  std::vector<uint32_t> full = screen;
  struct Case {
    int32_t brightness;
    int32_t shift;  // each channel of the full picture shifted right by this
  };
  // 128 halves rounding down; 0 is black; beyond 0..256 the value is held to the range.
  const Case cases[] = {{128, 1}, {64, 2}, {0, 8}, {-40, 8}, {300, 0}, {256, 0}};
  for (const Case& c : cases) {
    draw(bytes, 37, 23, c.brightness);
    for (int32_t j = 0; j < screen_words; j++) {
      uint32_t f = full[size_t(j)];
      uint32_t expected = (f >> 16 & 255) >> c.shift << 16 | (f >> 8 & 255) >> c.shift << 8 | (f & 255) >> c.shift;
      ASSERT_EQ(screen[size_t(j)], expected) << "brightness " << c.brightness << " word " << j;
    }
  }
}

TEST_F(RenderTest, GreyDrawnAsGrey) {
  std::vector<uint8_t> grey = random_bytes(9 * 7, 8);
  std::vector<uint8_t> wide;
  for (uint8_t g : grey) wide.insert(wide.end(), {g, g, g, 255});
  draw(wide, 9, 7, 200);
  std::vector<uint32_t> expected = screen;
  DecodedFrame frame = {grey.data(), 9, 7, 0, 1};
  draw_frame(&frame, 200);
  EXPECT_EQ(screen, expected);
}

// Loads payloads as this test's clip.
void load_clip(const std::vector<std::vector<uint8_t>>& payloads, const char* name) {
  std::string path = test_path(name);
  write_file(path, movie_bytes(payloads));
  ASSERT_TRUE(load_movie(path.c_str(), -1)) << movie_error();
}

TEST_F(RenderTest, TransposedEqualsRenderOfTranspose) {
  TestPicture picture = random_picture(11, 6, 3, 21);
  TestPicture turned = random_picture(6, 11, 3, 0);
  for (size_t k = 0; k < 3; k++)
    for (int32_t y = 0; y < 6; y++)
      for (int32_t x = 0; x < 11; x++) turned.planes[k][size_t(x * 6 + y)] = picture.planes[k][size_t(y * 11 + x)];
  load_clip({encode_codestream(turned, true)}, "turned.movie");
  render_frame(0, 256);
  std::vector<uint32_t> expected = screen;
  load_clip({encode_codestream(picture, true)}, "picture.movie");
  render_frame_transposed(0, 256);
  EXPECT_EQ(screen, expected);
  render_frame(0, 256);
  EXPECT_NE(screen, expected);
}

TEST_F(RenderTest, UndecodableFrameIsBlack) {
  std::vector<uint8_t> good = encode_codestream(random_picture(8, 8, 3, 2), true);
  load_clip({std::vector<uint8_t>(50, 0xFF), good, encode_codestream(random_picture(8, 8, 2, 3), true)},
            "bad.movie");
  const int32_t indices[] = {0, 2, 3, 99};  // no codestream, 2 components, past the end twice
  for (int32_t index : indices) {
    std::fill(screen.begin(), screen.end(), 0xFFFFFFFFu);
    render_frame(index, 256);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), 0u), screen_words) << "frame " << index;
    std::fill(screen.begin(), screen.end(), 0xFFFFFFFFu);
    render_frame_transposed(index, 256);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), 0u), screen_words) << "frame " << index;
  }
  render_frame(1, 256);
  EXPECT_NE(std::count(screen.begin(), screen.end(), 0u), screen_words);
}

}  // namespace
