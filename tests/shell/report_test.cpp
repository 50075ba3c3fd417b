// Fatal errors: the line always goes to stderr, and into an error box with the
// same words only when the program was started from its desktop entry, wherever
// stderr goes (a terminal, a log file, a pipe).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/report.h"
#include "tests/test_folder.h"

namespace {

// Runs report_fatal with stderr on the file descriptor to, then puts stderr back.
void report_with_stderr_on(int to, const char* line) {
  // Flushing on both sides of the call keeps earlier text on the old stderr and puts the reported
  // line on the descriptor under test before stderr is switched back.
  std::fflush(stderr);
  int saved = dup(STDERR_FILENO);
  // An ASSERT here leaves only this helper; the calling test carries on.
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(to, STDERR_FILENO), 0);
  report_fatal(line);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
}

// Where stderr goes: a file, a pipe or a terminal, as two descriptors: the one
// the program writes to and the one the test reads what came from.
enum StderrKind { to_file, to_pipe, to_terminal };
struct Stderr {
  int write_end = -1;
  int read_end = -1;
};

Stderr open_stderr(StderrKind kind) {
  Stderr e;
  if (kind == to_file) {
    // The test's own file: the cases run side by side in separate processes.
    const std::string path = (test_folder("shell") / "stderr.txt").string();
    e.write_end = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    e.read_end = open(path.c_str(), O_RDONLY);
  } else if (kind == to_pipe) {
    int ends[2];
    if (pipe(ends) == 0) {
      e.read_end = ends[0];
      e.write_end = ends[1];
    }
  } else {
    e.read_end = posix_openpt(O_RDWR | O_NOCTTY);
    if (e.read_end >= 0 && grantpt(e.read_end) == 0 && unlockpt(e.read_end) == 0)
      e.write_end = open(ptsname(e.read_end), O_RDWR | O_NOCTTY);
  }
  return e;
}

std::string read_some(int fd) {
  char seen[256] = {};
  ssize_t n = read(fd, seen, sizeof seen - 1);
  return n > 0 ? std::string(seen, size_t(n)) : std::string();
}

struct ReportCase {
  const char* name;
  StderrKind where;
  bool from_desktop;
};
const ReportCase report_cases[] = {
    {"FileFromDesktop", to_file, true},      {"FileFromAScript", to_file, false},
    {"PipeFromDesktop", to_pipe, true},      {"PipeFromAScript", to_pipe, false},
    {"TerminalFromDesktop", to_terminal, true}, {"TerminalFromAShell", to_terminal, false},
};

struct ReportTest : testing::TestWithParam<ReportCase> {
  void SetUp() override {
    select_backend(backend_memory);
    reset_memory_platform();
    reset_report();
  }
  void TearDown() override {
    reset_report();
    reset_memory_platform();
    select_backend(backend_sdl);
  }
};

TEST_P(ReportTest, LineOnStderrAndABoxOnlyFromTheDesktop) {
  const ReportCase& c = GetParam();
  Stderr err = open_stderr(c.where);
  ASSERT_GE(err.write_end, 0);
  ASSERT_GE(err.read_end, 0);
  report.error_box = c.from_desktop;
  // A name's control characters reach stderr and the box escaped.
  report_with_stderr_on(err.write_end, "data/\x1b[2Jmusic.zik: no such file");
  close(err.write_end);
  const std::string said = read_some(err.read_end);
  close(err.read_end);
  // A terminal turns the newline into CR LF.
  EXPECT_EQ(said.substr(0, said.find_first_of("\r\n")), "quorvalen: data/\\e[2Jmusic.zik: no such file");
  EXPECT_EQ(memory_error_box_count(), c.from_desktop ? 1 : 0);
  if (c.from_desktop) {
    EXPECT_STREQ(memory_error_box(), "quorvalen: data/\\e[2Jmusic.zik: no such file");
  }
}

INSTANTIATE_TEST_SUITE_P(Stderr, ReportTest, testing::ValuesIn(report_cases),
                         [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

}  // namespace
