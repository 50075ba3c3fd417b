// quorvalen-capture's failures: each ends with one line on stderr and status 1
// (2 for a usage error, whose line is followed by a hint to --help), and leaves
// no output file behind.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Failure {
  const char* name;
  const char* setup;   // shell commands run first in the case's own folder
  const char* args;    // after the program name; OUT is the output path
  const char* env;     // prefix of the command (environment settings)
  const char* expect;  // a piece of the line naming the problem
  int status;          // 1 for a failure of the work, 2 for a usage error
};

const Failure failures[] = {
    {"NoOutput", "", "", "", "OUT is required", 2},
    {"FpsZero", "", "OUT.y4m --fps 0", "", "--fps must be a whole number from 1 to 120", 2},
    {"FpsZeroFirst", "", "--fps 0 OUT.y4m", "", "--fps must be a whole number from 1 to 120", 2},
    {"FpsNotANumber", "", "OUT.y4m --fps many", "", "--fps must be a whole number from 1 to 120", 2},
    {"SecondsZeroFirst", "", "--seconds 0 OUT.y4m", "", "--seconds must be a whole number from 1 to 86400", 2},
    {"UnknownOption", "", "OUT.y4m --loud", "", "not expected: --loud", 2},
    {"TwoOutputs", "", "OUT.y4m OUT.mkv", "", "not expected", 2},
    {"FolderMissing", "", "nowhere/OUT.y4m", "", "nowhere/out.y4m: cannot be written: No such file or directory", 1},
    {"NoFfmpeg", "", "--fps 30 OUT.mkv", "PATH=/nonexistent", "ffmpeg is not installed", 1},
    // The show stops at its third load; the pictures of the first clips are
    // already written by then and must go again.
    {"TruncatedMovie", "head -c 5000 data/bird2.movie > cut && mv cut data/bird2.movie", "OUT.y4m", "",
     "data/bird2.movie", 1},
    {"MissingMusic", "rm data/music.zik", "OUT.y4m", "", "data/music.zik", 1},
};

struct CaptureErrorTest : testing::TestWithParam<Failure> {};

TEST_P(CaptureErrorTest, OneLineExitOneNoOutputLeft) {
  const Failure& f = GetParam();
  fs::path dir = fs::path(QV_TESTDATA_DIR) / "capture_errors" / f.name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(fs::path(QV_SOURCE_DIR) / "data", dir / "data");
  std::string args = f.args;
  size_t at = args.find("OUT");
  if (at != std::string::npos) args.replace(at, 3, "out");
  std::string command = std::string("cd '") + dir.string() + "' && " + (f.setup[0] ? std::string(f.setup) + " && " : "") +
                        f.env + " '" + QV_BINARY_DIR + "/bin/quorvalen-capture' " + args + " 2>err.txt";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), f.status) << command;
  std::ifstream in(dir / "err.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last line is the error (a progress bar or the usage may come before it).
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  std::string last = text.substr(0, text.size() - 1);
  if (f.status == 2) {
    // The hint to --help comes after the line.
    const std::string hint = "\nTry 'quorvalen-capture --help' for more information.";
    ASSERT_GT(last.size(), hint.size());
    EXPECT_EQ(last.substr(last.size() - hint.size()), hint);
    last.resize(last.size() - hint.size());
  }
  last = last.substr(last.find_last_of("\n\r") == std::string::npos ? 0 : last.find_last_of("\n\r") + 1);
  EXPECT_EQ(last.rfind("quorvalen-capture: ", 0), 0u) << last;
  EXPECT_NE(last.find(f.expect), std::string::npos) << last;
  for (const char* made : {"out.y4m", "out.wav", "out.mkv", "out.mkv.sound.wav", "out.mkv.video.mkv"}) {
    EXPECT_FALSE(fs::exists(dir / made)) << made;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Failures, CaptureErrorTest, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
