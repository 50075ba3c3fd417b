// Writes a show clip through the movie container's writer (show/movie_format.h).
#include "movie_writer.h"

#include <cerrno>
#include <cstdio>

#include "show/movie_format.h"

int64_t write_movie(SafeOutput* out, const std::vector<std::vector<uint8_t>>& frames, std::string* error) {
  std::vector<uint8_t> bytes = movie_file_bytes(frames, static_cast<int32_t>(frames.size()));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out->file) != bytes.size()) {
    *error = write_failure(*out, errno);
    return -1;
  }
  return static_cast<int64_t>(bytes.size());
}
