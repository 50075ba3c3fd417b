// An XM module held as plain records, and its writer: header, packed
// patterns, instruments with one sample each, delta-coded sample data.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct XmEnvelopeDef {
  std::vector<std::pair<uint16_t, int16_t>> points;  // (tick, value 0..64), at most 12
  int32_t sustain_point = 0;
  int32_t loop_start = 0;
  int32_t loop_end = 0;
  int32_t type = 0;  // bit 0 on, bit 1 sustain, bit 2 loop; 0 off
};

struct XmInstrumentDef {
  std::string name;
  std::vector<int16_t> data;  // frames
  bool is_16bit = true;
  int32_t loop_type = 0;  // 0 none, 1 forward, 2 ping-pong
  int32_t loop_start = 0, loop_length = 0;  // frames
  int32_t volume = 64, finetune = 0, panning = 128, relative_note = 0;
  XmEnvelopeDef volume_envelope, panning_envelope;
  int32_t fadeout = 0;
};

struct XmCell {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct XmPatternDef {
  int32_t rows = 64;
  std::vector<XmCell> cells;  // rows x channels, row by row
};

struct XmModule {
  std::string name;
  int32_t channels = 8;
  int32_t speed = 6, bpm = 125;
  std::vector<uint8_t> orders;
  std::vector<XmPatternDef> patterns;
  std::vector<XmInstrumentDef> instruments;  // numbered from 1 in the file
};

// The module as XM file bytes (version 1.04 layout, Amiga frequency table).
std::vector<uint8_t> write_xm(const XmModule& module);
