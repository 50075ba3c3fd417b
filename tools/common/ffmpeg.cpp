// ffmpeg as a helper process (started through tools/common/safe_output.h): fed
// through a pipe or read from one, its standard error kept in memory.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// A pipe for a helper, both ends closed on exec; the helper's end is placed at
// 10 or above, so that moving it onto descriptor 0 or 3 is always a real dup2
// (which clears close-on-exec) and never lands on the other pipe's end.
static bool helper_pipe(int fds[2], bool helper_reads) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  int& helper_end = fds[helper_reads ? 0 : 1];
  int moved = fcntl(helper_end, F_DUPFD_CLOEXEC, 10);
  if (moved < 0) {
    int saved = errno;
    close(fds[0]);
    close(fds[1]);
    errno = saved;
    return false;
  }
  close(helper_end);
  helper_end = moved;
  return true;
}

// Our end of a pipe as a stream; closes it when that cannot be had.
static FILE* pipe_stream(int fd, const char* mode) {
  FILE* stream = fdopen(fd, mode);
  if (stream == nullptr) close(fd);
  return stream;
}

bool start_ffmpeg(const std::string& program, const char* const* args, int32_t pipes, FfmpegRun* run) {
  *run = FfmpegRun();
  const bool with_input = pipes == ffmpeg_input_pipe || pipes == ffmpeg_two_input_pipes;
  const bool with_second = pipes == ffmpeg_two_input_pipes, with_output = pipes == ffmpeg_output_pipe;
  int in[2] = {-1, -1}, second[2] = {-1, -1}, out[2] = {-1, -1};
  if ((with_input && !helper_pipe(in, true)) || (with_second && !helper_pipe(second, true)) ||
      (with_output && !helper_pipe(out, false))) {
    int saved = errno;
    for (int fd : {in[0], in[1], second[0], second[1]}) {
      if (fd >= 0) close(fd);
    }
    errno = saved;
    return false;
  }
  // An input pipe of a megabyte (where the system allows it) takes two pictures
  // at a time: ffmpeg then reads each in one or two calls, and the writer is woken
  // once a picture instead of every 64 KB. The sound's holds six seconds, so that
  // the sound written as the show plays never waits for pictures still on their way.
  if (with_input) fcntl(in[1], F_SETPIPE_SZ, 1 << 20);
  if (with_second) fcntl(second[1], F_SETPIPE_SZ, 1 << 20);
  // Its messages go to a file in memory; without one, to our stderr.
  run->said = memfd_create("ffmpeg-stderr", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  if (with_second) posix_spawn_file_actions_adddup2(&actions, second[0], 3);
  if (with_output) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (run->said >= 0) posix_spawn_file_actions_adddup2(&actions, run->said, STDERR_FILENO);
  int pid = -1;
  bool started = spawn_helper(program.c_str(), args, &actions, &pid);
  int saved = errno;
  posix_spawn_file_actions_destroy(&actions);
  // The tool keeps its own ends of the pipes only.
  for (int fd : {in[0], second[0], out[1]}) {
    if (fd >= 0) close(fd);
  }
  if (!started) {
    for (int fd : {in[1], second[1], out[0]}) {
      if (fd >= 0) close(fd);
    }
    if (run->said >= 0) close(run->said);
    run->said = -1;
    errno = saved;
    return false;
  }
  run->pid = pid;
  if (with_input) run->input = pipe_stream(in[1], "wb");
  if (with_second) run->second_input = pipe_stream(second[1], "wb");
  if (with_output) run->output = pipe_stream(out[0], "rb");
  if ((with_input && !run->input) || (with_second && !run->second_input) || (with_output && !run->output)) {
    // pipe_stream closed the end it could not wrap; the others close here.
    saved = errno;
    stop_ffmpeg(run, nullptr);
    errno = saved;
    return false;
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
  if (run->second_input) std::fclose(run->second_input);
  run->second_input = nullptr;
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
