// The movie container writer: a 9-byte header and length-prefixed frames.
#include "movie_writer.h"

#include <cstdio>

static void put_u32le(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

int64_t write_movie(const std::string& path, const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<uint8_t> out = {'Q', 'V', 'M', 'O', 'V'};
  put_u32le(out, static_cast<uint32_t>(frames.size()));
  for (const std::vector<uint8_t>& frame : frames) {
    put_u32le(out, static_cast<uint32_t>(frame.size()));
    out.insert(out.end(), frame.begin(), frame.end());
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "quorvalen-showdata: cannot write %s\n", path.c_str());
    return -1;
  }
  bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
  ok = (std::fclose(file) == 0) && ok;
  if (!ok) {
    std::fprintf(stderr, "quorvalen-showdata: writing %s failed\n", path.c_str());
    return -1;
  }
  return static_cast<int64_t>(out.size());
}
