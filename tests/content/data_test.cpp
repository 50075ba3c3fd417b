// The shipped data: every file the built-in show names is under data/ with the
// size the show waits for, and every frame of every movie decodes to an upright
// picture of the size the generator stores it at.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/frame_clock.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/show_file.h"
#include "show/show_script.h"
#include "tools/showdata/clips.h"

// Test names and messages show the file name.
static void PrintTo(const ClipJob& file, std::ostream* out) { *out << file.name; }

namespace {

std::string data_path(const ClipJob& file) { return std::string("data/") + file.name; }

// The built-in show, read as the show reads it.
const Show& builtin_show() {
  static Show show;
  static bool read = false;
  if (!read) {
    std::string error;
    EXPECT_TRUE(parse_show("data/quorvalen.show", &show, &error)) << error;
    read = true;
  }
  return show;
}

// Every file the built-in show names is in data/ with the size its loads wait for,
// and every clip is one the generator makes.
TEST(ShowData, EveryFileHasTheSizeTheShowWaitsFor) {
  const Show& show = builtin_show();
  ASSERT_EQ(show.files.size(), 10u);
  for (const ShowDataFile& file : show.files) {
    EXPECT_EQ(file.path, "data/" + file.name);
    EXPECT_EQ(file_size(file.path.c_str()), file.wait_size) << file.name;
    if (!file.is_module) {
      EXPECT_GE(clip_job_named(file.name.c_str()), 0) << file.name;
    }
  }
}

struct MovieDataTest : testing::TestWithParam<ClipJob> {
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
  const ClipJob& file = GetParam();
  ASSERT_TRUE(load_movie(data_path(file).c_str(), int32_t(file_size(data_path(file).c_str())))) << movie_error();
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

INSTANTIATE_TEST_SUITE_P(Data, MovieDataTest, testing::ValuesIn(clip_jobs, clip_jobs + clip_job_count),
                         [](const testing::TestParamInfo<ClipJob>& info) {
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

// Clips with sky above and dark ground below, upright (U) or stored turned (T):
// drawn the way the show draws them, the top band must be the brighter one.
TEST(MovieOrientation, SkyIsAtTheTopOnScreen) {
  struct Case {
    const char* file;
    bool transposed;
  };
  const Case cases[] = {{"bird4.movie", false}, {"bird1.movie", false}, {"bird2.movie", true}, {"orties.movie", false}};
  select_backend(backend_memory);
  reset_memory_platform();
  reset_frame_clock();
  for (const Case& c : cases) {
    const ClipJob& file = clip_jobs[clip_job_named(c.file)];
    reset_movie();
    ASSERT_TRUE(load_movie(data_path(file).c_str(), -1)) << movie_error();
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
