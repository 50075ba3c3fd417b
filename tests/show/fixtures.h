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
// A codestream written byte by byte, with empty packets: the headers a hostile
// file can hold without the samples an encoder would need. SIZ from the fields,
// COD (LRCP), QCD without quantization, one tile-part per tile with its optional
// COD, and EOC.
struct HandCodestream {
  uint32_t width = 0, height = 0;
  uint32_t tile_width = 0, tile_height = 0;  // 0: one tile over the picture
  std::vector<uint8_t> dx, dy;               // per component, 1 to 4 of them (or 2, 5...)
  uint8_t levels = 0;                        // decomposition levels
  uint8_t block_w = 4, block_h = 4;          // code-block exponents less 2: 4 is 64
  std::vector<uint8_t> precincts;            // PPx | PPy << 4 per resolution; empty: none
  uint16_t layers = 1;
  bool tile_cod = false;                     // each tile-part restates COD with tile_block
  uint8_t tile_block = 0;                    // the tile-parts' code-block exponents
  uint32_t packets = 4;                      // empty packets (one byte each) per tile-part
};
std::vector<uint8_t> hand_codestream(const HandCodestream& header);
// A movie file: 5 header bytes "QVMOV", the count, then one record per payload.
std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads, int32_t count);
std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads);
// A path under the test data folder unique to the running test, ending in name.
std::string test_path(const std::string& name);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);
