// Movie container tests: loading (errors, trimmed counts), frame records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fixtures.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/frame_clock.h"
#include "show/movie.h"
#include "show/show_script.h"

namespace {

struct MovieTest : testing::Test {
  void SetUp() override {
    select_memory_show();
  }
  void TearDown() override { reset_movie(); }
};

// Loads bytes written to a file of this test; fails the test when the load fails.
void load_bytes(const std::vector<uint8_t>& bytes) {
  std::string path = test_path("clip.movie");
  write_file(path, bytes);
  ASSERT_TRUE(load_movie(path.c_str(), int32_t(bytes.size()))) << movie_error();
}

TEST_F(MovieTest, FrameRecordOffsets) {
  std::vector<uint8_t> a(7, 1), b(20, 2), c(3, 3);
  load_bytes(movie_bytes({a, b, c}));
  struct Case {
    int32_t index;
    int64_t offset;
  };
  const Case cases[] = {{0, 9}, {1, 13 + 7}, {2, 17 + 7 + 20}, {-1, 9}, {-2147483647 - 1, 9}};
  for (const Case& c : cases) EXPECT_EQ(frame_record(c.index), c.offset) << "index " << c.index;
  // Past the last record the walk stops at the end of the data rather than leave it.
  EXPECT_EQ(frame_record(3), movie_clip.size);
  EXPECT_EQ(frame_record(1000), movie_clip.size);
}

TEST_F(MovieTest, EmptyClipLoadsWithNoFrames) {
  load_bytes(movie_bytes({}));
  EXPECT_EQ(movie_clip.size, 9);
  EXPECT_EQ(movie_clip.frame_count, 0);
  ASSERT_NE(movie_clip.data, nullptr);
  EXPECT_EQ(std::memcmp(movie_clip.data, "QVMOV", 5), 0);
}

TEST_F(MovieTest, LoadTrimsFrameCount) {
  std::vector<uint8_t> a(10, 1), b(5, 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t frame_count;
  };
  std::vector<uint8_t> cut = movie_bytes({a, b});
  cut.pop_back();  // the second payload loses its last byte
  std::vector<uint8_t> huge_length = movie_bytes({a, b});
  huge_length[9 + 14 + 3] = 0xFF;  // second length 0xFF000005
  const Case cases[] = {
      {"count as stored", movie_bytes({a, b}), 2},
      {"count larger than the records", movie_bytes({a, b}, 5), 2},
      {"count smaller than the records", movie_bytes({a, b}, 1), 1},
      {"negative count", movie_bytes({a, b}, -3), 0},
      {"last payload cut short", cut, 1},
      {"length beyond the file", huge_length, 1},
  };
  for (const Case& c : cases) {
    load_bytes(c.bytes);
    EXPECT_EQ(movie_clip.frame_count, c.frame_count) << c.name;
    free_movie();
  }
}

TEST_F(MovieTest, LoadErrors) {
  std::string path = test_path("short.movie");
  write_file(path, movie_bytes({std::vector<uint8_t>(4, 0)}));  // 17 bytes
  std::string tiny = test_path("tiny.movie");
  write_file(tiny, {'Q', 'V', 'M', 'O', 'V', 0, 0});
  std::string missing = test_path("missing.movie");
  // Files that are there but cannot be opened: a link to itself (for every user)
  // and, where permissions hold (not for root), a file nobody may read.
  std::string loop = test_path("loop.movie");
  std::filesystem::remove(loop);
  std::filesystem::create_symlink("loop.movie", loop);
  std::string unreadable = test_path("unreadable.movie");
  write_file(unreadable, movie_bytes({}));
  std::filesystem::permissions(unreadable, std::filesystem::perms::none);
  const bool permissions_hold = geteuid() != 0;
  // A folder is named as one, at once.
  std::string folder = test_path("folder.movie");
  std::filesystem::create_directories(folder);
  struct Case {
    std::string path;
    int32_t expected_size;
    std::vector<std::string> words;  // what the error line must name
    bool waits;                      // the whole 10 s
  };
  // A wait for the expected size gives up after 10 s of the clock, polling each
  // millisecond, while the file is missing or has another size; a file that cannot
  // be opened is refused at once, with the system's reason.
  std::vector<Case> cases = {
      {missing, -1, {missing, "cannot be opened: ", std::strerror(ENOENT)}, false},
      {missing, 100, {missing, "cannot be opened: ", std::strerror(ENOENT), "100"}, true},
      {path, 18, {path, "17", "18"}, true},
      {path, 16, {path, "17", "16"}, true},
      {tiny, -1, {tiny, "7 bytes"}, false},
      {loop, 9, {loop, "cannot be opened: ", std::strerror(ELOOP)}, false},
      {loop, -1, {loop, "cannot be opened: ", std::strerror(ELOOP)}, false},
      {folder, -1, {folder + ": is a folder"}, false},
      {folder, 100, {folder + ": is a folder"}, false},
  };
  if (permissions_hold) cases.push_back({unreadable, 9, {unreadable, "cannot be opened: ", std::strerror(EACCES)}, false});
  for (const Case& c : cases) {
    int64_t start = virtual_clock();
    EXPECT_FALSE(load_movie(c.path.c_str(), c.expected_size)) << c.path;
    int64_t waited_ms = (virtual_clock() - start) * 1000 / virtual_frequency;
    if (c.waits) {
      EXPECT_GE(waited_ms, 10000) << c.path;
      EXPECT_LE(waited_ms, 10001) << c.path;
    } else {
      EXPECT_EQ(waited_ms, 0) << c.path;
    }
    std::string line = movie_error();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    for (const std::string& word : c.words) EXPECT_NE(line.find(word), std::string::npos) << line;
    EXPECT_EQ(movie_clip.data, nullptr);
    EXPECT_EQ(movie_clip.frame_count, 0);
  }
  EXPECT_TRUE(load_movie(path.c_str(), 17)) << movie_error();
  EXPECT_TRUE(load_movie(path.c_str(), 0)) << movie_error();
  std::filesystem::permissions(unreadable, std::filesystem::perms::owner_all);
}

TEST_F(MovieTest, LoadReplacesLateness) {
  const int32_t before[] = {-300, 0, 5000};
  for (int32_t lateness : before) {
    frame_clock.lateness_ms = lateness;
    load_bytes(movie_bytes({}));
    EXPECT_EQ(frame_clock.lateness_ms, 0);  // the load took no time on the virtual clock
  }
}

TEST_F(MovieTest, FreeMovieEmptiesClip) {
  load_bytes(movie_bytes({std::vector<uint8_t>(3, 0)}));
  free_movie();
  EXPECT_EQ(movie_clip.data, nullptr);
  EXPECT_EQ(movie_clip.frame_count, 0);
  EXPECT_EQ(frame_record(5), 9);
}

}  // namespace
