// Writes a show clip through the movie container's writer (show/movie_format.h).
#include "movie_writer.h"
#include "show/movie_format.h"

#include <cstdio>

int64_t write_movie(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out = movie_file_bytes(frames, static_cast<int32_t>(frames.size()));
  if (!write_movie_file(path.c_str(), out)) {
    std::fprintf(stderr, "quorvalen-showdata: cannot write %s\n", path.c_str());
    return -1;
  }
  return static_cast<int64_t>(out.size());
}
