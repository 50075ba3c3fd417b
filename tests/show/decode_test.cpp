// Frame decoding tests: codestream search, component forms, sample bits, extents,
// sub-sampling, refused payloads, transpose, ceil_div, and the decoder's memory
// reused from frame to frame.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The headers checked before the decoder reads them: sizes of the picture and of
// every component, the tiling, and the memory the whole decode would take, its
// code-blocks, precincts and layers included, whether the coding style is the main
// header's or a tile-part's.
TEST(DecodeTest, HeaderChecks) {
  const std::vector<uint8_t> good = encode_codestream(random_picture(32, 24, 3, 5), false);
  ASSERT_TRUE(codestream_acceptable(good.data(), int64_t(good.size())));
  CodestreamFacts facts;
  ASSERT_TRUE(read_codestream_facts(good.data(), int64_t(good.size()), &facts));
  EXPECT_EQ(facts.components, 3);
  EXPECT_EQ(facts.width, 32);
  EXPECT_EQ(facts.height, 24);
  EXPECT_EQ(facts.tiles, 1);
  EXPECT_LT(facts.decode_bytes, max_decode_bytes / 16);
  const std::vector<uint8_t> rgb = {1, 1, 1}, subsampled = {2, 2, 2};
  struct Case {
    const char* name;
    HandCodestream header;
    bool acceptable;
  };
  auto picture = [](uint32_t w, uint32_t h, std::vector<uint8_t> dx, std::vector<uint8_t> dy) {
    HandCodestream c;
    c.width = w;
    c.height = h;
    c.dx = dx;
    c.dy = dy;
    return c;
  };
  auto tiled = [](HandCodestream c, uint32_t tw, uint32_t th) {
    c.tile_width = tw;
    c.tile_height = th;
    return c;
  };
  auto blocks = [](HandCodestream c, uint8_t w, uint8_t h) {
    c.block_w = w;
    c.block_h = h;
    return c;
  };
  HandCodestream one_sample_precincts = picture(4096, 4096, {1}, {1});
  one_sample_precincts.precincts = {0x00};
  HandCodestream many_layers = picture(4096, 4096, {1}, {1});
  many_layers.precincts = {0x66};
  many_layers.layers = 65535;
  HandCodestream few_layers = many_layers;
  few_layers.layers = 8;
  HandCodestream tile_style = tiled(picture(4096, 4096, rgb, rgb), 2048, 2048);
  tile_style.tile_cod = true;
  tile_style.tile_block = 0;  // 4 x 4 code-blocks in the tiles' own COD
  HandCodestream deep = picture(4096, 4096, rgb, rgb);
  deep.levels = 12;
  const Case cases[] = {
      {"one tile at the largest size", picture(4096, 4096, rgb, rgb), true},
      {"64 x 64 tiles of 32 x 32", tiled(picture(2048, 2048, rgb, rgb), 32, 32), false},
      {"32 x 32 tiles of 64 x 64", tiled(picture(2048, 2048, rgb, rgb), 64, 64), true},
      {"58081 tiles of 17 x 17", tiled(picture(4096, 4096, rgb, rgb), 17, 17), false},
      // A header the fuzzer found: 58984 tiles of 20 x 10 in a picture 589834 tall.
      {"fuzzed: 20 x 589834", tiled(picture(20, 589834, rgb, rgb), 20, 10), false},
      {"too wide", picture(4097, 16, rgb, rgb), false},
      {"wide, but halved by sub-sampling", picture(8192, 16, subsampled, rgb), true},
      {"wide, component 0 halved and the others not", picture(8192, 16, {2, 1, 1}, rgb), false},
      // The header that made the decoder allocate 2.45 GB for one frame.
      {"55570 x 11018, component 0 sub-sampled 211 x 6, component 1 not", picture(55570, 11018, {211, 1, 211}, {6, 1, 6}),
       false},
      {"two components", picture(32, 24, {1, 1}, {1, 1}), false},
      {"grey", picture(32, 24, {1}, {1}), true},
      {"four components", picture(32, 24, {1, 1, 1, 1}, {1, 1, 1, 1}), true},
      {"sub-sampling 0", picture(32, 24, {0, 1, 1}, rgb), false},
      {"sub-sampling 0 in component 2", picture(32, 24, {1, 1, 0}, rgb), false},
      {"32 x 32 code-blocks at the largest size", blocks(picture(4096, 4096, rgb, rgb), 3, 3), true},
      {"4 x 4 code-blocks at the largest size", blocks(picture(4096, 4096, rgb, rgb), 0, 0), false},
      {"4 x 4 code-blocks at 640 x 480", blocks(picture(640, 480, rgb, rgb), 0, 0), true},
      {"4 x 4 code-blocks in the tile-parts' own style", tile_style, false},
      {"precincts of one sample", one_sample_precincts, false},
      {"65535 layers over 4096 precincts", many_layers, false},
      {"8 layers over 4096 precincts", few_layers, true},
      {"12 decomposition levels", deep, true},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = hand_codestream(c.header);
    EXPECT_EQ(codestream_acceptable(bytes.data(), int64_t(bytes.size())), c.acceptable) << c.name;
  }
  // The main header must be whole: everything up to the first tile-part's marker.
  int64_t sot = 0;
  while (!(good[size_t(sot)] == 0xFF && good[size_t(sot) + 1] == 0x90)) sot++;
  EXPECT_FALSE(codestream_acceptable(good.data(), sot + 1));
  EXPECT_TRUE(codestream_acceptable(good.data(), sot + 2));
  // Single bytes spoiled in a hand-made codestream (SIZ from byte 2, COD from byte
  // 51): a tile width of 0, and values the decoder refuses in the coding style,
  // code-blocks over 4096 samples or 1024 on a side, more than 32 levels.
  HandCodestream plain = picture(64, 64, rgb, rgb);
  std::vector<uint8_t> bytes = hand_codestream(plain);
  ASSERT_TRUE(codestream_acceptable(bytes.data(), int64_t(bytes.size())));
  ASSERT_EQ(bytes[51], 0xFF);
  ASSERT_EQ(bytes[52], 0x52);
  for (const auto& [at, value] : std::vector<std::pair<size_t, uint8_t>>{{27, 0}, {61, 9}, {62, 5}, {60, 33}}) {
    std::vector<uint8_t> spoiled = bytes;
    spoiled[at] = value;
    EXPECT_FALSE(codestream_acceptable(spoiled.data(), int64_t(spoiled.size()))) << "byte " << at;
  }
}

// Headers of a few dozen bytes that would make the decoder allocate hundreds of
// megabytes, each decoded in a child process whose address space is held to 1 GiB:
// every one is refused, and the child's resident memory hardly grows. (Without the
// checks the decoder takes some 700 MB for each, within the limit, and decodes
// them.)
TEST(DecodeTest, MemoryBombsAreRefused) {
#if defined(QV_ASAN) || defined(QV_TSAN)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  HandCodestream full_second;
  full_second.width = 16000;
  full_second.height = 10000;
  full_second.dx = {8, 1, 8};
  full_second.dy = {8, 1, 8};
  full_second.packets = 3;
  HandCodestream small_blocks;
  small_blocks.width = 4096;
  small_blocks.height = 2048;
  small_blocks.dx = small_blocks.dy = {1, 1, 1};
  small_blocks.block_w = small_blocks.block_h = 0;
  small_blocks.packets = 3;
  struct Case {
    const char* name;
    HandCodestream header;
  };
  const Case cases[] = {
      {"a second component at full size under a sub-sampled first", full_second},
      {"4 x 4 code-blocks", small_blocks},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = hand_codestream(c.header);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit space = {rlim_t(1) << 30, rlim_t(1) << 30};
      if (setrlimit(RLIMIT_AS, &space) != 0) _exit(3);
      rusage before{};
      getrusage(RUSAGE_SELF, &before);
      DecodedFrame frame;
      const bool decoded = decode_payload(bytes.data(), int64_t(bytes.size()), &frame);
      rusage after{};
      getrusage(RUSAGE_SELF, &after);
      // Exit status: 0 refused, 1 decoded, 2 refused after taking memory.
      if (decoded) _exit(1);
      _exit(after.ru_maxrss - before.ru_maxrss > 32 * 1024 ? 2 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name << ": the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << " (1: decoded, 2: refused after taking memory)";
  }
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
