// Fatal errors: the line always goes to stderr, and into an error box with the
// same words only when stderr is not a terminal (a desktop launcher's case).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/report.h"

namespace {

// Runs report_fatal with stderr on the file descriptor to, then puts stderr back.
void report_with_stderr_on(int to, const char* line) {
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(to, STDERR_FILENO), 0);
  report_fatal(line);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}

struct ReportTest : testing::Test {
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_platform();
    unsetenv("QUORVALEN_NO_ERROR_BOX");
  }
  void TearDown() override {
    reset_memory_platform();
    select_backend(backend_sdl);
  }
};

TEST_F(ReportTest, StderrThatIsNoTerminalAlsoGetsABox) {
  std::filesystem::create_directories(QV_TESTDATA_DIR);
  std::string path = std::string(QV_TESTDATA_DIR) + "/report_stderr.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  report_with_stderr_on(fd, "data/music.zik: no such file");
  close(fd);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "quorvalen: data/music.zik: no such file\n");
  EXPECT_EQ(memory_error_box_count(), 1);
  EXPECT_EQ(std::string(memory_error_box()), "quorvalen: data/music.zik: no such file");
}

TEST_F(ReportTest, NoBoxWhenTheEnvironmentSaysSo) {
  std::filesystem::create_directories(QV_TESTDATA_DIR);
  std::string path = std::string(QV_TESTDATA_DIR) + "/report_stderr.txt";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  setenv("QUORVALEN_NO_ERROR_BOX", "1", 1);
  report_with_stderr_on(fd, "no sound device could be opened");
  unsetenv("QUORVALEN_NO_ERROR_BOX");
  close(fd);
  EXPECT_EQ(memory_error_box_count(), 0);
}

TEST_F(ReportTest, TerminalGetsTheLineOnly) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // A name's control characters reach the terminal escaped.
  report_with_stderr_on(terminal, "data/\x1b[2Jmusic.zik: no such file");
  char seen[256] = {};
  ssize_t n = read(master, seen, sizeof seen - 1);
  close(terminal);
  close(master);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(seen).find("quorvalen: data/\\e[2Jmusic.zik: no such file"), std::string::npos) << seen;
  EXPECT_EQ(std::string(seen).find('\x1b'), std::string::npos);
  EXPECT_EQ(memory_error_box_count(), 0);
}

}  // namespace
