// quorvalen-capture's failures: each ends with one line on stderr and status 1
// (2 for a usage error, whose line is followed by a hint to --help), and leaves
// the folder exactly as it was: no output or temporary made, nothing there removed.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
    {"ThreeFiles", "", "a.show OUT.y4m b.mkv", "", "not expected", 2},
    {"OneFileOfNoEnding", "", "OUT.show", "", "'out.show' ends in none of .y4m, .mkv, .mp4 or .mov", 2},
    {"DataWithAShow", "", "--data data a.show OUT.y4m", "", "--data: names the built-in show's folder", 2},
    {"ShowMissing", "", "none.show OUT.y4m", "", "none.show: cannot be opened: No such file or directory", 1},
    {"ShowRefused", "printf 'format = 2\\n' > bad.show", "bad.show OUT.y4m", "", "bad.show:1:10: format must be 1", 1},
    {"NoBuiltInShowInData", "rm data/quorvalen.show", "--data data OUT.y4m", "",
     "data/quorvalen.show: cannot be opened: No such file or directory", 1},
    {"FolderMissing", "", "nowhere/OUT.y4m", "", "nowhere/out.y4m: cannot be written: No such file or directory", 1},
    {"NoFfmpeg", "", "--fps 30 OUT.mkv", "PATH=/nonexistent", "ffmpeg is not installed", 1},
    // The show stops at its third load; the pictures of the first clips are
    // already written by then and must go again.
    {"TruncatedMovie", "head -c 5000 data/bird2.movie > cut && mv cut data/bird2.movie", "OUT.y4m", "",
     "data/bird2.movie", 1},
    // Refused by the show's check, before any work.
    {"MissingMusic", "rm data/music.zik", "OUT.y4m", "", "data/music.zik: cannot be opened", 1},
    // Refused before any work, whatever is there.
    {"UnknownEnding", "echo keep > out.txt", "out.txt --seconds 1", "",
     "'out.txt' ends in none of .y4m, .mkv, .mp4 or .mov", 2},
    {"NoEnding", "", "out --seconds 1", "", "ends in none of", 2},
    {"DeviceOutput", "", "/dev/null --seconds 1", "", "'/dev/null' ends in none of", 2},
    {"FolderOutput", "mkdir out.mkv", "out.mkv --seconds 1", "", "out.mkv: is a folder", 1},
    {"FifoBesideY4m", "mkfifo out.wav", "out.y4m --seconds 1", "", "out.wav: is a FIFO, not a regular file", 1},
    {"OutputIsAnInput", "ln data/bird1.movie out.mkv", "out.mkv --seconds 1", "",
     "out.mkv: is the same file as the input data/bird1.movie", 1},
    {"WavBesideIsAnInput", "ln -s data/music.zik out.wav", "out.y4m --seconds 1", "",
     "out.wav: is the same file as the input data/music.zik", 1},
};

// The names and bytes of every file under dir, hidden ones included.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      files[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    } else {
      files[name] = entry.is_directory() ? "(folder)" : "(special)";
    }
  }
  return files;
}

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
  std::string in_dir = std::string("cd '") + dir.string() + "' && ";
  if (f.setup[0]) {
    ASSERT_EQ(std::system((in_dir + f.setup).c_str()), 0) << f.setup;
  }
  std::map<std::string, std::string> before = snapshot(dir);
  std::string command = in_dir + f.env + " '" + QV_BINARY_DIR + "/bin/quorvalen-capture' " + args + " 2>err.txt";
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
  // Everything as it was: nothing made, nothing removed, nothing changed.
  std::map<std::string, std::string> after = snapshot(dir);
  after.erase("err.txt");
  EXPECT_TRUE(after == before) << "the folder changed";
  for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << "left behind: " << name;
  for (const auto& [name, bytes] : before) EXPECT_TRUE(after.count(name)) << "removed: " << name;
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Failures, CaptureErrorTest, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

}  // namespace
