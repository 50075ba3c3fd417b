// Test fixtures for the movie tests: codestreams encoded through the tools' encoder
// into memory, movie files assembled from payloads, per-test file paths.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "show/movie_format.h"

// Makes the movie tests' input: pictures with known samples, their codestreams, movie files
// wrapped around those, and a folder per test to keep files in. Samples stay within 0 to 255 and
// depend only on the seed, so a test can compare decoded pixels with the planes it still holds.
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
  // A refusal marks the test failed but does not stop it; the caller still gets the empty vector.
  EXPECT_FALSE(codestream.empty()) << "the OpenJPEG encoder refused a test picture";
  return codestream;
}

// The count is separate from the payloads so that a test can make the two disagree.
std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads, int32_t count) {
  return movie_file_bytes(payloads, count);
}

std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads) {
  return movie_bytes(payloads, int32_t(payloads.size()));
}

// Needs a running test, since current_test_info is null outside one.
std::string test_path(const std::string& name) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string folder = std::string(QV_TESTDATA_DIR) + "/show/" + test->test_suite_name() + "." + test->name();
  // Parameterised names contain slashes, which would nest folders. Only those after "/show/" (6
  // characters, hence + 5) change: Encoders/ExternalEncoders becomes Encoders_ExternalEncoders.
  for (char& c : folder)
    if (c == '/' && &c > folder.data() + std::strlen(QV_TESTDATA_DIR) + 5) c = '_';
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, just like an empty file.
std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
