// ffmpeg as a child process fed through a pipe.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "capture.h"

// Looks for an executable along PATH, runs it with its standard input on the read end of a pipe,
// and later collects its exit status. start_ffmpeg hands its caller the write end as a FILE, with
// the child's pid. Both go to finish_ffmpeg, which closes the one and then waits on the other.
extern char** environ;

std::string find_ffmpeg() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::string dirs = path;
  size_t start = 0;
  // The <= lets an empty last entry be tried too: for "/bin:" start reaches 5, the length, and the
  // candidate is ./ffmpeg.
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

bool start_ffmpeg(const std::string& program, const char* const* args, FILE** input, int* pid) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  // The child must not keep a copy of the write end, or its input would never end and the wait in
  // finish_ffmpeg would hang.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t child = 0;
  int failed = posix_spawn(&child, program.c_str(), &actions, nullptr, const_cast<char* const*>(args), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  if (failed != 0) {
    close(fds[1]);
    return false;
  }
  *input = fdopen(fds[1], "wb");
  if (*input == nullptr) {
    close(fds[1]);
    finish_ffmpeg(nullptr, child);
    return false;
  }
  *pid = child;
  return true;
}

bool finish_ffmpeg(FILE* input, int pid) {
  if (input) std::fclose(input);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
