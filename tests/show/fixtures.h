// Test fixtures for the movie tests: small JPEG 2000 codestreams encoded here with
// the OpenJPEG library, movie files built from payloads, and file helpers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/j2k_encoder.h"

// Test pictures are the encoder's own record (tools/common/j2k_encoder.h).
using TestPicture = J2kPicture;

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
