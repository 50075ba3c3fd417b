// Test fixtures for the movie tests: codestreams encoded through the tools' encoder
// into memory, movie files assembled from payloads, per-test file paths.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "show/movie_format.h"
#include "tests/test_folder.h"

// Produces the test inputs in memory and moves them to and from disk. Codestreams come by two
// routes: seeded random samples run through the real encoder, or markers written by hand from a
// HandCodestream, whose packets carry no samples. Either kind can serve as a payload for
// movie_bytes, and the result goes through write_file to a path from test_path. Nothing is shared
// between calls.
TestPicture random_picture(int32_t width, int32_t height, int32_t count, uint32_t seed) {
  TestPicture picture;
  picture.x1 = width;
  picture.y1 = height;
  std::mt19937 random(seed);
  for (int32_t k = 0; k < count; k++) {
    picture.dx.push_back(1);
    picture.dy.push_back(1);
    std::vector<int32_t> plane(size_t(width) * size_t(height));
    for (int32_t& sample : plane) sample = int32_t(random() & 255);
    picture.planes.push_back(plane);
  }
  return picture;
}

std::vector<uint8_t> encode_codestream(const TestPicture& picture, bool lossless) {
  std::vector<uint8_t> codestream = encode_j2k_picture(picture, lossless ? 0.0f : 8.0f, 6);
  // A refusal marks the test failed but does not stop it, so the caller still receives the empty
  // vector.
  EXPECT_FALSE(codestream.empty()) << "the OpenJPEG encoder refused a test picture";
  return codestream;
}

// Big-endian, as JPEG 2000 markers require; bits above the low 16 are dropped.
static void put16(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}
static void put32(std::vector<uint8_t>* out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

// A COD marker segment: LRCP, the layers, no colour transform, the levels, the
// code-block exponents, the 5/3 wavelet, and the precincts when given.
static void put_cod(std::vector<uint8_t>* out, const HandCodestream& h, uint8_t block_w, uint8_t block_h) {
  put16(out, 0xFF52);
  // The length counts itself but not the marker: 12 fixed bytes, then one per precinct entry.
  put16(out, uint32_t(12 + h.precincts.size()));
  out->push_back(h.precincts.empty() ? 0 : 1);
  out->push_back(0);
  put16(out, h.layers);
  out->push_back(0);
  out->push_back(h.levels);
  out->push_back(block_w);
  out->push_back(block_h);
  out->push_back(0);
  out->push_back(1);
  out->insert(out->end(), h.precincts.begin(), h.precincts.end());
}

std::vector<uint8_t> hand_codestream(const HandCodestream& h) {
  // A zero tile size becomes the picture's, which gives exactly one tile.
  const uint32_t tile_w = h.tile_width ? h.tile_width : h.width, tile_h = h.tile_height ? h.tile_height : h.height;
  std::vector<uint8_t> out = {0xFF, 0x4F, 0xFF, 0x51};
  put16(&out, uint32_t(38 + 3 * h.dx.size()));
  put16(&out, 0);
  for (uint32_t v : {h.width, h.height, 0u, 0u, tile_w, tile_h, 0u, 0u}) put32(&out, v);
  put16(&out, uint32_t(h.dx.size()));
  // dy is indexed by dx's size, so it must be at least as long.
  for (size_t k = 0; k < h.dx.size(); k++) {
    out.push_back(7);  // 8-bit unsigned
    out.push_back(h.dx[k]);
    out.push_back(h.dy[k]);
  }
  put_cod(&out, h, h.block_w, h.block_h);
  // QCD: no quantization, two guard bits, an exponent of 8 (9 above the lowest band).
  const uint32_t bands = 1 + 3 * uint32_t(h.levels);
  put16(&out, 0xFF5C);
  put16(&out, 3 + bands);
  out.push_back(0x40);
  for (uint32_t b = 0; b < bands; b++) out.push_back(uint8_t((b == 0 ? 8 : 9) << 3));
  // Rounds up so a partial tile counts: width 100 with tiles of 64 gives (100 + 63) / 64 = 2
  // columns.
  const uint32_t tiles = ((h.width + tile_w - 1) / tile_w) * ((h.height + tile_h - 1) / tile_h);
  for (uint32_t t = 0; t < tiles; t++) {
    std::vector<uint8_t> header;
    // Built before the SOT segment because the tile-part length written there includes it.
    if (h.tile_cod) put_cod(&header, h, h.tile_block, h.tile_block);
    put16(&out, 0xFF90);
    put16(&out, 10);
    put16(&out, t);
    // Counted from the SOT marker through the last packet: with no tile COD and 4 packets, 12 + 0
    // + 2 + 4 = 18.
    put32(&out, uint32_t(12 + header.size() + 2 + h.packets));
    out.push_back(0);
    out.push_back(1);
    out.insert(out.end(), header.begin(), header.end());
    put16(&out, 0xFF93);
    // A packet header whose first bit is 0 means an empty packet, so one zero byte is a whole
    // packet.
    out.insert(out.end(), h.packets, 0);
  }
  put16(&out, 0xFFD9);
  return out;
}

std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads, int32_t count) {
  return movie_file_bytes(payloads, count);
}

std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads) {
  return movie_bytes(payloads, int32_t(payloads.size()));
}

std::string test_path(const std::string& name) { return (test_folder("show") / name).string(); }

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Truncating matters when a test rewrites a clip under the same name: no tail of a longer old
  // file remains.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream-buffer iterators keep whitespace bytes; a file that cannot be opened yields an empty
  // vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
