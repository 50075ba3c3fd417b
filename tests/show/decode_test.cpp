// Frame decoding tests: codestream search, component forms, sample bits, extents,
// sub-sampling, refused payloads, transpose, ceil_div, and the decoder's memory
// reused from frame to frame.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <random>

#include "fixtures.h"
#include "show/decode.h"
#include "show/movie.h"

namespace {

// The bytes of pixel j of a decoded 4-byte frame.
const uint8_t* pixel(const DecodedFrame& frame, int64_t j) { return frame.pixels + j * 4; }

TEST(DecodeTest, CodestreamSearch) {
  const uint8_t soc_siz[] = {0xFF, 0x4F, 0xFF, 0x51};
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t start;
  };
  const Case cases[] = {
      {{0xFF, 0x4F, 0xFF, 0x51, 0x00}, 0},
      {{0xFF, 0xFF, 0x4F, 0xFF, 0x4F, 0xFF, 0x51, 0x00}, 3},
      {{0xFF, 0x4F, 0xFF, 0x51}, -1},        // starts in the last 4 bytes
      {{0x00, 0x00, 0xFF, 0x4F, 0xFF, 0x51}, -1},
      {{0xFF, 0x4F, 0xFF, 0x50, 0xFF, 0x51, 0x00}, -1},
      {{}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(find_codestream(c.bytes.data(), int64_t(c.bytes.size())), c.start);

  // Bytes of any kind before the marker pair are skipped by the decoder.
  TestPicture picture = random_picture(5, 4, 3, 1);
  std::vector<uint8_t> payload = {0xFF, 0x4F, 0xFF, 0x00, 0x12, 0xFF};
  std::vector<uint8_t> codestream = encode_codestream(picture, true);
  ASSERT_EQ(std::memcmp(codestream.data(), soc_siz, 4), 0);
  payload.insert(payload.end(), codestream.begin(), codestream.end());
  DecodedFrame frame;
  ASSERT_TRUE(decode_payload(payload.data(), int64_t(payload.size()), &frame));
  EXPECT_EQ(frame.width, 5);
  EXPECT_EQ(pixel(frame, 19)[2], picture.planes[2][19]);
  free_decoded_frame(&frame);
}

struct FormCase {
  int32_t count;
  bool decodes;
  int32_t has_alpha;
  int32_t is_grey;
};

struct DecodeForms : testing::TestWithParam<FormCase> {};

TEST_P(DecodeForms, PacksComponents) {
  const FormCase& c = GetParam();
  TestPicture picture = random_picture(7, 5, c.count, 7);
  std::vector<uint8_t> codestream = encode_codestream(picture, true);
  DecodedFrame frame;
  ASSERT_EQ(decode_payload(codestream.data(), int64_t(codestream.size()), &frame), c.decodes);
  if (!c.decodes) {
    EXPECT_EQ(frame.pixels, nullptr);
    return;
  }
  EXPECT_EQ(frame.width, 7);
  EXPECT_EQ(frame.height, 5);
  EXPECT_EQ(frame.has_alpha, c.has_alpha);
  EXPECT_EQ(frame.is_grey, c.is_grey);
  for (int32_t j = 0; j < 35; j++) {
    if (c.count == 1) {
      ASSERT_EQ(frame.pixels[j], picture.planes[0][size_t(j)]) << j;
      continue;
    }
    for (int32_t k = 0; k < 4; k++) {
      int32_t expected = k < c.count ? picture.planes[size_t(k)][size_t(j)] : 255;
      ASSERT_EQ(pixel(frame, j)[k], expected) << "pixel " << j << " byte " << k;
    }
  }
  free_decoded_frame(&frame);
}

INSTANTIATE_TEST_SUITE_P(Components, DecodeForms,
                         testing::Values(FormCase{1, true, 0, 1}, FormCase{2, false, 0, 0}, FormCase{3, true, 0, 0},
                                         FormCase{4, true, 1, 0}, FormCase{5, false, 0, 0}),
                         [](const testing::TestParamInfo<FormCase>& info) {
                           return std::to_string(info.param.count) + "Components";
                         });

TEST(DecodeTest, KeepsLowEightBits) {
  TestPicture picture = random_picture(4, 3, 3, 3);
  picture.precision = 12;
  picture.planes[0][0] = 300;
  picture.planes[1][5] = 4095;
  picture.planes[2][11] = 256;
  std::vector<uint8_t> codestream = encode_codestream(picture, true);
  DecodedFrame frame;
  ASSERT_TRUE(decode_payload(codestream.data(), int64_t(codestream.size()), &frame));
  EXPECT_EQ(pixel(frame, 0)[0], 44);
  EXPECT_EQ(pixel(frame, 5)[1], 255);
  EXPECT_EQ(pixel(frame, 11)[2], 0);
  free_decoded_frame(&frame);
}

TEST(DecodeTest, OddExtentRoundsUp) {
  TestPicture picture;
  picture.x1 = 5;
  picture.y1 = 3;
  for (int32_t k = 0; k < 3; k++) {
    picture.dx.push_back(2);
    picture.dy.push_back(1);
    std::vector<int32_t> plane(9);
    for (int32_t j = 0; j < 9; j++) plane[size_t(j)] = 10 * k + j;
    picture.planes.push_back(plane);
  }
  std::vector<uint8_t> codestream = encode_codestream(picture, true);
  DecodedFrame frame;
  ASSERT_TRUE(decode_payload(codestream.data(), int64_t(codestream.size()), &frame));
  EXPECT_EQ(frame.width, 3);
  EXPECT_EQ(frame.height, 3);
  for (int32_t j = 0; j < 9; j++)
    for (int32_t k = 0; k < 3; k++) EXPECT_EQ(pixel(frame, j)[k], 10 * k + j);
  free_decoded_frame(&frame);
}

TEST(DecodeTest, SubsampledChroma) {
  // Component 0 at full size, 1 and 2 at half size both ways: upsampled by nearest sample.
  TestPicture picture = random_picture(6, 4, 1, 11);
  for (int32_t k = 1; k < 3; k++) {
    picture.dx.push_back(2);
    picture.dy.push_back(2);
    std::vector<int32_t> plane(6);
    for (int32_t j = 0; j < 6; j++) plane[size_t(j)] = 40 * k + j;
    picture.planes.push_back(plane);
  }
  std::vector<uint8_t> codestream = encode_codestream(picture, true);
  DecodedFrame frame;
  ASSERT_TRUE(decode_payload(codestream.data(), int64_t(codestream.size()), &frame));
  ASSERT_EQ(frame.width, 6);
  ASSERT_EQ(frame.height, 4);
  for (int32_t y = 0; y < 4; y++)
    for (int32_t x = 0; x < 6; x++) {
      const uint8_t* p = pixel(frame, y * 6 + x);
      EXPECT_EQ(p[0], picture.planes[0][size_t(y * 6 + x)]);
      EXPECT_EQ(p[1], 40 + (y / 2) * 3 + x / 2) << x << "," << y;
      EXPECT_EQ(p[2], 80 + (y / 2) * 3 + x / 2) << x << "," << y;
    }
  free_decoded_frame(&frame);
}

TEST(DecodeTest, BadPayloads) {
  std::vector<uint8_t> good = encode_codestream(random_picture(32, 24, 3, 5), false);
  std::vector<uint8_t> half(good.begin(), good.begin() + long(good.size() / 2));
  std::vector<uint8_t> no_eoc(good.begin(), good.end() - 2);
  std::vector<uint8_t> huge = good;
  huge[8] = 0x7F;  // Xsiz: the picture claims to be about 2 billion samples wide
  std::vector<uint8_t> garbage(200);
  for (size_t i = 0; i < garbage.size(); i++) garbage[i] = uint8_t(i * 37 + 11);
  std::vector<uint8_t> header_only(good.begin(), good.begin() + 60);
  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
  };
  const Case cases[] = {{"no codestream", garbage}, {"cut in half", half}, {"without EOC", no_eoc},
                        {"huge extent", huge},     {"header only", header_only}};
  for (const Case& c : cases) {
    DecodedFrame frame;
    EXPECT_FALSE(decode_payload(c.bytes.data(), int64_t(c.bytes.size()), &frame)) << c.name;
    EXPECT_EQ(frame.pixels, nullptr) << c.name;
  }
  DecodedFrame frame;
  ASSERT_TRUE(decode_payload(good.data(), int64_t(good.size()), &frame));
  free_decoded_frame(&frame);
}

// The SIZ fields as offsets from the codestream's start (FF 4F FF 51 Lsiz Rsiz ...).
enum SizField { siz_x1 = 8, siz_y1 = 12, siz_x0 = 16, siz_y0 = 20, siz_tile_w = 24, siz_tile_h = 28 };

void put_be32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int32_t k = 0; k < 4; k++) bytes[at + size_t(k)] = uint8_t(value >> (24 - 8 * k));
}

TEST(DecodeTest, SizChecks) {
  const std::vector<uint8_t> good = encode_codestream(random_picture(32, 24, 3, 5), false);
  ASSERT_TRUE(siz_acceptable(good.data(), int64_t(good.size())));
  struct Case {
    const char* name;
    uint32_t width, height, tile_w, tile_h;
    uint8_t components, dx;
    bool acceptable;
  };
  const Case cases[] = {
      {"one tile at the largest size", 4096, 4096, 4096, 4096, 3, 1, true},
      {"64 x 64 tiles of 32 x 32", 2048, 2048, 32, 32, 3, 1, false},
      {"32 x 32 tiles of 64 x 64", 2048, 2048, 64, 64, 3, 1, true},
      {"58081 tiles of 17 x 17", 4096, 4096, 17, 17, 3, 1, false},
      // A header the fuzzer found: 58984 tiles of 20 x 10 in a picture 589834 tall.
      {"fuzzed: 20 x 589834", 20, 589834, 20, 10, 3, 1, false},
      {"too wide", 4097, 16, 4097, 16, 3, 1, false},
      {"wide, but halved by sub-sampling", 8192, 16, 8192, 16, 3, 2, true},
      {"two components", 32, 24, 32, 24, 2, 1, false},
      {"grey", 32, 24, 32, 24, 1, 1, true},
      {"tile width 0", 32, 24, 0, 24, 3, 1, false},
      {"sub-sampling 0", 32, 24, 32, 24, 3, 0, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    put_be32(bytes, siz_x1, c.width);
    put_be32(bytes, siz_y1, c.height);
    put_be32(bytes, siz_x0, 0);
    put_be32(bytes, siz_y0, 0);
    put_be32(bytes, siz_tile_w, c.tile_w);
    put_be32(bytes, siz_tile_h, c.tile_h);
    bytes[40] = 0;  // Csiz
    bytes[41] = c.components;
    bytes[43] = c.dx;  // XRsiz of component 0
    EXPECT_EQ(siz_acceptable(bytes.data(), int64_t(bytes.size())), c.acceptable) << c.name;
  }
  // The fields read end with component 0's YRsiz, byte 44: anything shorter is refused.
  EXPECT_FALSE(siz_acceptable(good.data(), 44));
  EXPECT_TRUE(siz_acceptable(good.data(), 45));
}

// Page faults of this thread so far.
int64_t page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

TEST(DecodeTest, HeldMemoryIsReusedFromFrameToFrame) {
#if defined(QV_ASAN) || defined(QV_TSAN)
  GTEST_SKIP() << "the sanitizers' allocators keep memory their own way";
#endif
  // A shipped clip: the sizes of the decoder's buffers vary with each frame's
  // coded data, and left to itself the heap hands them back to the system and
  // faults them in again on most of this clip's frames (about 200 faults each).
  reset_movie();
  ASSERT_TRUE(load_movie("data/chat1.movie", -1)) << movie_error();
  hold_decoder_memory();
  DecodedFrame frame;
  int64_t faults = 0;
  for (int32_t round = 0; round < 2; round++) {
    const int64_t before = page_faults();
    for (int32_t n = 0; n < movie_clip.frame_count; n++) {
      ASSERT_TRUE(decode_frame(frame_record(n), &frame)) << n;
      transpose_frame(&frame);
      free_decoded_frame(&frame);
    }
    faults = page_faults() - before;  // the second round finds the heap grown
  }
  EXPECT_LT(faults, movie_clip.frame_count) << "page faults over " << movie_clip.frame_count << " frames";
  reset_movie();
}

TEST(DecodeTest, DecodeFrameStaysInsideClip) {
  reset_movie();
  std::vector<uint8_t> codestream = encode_codestream(random_picture(3, 2, 3, 9), true);
  std::vector<uint8_t> bytes = movie_bytes({codestream});
  std::string path = test_path("one.movie");
  write_file(path, bytes);
  ASSERT_TRUE(load_movie(path.c_str(), -1)) << movie_error();
  DecodedFrame frame;
  EXPECT_TRUE(decode_frame(frame_record(0), &frame));
  free_decoded_frame(&frame);
  const int64_t outside[] = {-4, movie_clip.size - 3, movie_clip.size, frame_record(1)};
  for (int64_t record : outside) EXPECT_FALSE(decode_frame(record, &frame)) << record;
  reset_movie();
}

TEST(DecodeTest, TransposeThreeByTwo) {
  DecodedFrame frame = {static_cast<uint8_t*>(std::malloc(24)), 3, 2, 0, 0};
  for (int32_t j = 0; j < 24; j++) frame.pixels[j] = uint8_t(j);
  transpose_frame(&frame);
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.height, 3);
  // New pixel (x', y') is old (y', x'): the first row is the old first column.
  const int32_t old_index[6] = {0, 3, 1, 4, 2, 5};
  for (int32_t j = 0; j < 6; j++)
    for (int32_t b = 0; b < 4; b++) EXPECT_EQ(frame.pixels[j * 4 + b], old_index[j] * 4 + b);
  free_decoded_frame(&frame);

  DecodedFrame grey = {static_cast<uint8_t*>(std::malloc(6)), 3, 2, 0, 1};
  for (int32_t j = 0; j < 6; j++) grey.pixels[j] = uint8_t(j);
  transpose_frame(&grey);
  for (int32_t j = 0; j < 6; j++) EXPECT_EQ(grey.pixels[j], old_index[j]);
  free_decoded_frame(&grey);
}

TEST(DecodeTest, CeilDiv) {
  struct Case {
    int32_t a, b, result;
  };
  const Case cases[] = {{5, 2, 3}, {4, 2, 2}, {1, 1, 1}, {0, 3, 0}, {7, 0, 7}, {640, 3, 214}, {2147483647, 2, 1073741824}};
  for (const Case& c : cases) EXPECT_EQ(ceil_div(c.a, c.b), c.result) << c.a << "/" << c.b;
}

}  // namespace

namespace {

volatile uint32_t touched = 0;

// Damaged codestreams either decode to a whole picture of the header's size or are
// refused with no picture; nothing is read or written out of bounds (run under ASan).
TEST(DecodeTest, CorruptedCodestreams) {
  TestPicture picture = random_picture(24, 16, 3, 13);
  const bool lossless[] = {true, false};
  for (bool exact : lossless) {
    std::vector<uint8_t> good = encode_codestream(picture, exact);
    std::mt19937 random(exact ? 1 : 2);
    int32_t decoded = 0;
    for (int32_t trial = 0; trial < 300; trial++) {
      std::vector<uint8_t> bytes = good;
      int32_t flips = 1 + int32_t(random() % 4);
      for (int32_t f = 0; f < flips; f++) bytes[random() % bytes.size()] ^= uint8_t(1 + random() % 255);
      DecodedFrame frame;
      if (decode_payload(bytes.data(), int64_t(bytes.size()), &frame)) {
        decoded++;
        ASSERT_NE(frame.pixels, nullptr);
        ASSERT_LE(frame.width, max_frame_side);
        ASSERT_LE(frame.height, max_frame_side);
        // Read every byte so that AddressSanitizer sees a short allocation.
        int64_t bytes_per_pixel = frame.is_grey ? 1 : 4;
        for (int64_t j = 0; j < int64_t(frame.width) * frame.height * bytes_per_pixel; j++) touched = touched + frame.pixels[j];
      } else {
        ASSERT_EQ(frame.pixels, nullptr);
      }
      free_decoded_frame(&frame);
    }
    EXPECT_GT(decoded, 0);  // damage inside the coded data still decodes
  }
}

}  // namespace
