// ffmpeg as a helper process (started through tools/common/safe_output.h): fed
// through a pipe or read from one, its standard error kept in memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tools/common/ffmpeg.h"
#include "tools/common/safe_output.h"

std::string find_ffmpeg() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/ffmpeg";
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

bool start_ffmpeg(const std::string& program, const char* const* args, int32_t pipes, FfmpegRun* run) {
  *run = FfmpegRun();
  const bool with_input = pipes == ffmpeg_input_pipe, with_output = pipes == ffmpeg_output_pipe;
  int fds[2] = {-1, -1};
  if (pipes != ffmpeg_no_pipe && pipe2(fds, O_CLOEXEC) != 0) return false;
  // A picture stream's pipe of a megabyte (where the system allows it) takes two
  // pictures at a time: ffmpeg then reads each in one or two calls, and the writer
  // is woken once a picture instead of every 64 KB.
  if (with_input) fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  // Its messages go to a file in memory; without one, to our stderr.
  run->said = memfd_create("ffmpeg-stderr", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_input) posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  if (with_output) posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (run->said >= 0) posix_spawn_file_actions_adddup2(&actions, run->said, STDERR_FILENO);
  int pid = -1;
  bool started = spawn_helper(program.c_str(), args, &actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  // The tool keeps its own end of the pipe only.
  if (with_input) close(fds[0]);
  if (with_output) close(fds[1]);
  if (!started) {
    if (with_input) close(fds[1]);
    if (with_output) close(fds[0]);
    if (run->said >= 0) close(run->said);
    run->said = -1;
    return false;
  }
  run->pid = pid;
  if (with_input) {
    run->input = fdopen(fds[1], "wb");
    if (run->input == nullptr) {
      close(fds[1]);
      stop_ffmpeg(run, nullptr);
      return false;
    }
  }
  if (with_output) {
    run->output = fdopen(fds[0], "rb");
    if (run->output == nullptr) {
      close(fds[0]);
      stop_ffmpeg(run, nullptr);
      return false;
    }
  }
  return true;
}

// What ffmpeg wrote on its standard error, at most 64 KiB of it.
static std::string read_said(int fd) {
  std::string text;
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return text;
  char buffer[4096];
  for (ssize_t got; text.size() < 65536 && (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
  return text;
}

bool finish_ffmpeg(FfmpegRun* run, std::string* said) {
  if (run->input) std::fclose(run->input);
  run->input = nullptr;
  if (run->output) std::fclose(run->output);
  run->output = nullptr;
  int status = run->pid > 0 ? wait_helper(run->pid) : -1;
  run->pid = -1;
  if (said) *said = read_said(run->said);
  if (run->said >= 0) close(run->said);
  run->said = -1;
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void stop_ffmpeg(FfmpegRun* run, std::string* said) {
  if (run->pid > 0) kill(-run->pid, SIGKILL);
  finish_ffmpeg(run, said);
}
