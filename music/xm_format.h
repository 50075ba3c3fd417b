// What the XM loader (music/xm_loader.cpp) and writer (music/xm_writer.cpp)
// share about the file: the bits of a packed pattern cell and of a sample's
// type byte.
#pragma once
#include <cstdint>

// A pattern cell's first byte: with xm_packed set, a mask of the fields that
// follow, in this order; otherwise the note, with all four other fields after it.
constexpr uint8_t xm_packed = 0x80;
constexpr uint8_t xm_packed_note = 0x01;
constexpr uint8_t xm_packed_instrument = 0x02;
constexpr uint8_t xm_packed_volume = 0x04;
constexpr uint8_t xm_packed_effect = 0x08;
constexpr uint8_t xm_packed_param = 0x10;
constexpr uint8_t xm_packed_all = 0x1F;  // what a plain cell holds

// A sample's type byte: the loop form in the low two bits, and the width.
constexpr uint8_t xm_loop_forward = 0x01;
constexpr uint8_t xm_loop_pingpong = 0x02;
constexpr uint8_t xm_sample_16bit = 0x10;
