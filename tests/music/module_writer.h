// Module bytes for the tests from plain descriptions, so each fixture shows
// exactly the bytes under test: XM through the engine's own writer
// (music/xm_writer.h: XmDesc, xm_bytes), MOD through the small writer here.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "music/xm_writer.h"

using Bytes = std::vector<uint8_t>;

inline void put_u16be(Bytes& b, uint32_t v) {
  put_u8(b, (v >> 8) & 0xFF);
  put_u8(b, v & 0xFF);
}

// Lengths and loop fields count words of two bytes.
struct ModSampleDesc {
  uint16_t length_words = 0;
  uint8_t finetune = 0;
  uint8_t volume = 64;
  uint16_t loop_start_words = 0;
  uint16_t loop_length_words = 1;
};

struct ModDesc {
  const char* signature = "M.K.";
  uint8_t song_length = 1;
  Bytes orders = {0};
  ModSampleDesc samples[31];
  // Cells of every pattern, 4 bytes each, row by row; missing cells are zero.
  std::vector<Bytes> patterns;
  // Not written to the file, so it has to match the channel count that signature stands for.
  int32_t channels = 4;  // for sizing the pattern blocks
  Bytes sample_data;     // all samples' data, as stored
};

// The 20-byte title, 31 records of 30 bytes, 2 single bytes and 128 orders put the signature at
// offset 1080 and the first pattern at 1084. No pattern count is written.
inline Bytes mod_bytes(const ModDesc& desc) {
  Bytes b;
  put_text(b, "fixture", 20);
  for (const ModSampleDesc& s : desc.samples) {
    put_text(b, "sample", 22);
    put_u16be(b, s.length_words);
    put_u8(b, s.finetune);
    put_u8(b, s.volume);
    put_u16be(b, s.loop_start_words);
    put_u16be(b, s.loop_length_words);
  }
  put_u8(b, desc.song_length);
  put_u8(b, 127);
  Bytes orders = desc.orders;
  orders.resize(128, 0);
  put_bytes(b, orders);
  put_text(b, desc.signature, 4);
  for (const Bytes& p : desc.patterns) {
    Bytes cells = p;
    // 64 rows of 4 bytes per channel: 1024 bytes for 4 channels. Longer input is cut to that.
    cells.resize(64 * 4 * desc.channels, 0);
    put_bytes(b, cells);
  }
  put_bytes(b, desc.sample_data);
  return b;
}

// Writes bytes to a file named name under build/test-modules, prefixed with the
// running test's name (ctest runs tests in parallel); returns its path.
inline std::string write_module(const std::string& name, const Bytes& bytes) {
  std::string dir = std::string(QV_BINARY_DIR) + "/test-modules";
  std::filesystem::create_directories(dir);
  // Null when no test is running; the name then gets no prefix.
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string prefix = info ? std::string(info->test_suite_name()) + "." + info->name() + "." : "";
  for (char& c : prefix) {
    // A slash in a parameterised test's name would otherwise be taken as a directory.
    if (c == '/') c = '_';
  }
  std::string path = dir + "/" + prefix + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // Does not fail the test by itself; the caller gets an empty path.
  if (f == nullptr) return "";
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}
