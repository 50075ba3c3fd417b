// The sound file (a WAV header whose sizes are patched at the end) and ffmpeg as
// a child process fed through a pipe.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "capture.h"

extern char** environ;

static void put_u16(uint8_t* at, uint32_t v) {
  at[0] = (uint8_t)v;
  at[1] = (uint8_t)(v >> 8);
}
static void put_u32(uint8_t* at, uint32_t v) {
  put_u16(at, v);
  put_u16(at + 2, v >> 16);
}

// The 44-byte canonical header of PCM 44100 Hz, 2 channels, 16 bits.
static void fill_wav_header(uint8_t* h, int64_t frames) {
  uint32_t data_bytes = (uint32_t)(frames * 4);
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);
  put_u16(h + 22, 2);
  put_u32(h + 24, 44100);
  put_u32(h + 28, 176400);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
}

bool begin_wav(FILE* out) {
  uint8_t header[44];
  fill_wav_header(header, 0);
  return std::fwrite(header, 1, 44, out) == 44;
}

bool write_wav_frames(FILE* out, const int16_t* samples, int64_t frames) {
  // The samples are little-endian 16-bit values already, as the ring holds them.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "WAV data is written as held in memory");
  return std::fwrite(samples, 4, (size_t)frames, out) == (size_t)frames;
}

bool finish_wav(FILE* out, int64_t frames) {
  // A WAV file counts its bytes in 32 bits: about 6.7 hours of sound.
  if (frames * 4 > 0xffffffffLL - 36) return false;
  uint8_t header[44];
  fill_wav_header(header, frames);
  if (std::fseek(out, 0, SEEK_SET) != 0) return false;
  if (std::fwrite(header, 1, 44, out) != 44) return false;
  return std::fflush(out) == 0;
}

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

bool start_ffmpeg(const std::string& program, const char* const* args, FILE** input, int* pid) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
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
