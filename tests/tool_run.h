// A command line run through the shell in a folder, as a person would type it,
// with its exit status and both its streams collected; and a file read whole.
#pragma once
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct ToolRun {
  int status;  // the exit status, or -1 when it ended by a signal
  std::string out, err;
};

// The whole file as it is (empty when it cannot be read).
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the command line (already quoted where needed) in dir; its streams go
// through dir/stdout.txt and dir/stderr.txt.
inline ToolRun run_in(const std::filesystem::path& dir, const std::string& command) {
  const std::string line = "cd '" + dir.string() + "' && ( " + command + " ) >stdout.txt 2>stderr.txt";
  const int status = std::system(line.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(dir / "stdout.txt"), read_text(dir / "stderr.txt")};
}
