// Test fixtures for the movie tests: small JPEG 2000 codestreams encoded here with
// the OpenJPEG library, movie files built from payloads, and file helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A picture to encode: extents on the reference grid, then per component its
// sub-sampling and its samples (row by row, ceil((x1 - x0) / dx) per row).
struct TestPicture {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t precision = 8;
  std::vector<int32_t> dx, dy;
  std::vector<std::vector<int32_t>> planes;
};

// A picture of count components of width x height, sample values from the seed.
TestPicture random_picture(int32_t width, int32_t height, int32_t count, uint32_t seed);
// One raw codestream (starting FF 4F FF 51): reversible 5/3 when lossless, else 9/7.
std::vector<uint8_t> encode_codestream(const TestPicture& picture, bool lossless);
// A movie file: 5 header bytes "QVMOV", the count, then one record per payload.
std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads, int32_t count);
std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads);
// A path under the test data folder unique to the running test, ending in name.
std::string test_path(const std::string& name);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
