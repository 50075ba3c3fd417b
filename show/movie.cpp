// Movie files: loading a clip whole into memory (with the bounded wait for its
// expected size and the load charge to the FrameClock), frame records.
#include "show/movie.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/decode.h"
#include "show/frame_cache.h"
#include "show/movie_format.h"

MovieClip movie_clip = {nullptr, 0, 0};

// How long wait_for_size waits for a file to reach its expected size.
static const int64_t wait_limit_seconds = 10;
static std::string error_line;

static bool fail(const char* path, const std::string& what) {
  error_line = std::string(path) + ": " + what;
  return false;
}

// What file_size's errno says of a file: a folder and a file of another kind
// (a device, a FIFO) by name, otherwise the system's reason.
static std::string cannot_open(int reason) {
  if (reason == EISDIR) return "is a folder";
  if (reason == EINVAL) return "is not a regular file";
  return std::string("cannot be opened: ") + std::strerror(reason);
}

// Deviation: the size is the file system's, of a regular file that can be
// opened, where opening and seeking to the end would give a folder 2^63 - 1
// bytes (and a FIFO would hold the show until someone writes into it).
// (tests/show/movie_test.cpp: LoadErrors)
int64_t file_size(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  FILE* file = std::fopen(path, "rb");
  if (!file) return -1;
  std::fclose(file);
  return st.st_size;
}

const char* movie_error() { return error_line.c_str(); }

// Deviation: the wait for the expected size gives up after 10 s and polls every
// millisecond instead of spinning; a file that never grows would hang the show.
// (tests/show/movie_test.cpp: LoadErrors)
// Deviation: the wait takes a quit (Escape, the window closed, SIGTERM) at once and
// ends there, as the frame passes do, and a file that is there but cannot be opened
// (no read permission) is refused at once with the system's reason: only a file
// missing or of another size can still become the one expected.
// (tests/show/show_test.cpp: QuitDuringAWait.EndsTheShowThere;
// tests/show/movie_test.cpp: LoadErrors)
bool wait_for_size(const char* path, int32_t expected_size) {
  const int64_t start = perf_counter();
  for (;;) {
    if (quit_pending()) {
      error_line.clear();
      return false;
    }
    int64_t size = file_size(path);
    if (size == expected_size) return true;
    const int reason = errno;
    if (size < 0 && reason != ENOENT) return fail(path, cannot_open(reason));
    if ((perf_counter() - start) / perf_frequency() >= wait_limit_seconds) {
      const std::string expected = std::to_string(expected_size) + " bytes";
      const std::string waited = " (waited " + std::to_string(wait_limit_seconds) + " s";
      if (size < 0) return fail(path, cannot_open(reason) + waited + " for " + expected + ")");
      return fail(path, "has " + std::to_string(size) + " bytes, expected " + expected + waited + ")");
    }
    sleep_ms(1);
  }
}

static bool read_whole_file(const char* path) {
  int64_t size = file_size(path);
  if (size < 0) return fail(path, cannot_open(errno));
  if (size < movie_header_bytes)
    return fail(path, "has " + std::to_string(size) + " bytes, too short for a movie header (9)");
  // Record lengths and the expected sizes are 32-bit: no movie is larger.
  if (size > INT32_MAX) return fail(path, "has " + std::to_string(size) + " bytes, more than a movie can hold");
  FILE* file = std::fopen(path, "rb");
  if (!file) return fail(path, cannot_open(errno));
  uint8_t* data = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (!data) {
    std::fclose(file);
    return fail(path, "no memory for " + std::to_string(size) + " bytes");
  }
  size_t got = std::fread(data, 1, size_t(size), file);
  int read_errno = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (int64_t(got) != size) {
    std::free(data);
    std::string reason = read_errno != 0 ? std::string(": ") + std::strerror(read_errno) : std::string();
    return fail(path, "read " + std::to_string(got) + " of " + std::to_string(size) + " bytes" + reason);
  }
  movie_clip.data = data;
  movie_clip.size = size;
  return true;
}

bool load_movie(const char* path, int32_t expected_size) {
  frame_begin();
  // Deviation: a clip still loaded is freed first, so a load never leaks it and a
  // failed load leaves no clip. (tests/show/movie_test.cpp: LoadErrors)
  free_movie();
  if (expected_size > 0 && !wait_for_size(path, expected_size)) return false;
  if (!read_whole_file(path)) return false;
  // Deviation: frame_count is checked against the file once here; the clip keeps
  // the records that lie wholly inside it, and a negative count reads as 0.
  // (tests/show/movie_test.cpp: LoadTrimsFrameCount)
  int32_t claimed = movie_claimed_count(movie_clip.data, movie_clip.size);
  movie_clip.frame_count = movie_fitting_records(movie_clip.data, movie_clip.size, claimed);
  // The same single-precision milliseconds the frame clock uses, so a 1000 ms load
  // charges 1000, not 999.
  frame_clock.lateness_ms = static_cast<int32_t>(frame_elapsed_ms());
  error_line.clear();
  return true;
}

void free_movie() {
  // The decoder thread reads the clip's bytes: it ends before they go. The clip's
  // pictures go back to the system with it, most of them from the decoder
  // thread's own heap arena, so that memory does not build up from clip to clip.
  keep_decoder_memory(false);
  drop_clip_frames();
  keep_decoder_memory(true);
  movie_clip.frame_count = 0;
  std::free(movie_clip.data);
  movie_clip.data = nullptr;
  movie_clip.size = 0;
}

// Deviation: the walk stops at the first record that does not fit instead of
// leaving data; callers then find no frame there. (tests/show/movie_test.cpp: FrameRecordOffsets)
int64_t frame_record(int32_t index) { return movie_record_offset(movie_clip.data, movie_clip.size, index); }

void reset_movie() {
  free_movie();
  error_line.clear();
}
