// The shipped data: every file the show plays is under data/ with the size the
// show expects, and every frame of every movie decodes to an upright picture
// of the planned size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/frame_clock.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/show_script.h"
#include "tools/showdata/show_files.h"

namespace {

}  // namespace

// Test names and messages show the file name.
static void PrintTo(const ShowFile& file, std::ostream* out) { *out << file.name; }

namespace {

std::string data_path(const ShowFile& file) { return std::string("data/") + file.name; }

struct ShowFileTest : testing::TestWithParam<ShowFile> {};

TEST_P(ShowFileTest, PresentWithExpectedSize) {
  const ShowFile& file = GetParam();
  EXPECT_EQ(file_size(data_path(file).c_str()), file.expected_size) << file.name;
}

// The show script's own table names the same files in the same order and
// waits for exactly their sizes.
TEST(ShowScriptSizes, MatchTheShippedFiles) {
  ASSERT_EQ(show_data_file_count, 10);
  for (int32_t i = 0; i < show_data_file_count; ++i) {
    EXPECT_EQ(std::string(show_data_path(i)), data_path(show_files[i]));
    EXPECT_EQ(show_data_files[i].expected_size, file_size(show_data_path(i))) << show_data_path(i);
  }
}

INSTANTIATE_TEST_SUITE_P(Data, ShowFileTest, testing::ValuesIn(show_files),
                         [](const testing::TestParamInfo<ShowFile>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

struct MovieDataTest : testing::TestWithParam<ShowFile> {
  void SetUp() override {
    select_memory_show();
  }
  void TearDown() override { reset_movie(); }
};

// Mean brightness (0..255) of picture rows y0..y1-1 of a 4-byte-pixel frame.
double band_brightness(const DecodedFrame& frame, int32_t y0, int32_t y1) {
  double sum = 0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = 0; x < frame.width; ++x) {
      const uint8_t* p = frame.pixels + (static_cast<size_t>(y) * frame.width + x) * 4;
      sum += (p[0] + p[1] + p[2]) / 3.0;
    }
  return sum / (static_cast<double>(y1 - y0) * frame.width);
}

TEST_P(MovieDataTest, EveryFrameDecodes) {
  const ShowFile& file = GetParam();
  ASSERT_TRUE(load_movie(data_path(file).c_str(), file.expected_size)) << movie_error();
  ASSERT_EQ(movie_clip.frame_count, file.frame_count);
  // The records fill the file exactly: nothing cut off, nothing trailing.
  EXPECT_EQ(frame_record(file.frame_count), movie_clip.size);
  for (int32_t i = 0; i < file.frame_count; ++i) {
    int64_t record = frame_record(i);
    uint32_t length = 0;
    for (int k = 0; k < 4; ++k) length |= static_cast<uint32_t>(movie_clip.data[record + k]) << (8 * k);
    EXPECT_GE(length, 6000u) << file.name << " frame " << i;
    EXPECT_LE(length, 25000u) << file.name << " frame " << i;
    DecodedFrame frame{};
    ASSERT_TRUE(decode_frame(record, &frame)) << file.name << " frame " << i;
    EXPECT_EQ(frame.width, file.width);
    EXPECT_EQ(frame.height, file.height);
    EXPECT_EQ(frame.is_grey, 0);
    EXPECT_EQ(frame.has_alpha, 0);
    // A picture, not a flat field: the brightness varies across it.
    double sum = 0, squares = 0;
    for (int32_t k = 0; k < frame.width * frame.height; ++k) {
      const uint8_t* p = frame.pixels + static_cast<size_t>(k) * 4;
      double v = (p[0] + p[1] + p[2]) / 3.0;
      sum += v;
      squares += v * v;
    }
    double n = double(frame.width) * frame.height;
    EXPECT_GT(std::sqrt(squares / n - (sum / n) * (sum / n)), 4.0) << file.name << " frame " << i;
    free_decoded_frame(&frame);
  }
}

INSTANTIATE_TEST_SUITE_P(Data, MovieDataTest, testing::ValuesIn(show_files + 1, show_files + 10),
                         [](const testing::TestParamInfo<ShowFile>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

// Clips with sky above and dark ground below, upright (U) or stored turned (T):
// drawn the way the show draws them, the top band must be the brighter one.
TEST(MovieOrientation, SkyIsAtTheTopOnScreen) {
  struct Case {
    int32_t file;  // index into show_files
    bool transposed;
  };
  const Case cases[] = {{1, false}, {2, false}, {3, true}, {6, false}};
  select_backend(backend_memory);
  reset_memory_platform();
  reset_frame_clock();
  for (const Case& c : cases) {
    const ShowFile& file = show_files[c.file];
    reset_movie();
    ASSERT_TRUE(load_movie(data_path(file).c_str(), file.expected_size)) << movie_error();
    DecodedFrame frame{};
    ASSERT_TRUE(decode_frame(frame_record(0), &frame));
    if (c.transposed) transpose_frame(&frame);
    EXPECT_EQ(frame.width, 400) << file.name;
    double top = band_brightness(frame, 0, frame.height / 5);
    double bottom = band_brightness(frame, frame.height * 9 / 10, frame.height);
    EXPECT_GT(top, bottom + 20) << file.name;
    free_decoded_frame(&frame);
  }
  reset_movie();
}

}  // namespace
