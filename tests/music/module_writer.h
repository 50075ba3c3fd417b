// A tiny XM and MOD writer for loader tests: builds module bytes from plain
// descriptions, so each fixture shows exactly the bytes under test.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Appends fields byte by byte to a growing vector, which xm_bytes and mod_bytes fill in file order
// and write_module puts on disk. Record counts come from the descriptions' vectors unless an
// override replaces them, and stated sizes and lengths are written as given. A fixture can
// therefore contradict its own contents, which the refusal and truncation tests rely on.
inline void put_u8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void put_u16le(Bytes& b, uint32_t v) {
  put_u8(b, v & 0xFF);
  put_u8(b, (v >> 8) & 0xFF);
}
// Low word first, so 0x12345678 becomes 78 56 34 12.
inline void put_u32le(Bytes& b, uint32_t v) {
  put_u16le(b, v & 0xFFFF);
  put_u16le(b, v >> 16);
}
// High byte first, as MOD files store words: 0x1234 becomes 12 34.
inline void put_u16be(Bytes& b, uint32_t v) {
  put_u8(b, (v >> 8) & 0xFF);
  put_u8(b, v & 0xFF);
}
// Cuts or zero-pads the text to exactly size bytes; text that fills the field gets no terminator.
inline void put_text(Bytes& b, const char* text, size_t size) {
  std::string s(text);
  s.resize(size, '\0');
  b.insert(b.end(), s.begin(), s.end());
}
inline void put_bytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

struct XmPatternDesc {
  uint16_t rows = 1;
  Bytes packed;
  // The 9 bytes are this field, the packing type, the rows and the packed size. A larger value
  // adds zero padding before the cells; a smaller one is only stated, and all 9 bytes are still
  // written.
  uint32_t header_length = 9;
};

struct XmSampleDesc {
  uint32_t length = 0;  // bytes, as the file states it
  uint32_t loop_start = 0;
  uint32_t loop_length = 0;
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t type = 0;
  uint8_t panning = 128;
  int8_t relative_note = 0;
  Bytes data;  // written as given (delta-coded by the caller)
};

struct XmEnvelopeDesc {
  // Pairs of x and y written as raw 16-bit words, so a negative y is given by its bit pattern:
  // 0xFFF0 for -16.
  uint16_t points[12][2] = {};
  uint8_t sustain = 0, loop_start = 0, loop_end = 0, type = 0;
};

struct XmInstrumentDesc {
  // Counted from the start of the record, including these four bytes.
  uint32_t header_size = 263;
  uint32_t sample_header_size = 40;
  uint8_t map[96] = {};
  XmEnvelopeDesc volume, panning;
  uint16_t fadeout = 0;
  std::vector<XmSampleDesc> samples;
  uint16_t sample_count_override = 0xFFFF;  // when set, the stated N
};

struct XmDesc {
  const char* id = "Extended Module: ";
  uint16_t song_length = 1;
  uint16_t channels = 2;
  uint16_t flags = 1;
  uint16_t speed = 6;
  uint16_t bpm = 125;
  Bytes orders = {0};
  // 0xFFFF here and in the other overrides means not set, so that value itself cannot be stated as
  // a count.
  uint16_t pattern_count_override = 0xFFFF;
  uint16_t instrument_count_override = 0xFFFF;
  std::vector<XmPatternDesc> patterns;
  std::vector<XmInstrumentDesc> instruments;
};

inline Bytes xm_bytes(const XmDesc& desc) {
  Bytes b;
  put_text(b, desc.id, 17);
  put_text(b, "fixture", 20);
  put_u8(b, 0x1A);
  put_text(b, "writer", 20);
  put_u16le(b, 0x0104);
  // Counted from this field: 4 bytes, eight words and the 256 orders make 276.
  put_u32le(b, 276);
  put_u16le(b, desc.song_length);
  put_u16le(b, 0);
  put_u16le(b, desc.channels);
  put_u16le(b, desc.pattern_count_override != 0xFFFF ? desc.pattern_count_override
                                                       : static_cast<uint16_t>(desc.patterns.size()));
  put_u16le(b, desc.instrument_count_override != 0xFFFF ? desc.instrument_count_override
                                                          : static_cast<uint16_t>(desc.instruments.size()));
  put_u16le(b, desc.flags);
  put_u16le(b, desc.speed);
  put_u16le(b, desc.bpm);
  Bytes orders = desc.orders;
  orders.resize(256, 0);
  put_bytes(b, orders);
  for (const XmPatternDesc& p : desc.patterns) {
    put_u32le(b, p.header_length);
    put_u8(b, 0);
    put_u16le(b, p.rows);
    // Goes into a 16-bit field, so packed has to stay below 65536 bytes.
    put_u16le(b, static_cast<uint32_t>(p.packed.size()));
    if (p.header_length > 9) b.resize(b.size() + p.header_length - 9, 0);
    put_bytes(b, p.packed);
  }
  for (const XmInstrumentDesc& ins : desc.instruments) {
    size_t start = b.size();
    put_u32le(b, ins.header_size);
    put_text(b, "instrument", 22);
    put_u8(b, 0);
    uint16_t n = ins.sample_count_override != 0xFFFF ? ins.sample_count_override
                                                     : static_cast<uint16_t>(ins.samples.size());
    put_u16le(b, n);
    // Follows the stated count, not the samples present: an override of 200 on one sample writes
    // this part and a single sample header.
    if (n > 0) {
      put_u32le(b, ins.sample_header_size);
      for (uint8_t m : ins.map) put_u8(b, m);
      for (const XmEnvelopeDesc* env : {&ins.volume, &ins.panning}) {
        for (const auto& point : env->points) {
          put_u16le(b, point[0]);
          put_u16le(b, point[1]);
        }
      }
      put_u8(b, 0);
      put_u8(b, 0);
      // The fields are grouped by kind, not by envelope: first the points of both, then sustain
      // and loop of both, then both types.
      for (const XmEnvelopeDesc* env : {&ins.volume, &ins.panning}) {
        put_u8(b, env->sustain);
        put_u8(b, env->loop_start);
        put_u8(b, env->loop_end);
      }
      put_u8(b, ins.volume.type);
      put_u8(b, ins.panning.type);
      put_u32le(b, 0);  // vibrato
      put_u16le(b, ins.fadeout);
      put_u16le(b, 0);
    }
    // Pads but never cuts, so a header_size below the bytes already written leaves them all in
    // place.
    if (b.size() - start < ins.header_size) b.resize(start + ins.header_size, 0);
    for (const XmSampleDesc& s : ins.samples) {
      size_t sample_start = b.size();
      put_u32le(b, s.length);
      put_u32le(b, s.loop_start);
      put_u32le(b, s.loop_length);
      put_u8(b, s.volume);
      put_u8(b, static_cast<uint8_t>(s.finetune));
      put_u8(b, s.type);
      put_u8(b, s.panning);
      put_u8(b, static_cast<uint8_t>(s.relative_note));
      put_u8(b, 0);
      put_text(b, "sample", 22);
      if (b.size() - sample_start < ins.sample_header_size) b.resize(sample_start + ins.sample_header_size, 0);
    }
    // The data follows only after all of the instrument's headers, in the same order.
    for (const XmSampleDesc& s : ins.samples) put_bytes(b, s.data);
  }
  return b;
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
