// The XM writer: module bytes in the layout music/xm_loader.cpp reads, from
// plain records at two levels. XmModule is a composed module (the show's
// music from the data generator): cells unpacked, one Sample per Instrument
// as 16-bit frames; write_xm packs, delta-codes and sizes it. XmDesc is the
// file field by field as stated (counts, header sizes, packed cells and
// sample bytes given as they are), for tests and fuzz seeds that need bytes no
// tracker writes; xm_bytes writes it. The little-endian put_* are the ones
// every module writer here uses.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Appends to `out`: a byte, a little-endian 16- or 32-bit word, `text` cut or
// padded with zeros to `size` bytes, or more bytes.
void put_u8(std::vector<uint8_t>& out, uint32_t v);
void put_u16le(std::vector<uint8_t>& out, uint32_t v);
void put_u32le(std::vector<uint8_t>& out, uint32_t v);
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t size);
void put_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& more);

// The file's fields, as stated.
struct XmPatternDesc {
  uint16_t rows = 1;
  std::vector<uint8_t> packed;  // the cell data as stored (pack_xm_cells, or by hand)
  uint32_t header_length = 9;
};

struct XmSampleDesc {
  uint32_t length = 0;  // bytes, as the file states it
  uint32_t loop_start = 0;
  uint32_t loop_length = 0;
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t type = 0;  // loop form and width (music/xm_format.h)
  uint8_t panning = 128;
  int8_t relative_note = 0;
  std::string name = "sample";
  std::vector<uint8_t> data;  // written as given (xm_sample_bytes, or by hand)
};

struct XmEnvelopeDesc {
  uint16_t points[12][2] = {};  // (tick, value)
  uint8_t point_count = 0;
  uint8_t sustain = 0, loop_start = 0, loop_end = 0, type = 0;
};

struct XmInstrumentDesc {
  uint32_t header_size = 263;
  uint32_t sample_header_size = 40;
  std::string name = "instrument";
  uint8_t map[96] = {};
  XmEnvelopeDesc volume, panning;
  uint16_t fadeout = 0;
  std::vector<XmSampleDesc> samples;
  uint16_t sample_count_override = 0xFFFF;  // when set, the stated N
};

struct XmDesc {
  const char* id = "Extended Module: ";
  std::string title = "fixture";
  std::string tracker = "writer";
  uint16_t song_length = 1;
  uint16_t channels = 2;
  uint16_t flags = 1;
  uint16_t speed = 6;
  uint16_t bpm = 125;
  std::vector<uint8_t> orders = {0};
  uint16_t pattern_count_override = 0xFFFF;
  uint16_t instrument_count_override = 0xFFFF;
  std::vector<XmPatternDesc> patterns;
  std::vector<XmInstrumentDesc> instruments;
};

// The file of `desc`: each header padded with zeros to the size it states.
std::vector<uint8_t> xm_bytes(const XmDesc& desc);

// A composed module.
struct XmCell {
  uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

// Cells packed as a tracker stores them: a mask byte and the fields that are
// not 0, or the five fields plain when all are set (the shorter form).
std::vector<uint8_t> pack_xm_cells(const std::vector<XmCell>& cells);
// Sample frames delta-coded as stored: 16-bit words, or the high bytes of
// the frames for an 8-bit sample.
std::vector<uint8_t> xm_sample_bytes(const std::vector<int16_t>& frames, bool is_16bit);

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

struct XmPatternDef {
  int32_t rows = 64;
  std::vector<XmCell> cells;  // rows x channels, row by row
};

struct XmModule {
  std::string name;
  std::string tracker = "quorvalen-showdata";
  int32_t channels = 8;
  int32_t speed = 6, bpm = 125;
  std::vector<uint8_t> orders;
  std::vector<XmPatternDef> patterns;
  std::vector<XmInstrumentDef> instruments;  // numbered from 1 in the file
};

// The module as XM file bytes (version 1.04 layout, Amiga frequency table):
// every note of an Instrument plays its one Sample, with no auto-vibrato.
std::vector<uint8_t> write_xm(const XmModule& module);
