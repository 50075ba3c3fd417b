// XM loading on fixtures built here: header, packed cells, instruments and
// envelopes, sample decoding and loops, refused headers, and the SongList.
#include <gtest/gtest.h>

#include <string>

#include "music/player.h"
#include "music/song.h"
#include "tests/music/module_writer.h"

namespace {

// Builds XM files in memory from descriptors, loads them through the real loader and compares the
// resulting Song, note or refusal text with values worked out by hand. A test fills an XmDesc,
// xm_bytes serialises it, and load writes those bytes to a file and hands its path to load_song.
// The loaded Song lives in the global song_list, which owns it, so a pointer from load is good
// only until free_song_list. SetUp and TearDown bracket every test with a reset and a free of that
// list. Tests that loop over a table also free it after each loaded case, so the free in TearDown
// then runs on a list already emptied.
struct XmLoad : testing::Test {
  void SetUp() override { reset_song_list(); }
  void TearDown() override { free_song_list(); }
  // Loads desc as an XM file; the Song, or null when refused.
  Song* load(const XmDesc& desc, const char* name = "fixture.xm") {
    std::string path = write_module(name, xm_bytes(desc));
    // load_song appends to song_list and returns the new index, so a second load in one test
    // yields a second Song and leaves the first in place. A negative index means refusal, with the
    // reason in song_error.
    int32_t index = load_song(path.c_str());
    return index < 0 ? nullptr : song_list.songs[index];
  }
};

// The smallest file the tests start from: one pattern and no instruments. Packed data may be
// shorter than channels x rows calls for, even empty; the cells it does not reach load as empty.
XmDesc one_pattern(uint16_t channels, uint16_t rows, const Bytes& packed) {
  XmDesc desc;
  desc.channels = channels;
  desc.patterns.push_back({rows, packed});
  return desc;
}

TEST_F(XmLoad, HeaderFields) {
  XmDesc desc = one_pattern(3, 4, {});
  desc.song_length = 3;
  // Four orders are stored although the song length is 3, so the checks below also show that entry
  // 3 is kept beyond the song's end and that the table is zero up to entry 255.
  desc.orders = {0, 7, 255, 9};
  desc.flags = 0x0003;
  desc.speed = 5;
  desc.bpm = 140;
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  EXPECT_EQ(song->is_xm, 1);
  EXPECT_EQ(song->channel_count, 3);
  EXPECT_EQ(song->song_length, 3);
  EXPECT_EQ(song->pattern_count, 1);
  EXPECT_EQ(song->instrument_count, 0);
  EXPECT_EQ(song->default_speed, 5);
  EXPECT_EQ(song->default_bpm, 140);
  // Order entries are kept as stored, even those naming missing patterns.
  EXPECT_EQ(song->order_table[1], 7);
  EXPECT_EQ(song->order_table[2], 255);
  EXPECT_EQ(song->order_table[3], 9);
  EXPECT_EQ(song->order_table[255], 0);
  EXPECT_EQ(song->patterns[0].row_count, 4);
  // Cell arrays exist for the channels in use only. With 3 channels, slots 0 to 2 are set and
  // slots 3 to 31 must be null, so code walking all 32 has to test the pointer.
  for (int32_t ch = 0; ch < 32; ch++) EXPECT_EQ(song->patterns[0].channel_cells[ch] != nullptr, ch < 3) << ch;
}

// One packed byte stream and the four cells it must unpack to. Cells are stored row by row with
// the channels side by side, so the second one is row 0 of channel 1, not row 1 of channel 0.
struct CellCase {
  const char* name;
  Bytes packed;           // 2 channels x 2 rows
  PatternCell cells[4];   // row 0 ch 0, row 0 ch 1, row 1 ch 0, row 1 ch 1
};

// Note -1 means that no note was stored, which differs from a stored note byte of 0. The fourth
// value is the volume column; the third is not among the fields PackedCells compares.
const PatternCell empty = {-1, 0, 0, 0, 0, 0};

// A first byte with bit 7 set is a mask whose bits 0 to 4 announce note, instrument, volume,
// effect and parameter in that order; without bit 7 it is itself the note and four more bytes
// follow. So 0x98 = 0x80 + 0x08 + 0x10 is followed by an effect and a parameter only, and 0x83 by
// a note and an instrument. Fields that are not announced stay at their empty value, as do those
// that the end of the data cuts off.
const CellCase cell_cases[] = {
    {"packed size 0", {}, {empty, empty, empty, empty}},
    {"mask 0x80 takes one byte", {0x80, 0x98, 0x0C, 0x20}, {empty, {-1, 0, 0, 0, 0x0C, 0x20}, empty, empty}},
    {"plain cell 0x31", {0x31, 2, 0x40, 0x0F, 0x06}, {{49, 2, 0, 0x40, 0x0F, 0x06}, empty, empty, empty}},
    {"plain note byte 0", {0x00, 0, 0, 0, 0, 0x61, 1, 0x10, 0, 0},
     {{0, 0, 0, 0, 0, 0}, {97, 1, 0, 0x10, 0, 0}, empty, empty}},
    {"full mask", {0x80, 0x80, 0x9F, 96, 128, 0x50, 0x0E, 0xC3},
     {empty, empty, {96, 128, 0, 0x50, 0x0E, 0xC3}, empty}},
    {"note and instrument only", {0x83, 1, 3, 0x81, 97}, {{1, 3, 0, 0, 0, 0}, {97, 0, 0, 0, 0, 0}, empty, empty}},
    {"data ends inside a cell", {0x80, 0x80, 0x80, 0x9F, 50, 4}, {empty, empty, empty, {50, 4, 0, 0, 0, 0}}},
};

TEST_F(XmLoad, PackedCells) {
  for (const CellCase& c : cell_cases) {
    SCOPED_TRACE(c.name);
    Song* song = load(one_pattern(2, 2, c.packed));
    ASSERT_NE(song, nullptr) << song_error();
    for (int32_t i = 0; i < 4; i++) {
      // Index i runs in file order: i % 2 is the channel and i / 2 the row, so i = 2 is channel 0,
      // row 1. The cells in memory are grouped by channel first.
      const PatternCell& got = song->patterns[0].channel_cells[i % 2][i / 2];
      const PatternCell& want = c.cells[i];
      EXPECT_EQ(got.note, want.note) << "cell " << i;
      EXPECT_EQ(got.instrument, want.instrument) << "cell " << i;
      EXPECT_EQ(got.volume_column, want.volume_column) << "cell " << i;
      EXPECT_EQ(got.effect, want.effect) << "cell " << i;
      EXPECT_EQ(got.effect_param, want.effect_param) << "cell " << i;
    }
    free_song_list();
  }
}

TEST_F(XmLoad, SurplusCellsAndLongHeadersAreSkipped) {
  // One channel by one row has room for one cell, yet three are packed. The loader must keep note
  // 10 and step over the other four bytes by the packed size, not by the count of cells it used.
  XmDesc desc = one_pattern(1, 1, {0x81, 10, 0x81, 11, 0x81, 12});
  // The header is longer than its fields need. Cell data starts where the stated length ends, so a
  // reader assuming a fixed header would take padding for cells; the notes 20 and 21 of the next
  // pattern show that the position is still right.
  desc.patterns[0].header_length = 20;
  desc.patterns.push_back({2, {0x81, 20, 0x81, 21}, 9});
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  EXPECT_EQ(song->patterns[0].channel_cells[0][0].note, 10);
  EXPECT_EQ(song->patterns[1].row_count, 2);
  EXPECT_EQ(song->patterns[1].channel_cells[0][0].note, 20);
  EXPECT_EQ(song->patterns[1].channel_cells[0][1].note, 21);
}

// Makes an 8-bit sample whose length in bytes equals its data. Tests that need the two to disagree
// change one of them afterwards.
XmSampleDesc sample8(const Bytes& deltas, uint8_t type = 0) {
  XmSampleDesc s;
  s.length = static_cast<uint32_t>(deltas.size());
  s.type = type;
  s.data = deltas;
  return s;
}

TEST_F(XmLoad, InstrumentsOfNoSamplesTakeTheirHeaderSize) {
  XmDesc desc = one_pattern(1, 1, {});
  XmInstrumentDesc empty29;
  // 29 bytes end the record right after its sample count, while the next instrument keeps the
  // default, longer header. Both hold no samples, so the loader must advance by the stated size in
  // each case or misread the full instrument behind them.
  empty29.header_size = 29;
  XmInstrumentDesc empty263;
  XmInstrumentDesc full;
  full.map[0] = 1;
  full.map[95] = 7;
  full.volume.points[0][0] = 0;
  full.volume.points[0][1] = 64;
  // A value above 255 shows that envelope positions are read as whole 16-bit words.
  full.volume.points[1][0] = 300;
  full.volume.points[1][1] = 0xFFF0;  // -16 as a signed word
  full.volume.sustain = 1;
  full.volume.loop_start = 2;
  full.volume.loop_end = 3;
  full.volume.type = 7;
  full.panning.points[11][0] = 9;
  full.panning.points[11][1] = 32;
  full.panning.sustain = 4;
  full.panning.loop_start = 5;
  full.panning.loop_end = 6;
  full.panning.type = 1;
  full.fadeout = 0x1234;
  full.samples.push_back(sample8({0x10, 0x10, 0xF0}));
  desc.instruments = {empty29, empty263, full};
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  ASSERT_EQ(song->instrument_count, 3);
  for (int32_t i : {1, 2}) {
    EXPECT_EQ(song->instruments[i].sample_count, 0);
    EXPECT_EQ(song->instruments[i].samples, nullptr);
  }
  // Instruments count from 1, as pattern cells name them, so the third descriptor lands in slot 3.
  const Instrument& ins = song->instruments[3];
  ASSERT_EQ(ins.sample_count, 1);
  // The map is kept as stored: entries 1 and 7 survive although the instrument has a single
  // sample, so whoever uses the map must check it against sample_count.
  EXPECT_EQ(ins.sample_map[0], 1);
  EXPECT_EQ(ins.sample_map[95], 7);
  EXPECT_EQ(ins.sample_map[96], 0);
  EXPECT_EQ(ins.volume_envelope.points[1].x, 300);
  EXPECT_EQ(ins.volume_envelope.points[1].y, -16);
  EXPECT_EQ(ins.volume_envelope.points[0].y, 64);
  EXPECT_EQ(ins.volume_envelope.sustain_point, 1);
  EXPECT_EQ(ins.volume_envelope.loop_start, 2);
  EXPECT_EQ(ins.volume_envelope.loop_end, 3);
  EXPECT_EQ(ins.volume_envelope.type, 7);
  EXPECT_EQ(ins.panning_envelope.points[11].x, 9);
  EXPECT_EQ(ins.panning_envelope.points[11].y, 32);
  EXPECT_EQ(ins.panning_envelope.sustain_point, 4);
  EXPECT_EQ(ins.panning_envelope.loop_start, 5);
  EXPECT_EQ(ins.panning_envelope.loop_end, 6);
  EXPECT_EQ(ins.panning_envelope.type, 1);
  EXPECT_EQ(ins.fadeout, 0x1234);
  // The sample data sits right after the two empty records, so it decodes.
  ASSERT_NE(ins.samples[0].data, nullptr);
  // Each stored byte is a difference from the value before, and the sum is scaled by 256 to 16
  // bits: 0x10 + 0x10 = 32, and 32 x 256 = 8192.
  EXPECT_EQ(ins.samples[0].data[1], 8192);
}

// A sample as stored and what it must decode to. The length here counts frames, while the
// descriptor's length counts bytes, so the two differ for 16-bit samples.
struct SampleCase {
  const char* name;
  XmSampleDesc sample;
  int32_t length, loop_type, is_16bit;
  std::vector<int16_t> frames;
};

// Sample lengths in the file are in bytes, hence the doubling; bit 0x10 of the type marks 16-bit
// data. A caller passing its own type must keep that bit set.
XmSampleDesc sample16(const std::vector<uint16_t>& deltas, uint8_t type = 0x10) {
  XmSampleDesc s;
  s.length = static_cast<uint32_t>(deltas.size() * 2);
  s.type = type;
  for (uint16_t d : deltas) put_u16le(s.data, d);
  return s;
}

// Start and length are in bytes, as in the file, so a 16-bit sample needs twice the frame numbers.
// The type is left alone: without a loop type in its low two bits the loop has no effect.
XmSampleDesc with_loop(XmSampleDesc s, uint32_t start, uint32_t length) {
  s.loop_start = start;
  s.loop_length = length;
  return s;
}

// Running sums wrap at the sample's own width before scaling. In the 8-bit wrap case 0x7F gives
// 127 x 256 = 32512, adding 1 wraps to -128 and gives -32768, and the next 1 gives -127 x 256 =
// -32512. The 16-bit sums are used unscaled. The empty sample asks for a forward loop but must
// come out with loop type 0 and no data.
const SampleCase sample_cases[] = {
    {"8-bit deltas", sample8({0x10, 0x10, 0xF0}), 3, 0, 0, {4096, 8192, 4096}},
    {"8-bit negative", sample8({0x00, 0xFF}), 2, 0, 0, {0, -256}},
    {"8-bit wrap", sample8({0x7F, 0x01, 0x01}), 3, 0, 0, {32512, -32768, -32512}},
    {"16-bit deltas", sample16({0x1000, 0x1000, 0xF000}), 3, 0, 1, {4096, 8192, 4096}},
    {"16-bit wrap", sample16({0x7FFF, 0x0001, 0xFFFF}), 3, 0, 1, {32767, -32768, 32767}},
    {"type 1 forward", with_loop(sample8({1, 1, 1, 1}, 1), 1, 2), 4, 1, 0, {256, 512, 768, 1024}},
    {"type 2 ping-pong", with_loop(sample8({1, 1, 1, 1}, 2), 1, 2), 4, 2, 0, {256, 512, 768, 1024}},
    {"type 3 counts as forward", with_loop(sample8({1, 1, 1, 1}, 3), 1, 2), 4, 1, 0, {256, 512, 768, 1024}},
    {"16-bit loop", with_loop(sample16({1, 1, 1, 1}, 0x11), 2, 4), 4, 1, 1, {1, 2, 3, 4}},
    {"empty sample", sample8({}, 1), 0, 0, 0, {}},
};

TEST_F(XmLoad, SampleDecoding) {
  for (const SampleCase& c : sample_cases) {
    SCOPED_TRACE(c.name);
    XmDesc desc = one_pattern(1, 1, {});
    desc.instruments.resize(1);
    // The one-byte second sample is a position check: its 0x05 becomes 0x500 only if exactly the
    // first sample's bytes were consumed, which includes consuming none for the empty sample.
    desc.instruments[0].samples = {c.sample, sample8({0x05})};
    Song* song = load(desc);
    ASSERT_NE(song, nullptr) << song_error();
    const Sample& s = song->instruments[1].samples[0];
    EXPECT_EQ(s.length, c.length);
    EXPECT_EQ(s.loop_type, c.loop_type);
    EXPECT_EQ(s.is_16bit, c.is_16bit);
    EXPECT_EQ(s.data == nullptr, c.length == 0);
    for (size_t i = 0; i < c.frames.size(); i++) EXPECT_EQ(s.data[i], c.frames[i]) << "frame " << i;
    // The next sample's data follows right after.
    EXPECT_EQ(song->instruments[1].samples[1].data[0], 0x500);
    free_song_list();
  }
}

TEST_F(XmLoad, SampleHeaderFields) {
  XmDesc desc = one_pattern(1, 1, {});
  desc.instruments.resize(1);
  // Five 16-bit frames take 10 bytes, and type 0x12 is 16-bit data with a ping-pong loop. The loop
  // set below, 4 + 6 bytes, becomes frames 2 + 3 and so ends exactly at the sample's end, where no
  // clamping applies.
  XmSampleDesc s = sample16({1, 2, 3, 4, 5}, 0x12);
  s.loop_start = 4;
  s.loop_length = 6;
  s.volume = 40;
  s.finetune = -100;
  s.panning = 200;
  s.relative_note = -12;
  // Sample headers longer than their 40 bytes of fields must be stepped over by the stated size.
  // The second sample's header and data are found only if the extra 20 bytes are skipped each
  // time.
  desc.instruments[0].sample_header_size = 60;
  desc.instruments[0].samples = {s, sample8({9})};
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  const Sample& got = song->instruments[1].samples[0];
  EXPECT_EQ(got.length, 5);
  EXPECT_EQ(got.loop_start, 2);
  EXPECT_EQ(got.loop_length, 3);
  EXPECT_EQ(got.loop_type, 2);
  EXPECT_EQ(got.volume, 40);
  EXPECT_EQ(got.finetune, -100);
  EXPECT_EQ(got.panning, 200);
  EXPECT_EQ(got.relative_note, -12);
  EXPECT_EQ(song->instruments[1].samples[1].data[0], 9 * 256);
}

TEST_F(XmLoad, SampleLoopsAreMadeSafe) {
  struct LoopCase {
    uint32_t start, length;  // frames, 8-bit sample of 10 frames, forward loop
    int32_t want_start, want_length, want_type;
  };
  // The start is held to the sample length first, then the loop length to what remains: start 6
  // with length 8 in 10 frames leaves 10 - 6 = 4. When nothing remains the loop type becomes 0, so
  // no forward loop of zero frames reaches the player. In the last row both values are negative if
  // taken as signed, and their 32-bit sum wraps, so the limits must hold before any such narrowing
  // or addition.
  const LoopCase cases[] = {
      {2, 5, 2, 5, 1},    // inside: kept
      {0, 10, 0, 10, 1},  // the whole sample
      {6, 8, 6, 4, 1},    // past the end: clamped
      {10, 4, 10, 0, 0},  // starts at the end: no loop
      {50, 4, 10, 0, 0},  // starts past the end
      {3, 0, 3, 0, 0},    // length 0: no loop
      {0xFFFFFFF0u, 0xFFFFFFF0u, 10, 0, 0},
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.start << "+" << c.length);
    XmDesc desc = one_pattern(1, 1, {});
    desc.instruments.resize(1);
    // The parentheses matter: Bytes(10, 1) is ten deltas of 1, whereas braces would make two
    // bytes, 10 and 1.
    desc.instruments[0].samples = {with_loop(sample8(Bytes(10, 1), 1), c.start, c.length)};
    Song* song = load(desc);
    ASSERT_NE(song, nullptr) << song_error();
    const Sample& s = song->instruments[1].samples[0];
    EXPECT_EQ(s.loop_start, c.want_start);
    EXPECT_EQ(s.loop_length, c.want_length);
    EXPECT_EQ(s.loop_type, c.want_type);
    free_song_list();
  }
}

TEST_F(XmLoad, TruncatedSampleDataIsZeroFilled) {
  XmDesc desc = one_pattern(1, 1, {});
  desc.instruments.resize(1);
  XmSampleDesc cut = sample8({0x10, 0x10, 0x10, 0x10});
  cut.data.resize(2);  // the file ends after two of four bytes
  // The cut sample has to come last. Its header still promises four bytes, and with another sample
  // behind it the missing two would be taken from that one's data.
  desc.instruments[0].samples = {sample16({7}), cut};
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  const Sample& s = song->instruments[1].samples[1];
  ASSERT_EQ(s.length, 4);
  EXPECT_EQ(s.data[0], 4096);
  EXPECT_EQ(s.data[1], 8192);
  // Missing frames are zero rather than a continuation of the running sum, which would have held
  // them at 8192.
  EXPECT_EQ(s.data[2], 0);
  EXPECT_EQ(s.data[3], 0);
  EXPECT_STREQ(song->load_note, "the file ends 2 sample frames before its sample data does; they play as silence");
}

// Cut copies of one song of a full instrument and three empty ones (263, 29 and
// 29 header bytes): an end before or inside the empty instruments' headers
// loads them as empty, saying so; an end inside anything that holds samples or
// cells is refused.
TEST_F(XmLoad, CutInTrailingInstruments) {
  XmDesc desc = one_pattern(2, 4, {0x81, 49, 0x83, 50, 1});
  desc.instruments.resize(4);
  desc.instruments[0].samples = {sample8({1, 2, 3, 4, 5, 6, 7, 8})};
  desc.instruments[0].map[49] = 0;
  desc.instruments[2].header_size = 29;
  desc.instruments[3].header_size = 29;
  Bytes whole = xm_bytes(desc);
  // Where the empty instruments start: 263 + 29 + 29 bytes before the end.
  const size_t second = whole.size() - 321, third = second + 263, fourth = third + 29;
  // The 8 deltas of instrument 1 lie directly before instrument 2, with its 40-byte sample header
  // and 263-byte instrument header before them. The offsets in the table count back through these.
  const size_t first_data = second - 8;  // instrument 1's sample data
  // The 336-byte file header, the 9-byte pattern header and the 5 packed bytes.
  const size_t patterns_end = 336 + 9 + 5;
  // Exactly one of note and fault is set in each row, and a null fault selects the checks for a
  // loaded song.
  struct CutCase {
    size_t size;
    const char* note;   // loaded with this note, or
    const char* fault;  // refused with this fault
  };
  // An instrument counts as present once its sample count has been read, at bytes 27 and 28 of its
  // header: second + 40 is past it, so instrument 3 is the first one assumed, while third + 27
  // stops just short of it. At second - 1 a single sample byte is missing, yet the file is refused
  // because more instruments should follow; the same loss in the last instrument is filled with
  // silence, as the truncation test shows.
  const CutCase cases[] = {
      {whole.size(), "", nullptr},
      {whole.size() - 1, "the file ends inside the header of instrument 4; 1 empty instrument assumed", nullptr},
      {fourth + 2, "the file ends inside the header of instrument 4; 1 empty instrument assumed", nullptr},
      {fourth, "the file ends before instrument 4; 1 empty instrument assumed", nullptr},
      {third + 27, "the file ends inside the header of instrument 3; 2 empty instruments assumed", nullptr},
      // Instrument 2's sample count (0) is in the file: only its tail is missing.
      {second + 40, "the file ends before instrument 3; 2 empty instruments assumed", nullptr},
      {second + 4, "the file ends inside the header of instrument 2; 3 empty instruments assumed", nullptr},
      {second, "the file ends before instrument 2; 3 empty instruments assumed", nullptr},
      {second - 1, nullptr, "file ends inside the header of instrument 2"},
      {first_data, nullptr, "file ends inside the header of instrument 2"},
      {first_data - 10, nullptr, "file ends inside the sample headers of instrument 1"},
      {first_data - 41, nullptr, "file ends inside the header of instrument 1"},
      {patterns_end, "the file ends before instrument 1; 4 empty instruments assumed", nullptr},
      {patterns_end - 1, nullptr, "file ends inside the cell data of pattern 0"},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes cut(whole.begin(), whole.begin() + c.size);
    int32_t index = load_song_from_memory(cut.data(), cut.size(), "cut.xm");
    if (c.fault != nullptr) {
      EXPECT_EQ(index, -1);
      EXPECT_EQ(std::string(song_error()), std::string("cut.xm: ") + c.fault);
      // A refused load adds nothing to the list, so there is nothing to free here.
      continue;
    }
    ASSERT_GE(index, 0) << song_error();
    const Song* song = song_list.songs[index];
    EXPECT_STREQ(song->load_note, c.note);
    EXPECT_EQ(song->instrument_count, 4);
    for (int32_t i = 2; i <= 4; i++) EXPECT_EQ(song->instruments[i].sample_count, 0) << i;
    // Among the sizes that load, only patterns_end is not above first_data; there instrument 1
    // itself is one of those assumed empty.
    EXPECT_EQ(song->instruments[1].sample_count, c.size > first_data ? 1 : 0);
    free_song_list();
  }
}

TEST_F(XmLoad, OddLength16BitSampleKeepsAlignment) {
  XmDesc desc = one_pattern(1, 1, {});
  desc.instruments.resize(1);
  XmSampleDesc odd = sample16({0x0100, 0x0100});
  // Five bytes hold two whole frames, and the fifth belongs to no frame but must still be
  // consumed. If the loader advanced by 2 x 2 = 4 bytes, the next sample would begin with 0xEE
  // instead of 0x22.
  odd.length = 5;
  odd.data.push_back(0xEE);  // the stray fifth byte
  desc.instruments[0].samples = {odd, sample8({0x22})};
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  EXPECT_EQ(song->instruments[1].samples[0].length, 2);
  EXPECT_EQ(song->instruments[1].samples[0].data[1], 0x200);
  EXPECT_EQ(song->instruments[1].samples[1].data[0], 0x2200);
}

// One change to valid_song and a piece of the message it must cause. The change is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct RefusedCase {
  const char* name;
  void (*mutate)(XmDesc&);
  const char* fault;
};

// The baseline for the refusals. HeaderLimitsAreRefused first loads it unchanged, which pins each
// later refusal on the mutation alone.
XmDesc valid_song() {
  XmDesc desc = one_pattern(2, 4, {0x81, 49});
  desc.instruments.resize(1);
  desc.instruments[0].samples = {sample8({1, 2, 3})};
  return desc;
}

const RefusedCase refused_cases[] = {
    {"no channels", [](XmDesc& s) { s.channels = 0; }, "channel count 0"},
    {"33 channels", [](XmDesc& s) { s.channels = 33; }, "channel count 33"},
    {"129 instruments", [](XmDesc& s) { s.instrument_count_override = 129; }, "instrument count 129"},
    {"song length 257", [](XmDesc& s) { s.song_length = 257; }, "song length 257"},
    {"pattern header 8", [](XmDesc& s) { s.patterns[0].header_length = 8; }, "header length 8"},
    {"no rows", [](XmDesc& s) { s.patterns[0].rows = 0; }, "row count 0"},
    // 17 patterns of 65535 rows on 2 channels: more cells than 256 x 256 x 32.
    {"too many cells", [](XmDesc& s) { s.patterns.assign(17, XmPatternDesc{65535, {}}); }, "pattern 16: the patterns need more"},
    {"instrument header 28",
     [](XmDesc& s) {
       // Without samples the shorter minimum applies. A 29-byte header loads in the tests above,
       // so 28 is one below the limit.
       s.instruments[0].samples.clear();
       s.instruments[0].header_size = 28;
     },
     "header size 28"},
    {"instrument header 242 with samples", [](XmDesc& s) { s.instruments[0].header_size = 242; }, "header size 242"},
    {"sample header 39", [](XmDesc& s) { s.instruments[0].sample_header_size = 39; }, "sample header size 39"},
    {"sample too long", [](XmDesc& s) { s.instruments[0].samples[0].length = (1u << 24) + 1; }, "length is above"},
    {"missing data beyond bound",
     [](XmDesc& s) { s.instruments[0].samples = {sample8({}), sample8({}), sample8({})};
       // Each length stays under the limit of 1 << 24 for a single sample, so it is the missing
       // data that gets the file refused. With the 2 bytes added below, 3 x 8388608 + 2 = 25165826
       // bytes are absent.
       for (XmSampleDesc& x : s.instruments[0].samples) x.length = 1u << 23;
       s.instruments[0].samples.push_back(sample8({}));
       s.instruments[0].samples.back().length = 2; },
     "before its sample data"},
    {"more sample headers than stored", [](XmDesc& s) { s.instruments[0].sample_count_override = 200; }, "sample headers of instrument 1"},
    {"more patterns than stored", [](XmDesc& s) { s.pattern_count_override = 3; s.instruments.clear(); }, "pattern 1"},
    {"not an XM at all", [](XmDesc& s) { s.id = "Extended Mxx"; s.patterns.clear(); s.instruments.clear(); s.pattern_count_override = 40; }, "pattern 0"},
};

// Patterns of more than 256 rows load; of more than 256 patterns the first 256
// are kept and the rest read past, so the instruments after them load; 16
// patterns of 65535 rows on 2 channels stay within the cell limit.
TEST_F(XmLoad, LongPatternsAndManyPatterns) {
  XmDesc long_pattern = valid_song();
  long_pattern.patterns[0].rows = 300;
  // 300 rows of 2 channels are 600 cells. The 598 empty ones fill rows 0 to 298, so the note that
  // follows is row 299 of channel 0, and the last cell is left to the end of the data.
  long_pattern.patterns[0].packed = Bytes(2 * 299, 0x80);
  long_pattern.patterns[0].packed.push_back(0x81);
  long_pattern.patterns[0].packed.push_back(49);
  Song* song = load(long_pattern, "long.xm");
  ASSERT_NE(song, nullptr) << song_error();
  EXPECT_EQ(song->patterns[0].row_count, 300);
  EXPECT_EQ(song->patterns[0].channel_cells[0][299].note, 49);

  XmDesc many = valid_song();
  many.patterns.assign(300, XmPatternDesc{1, {0x81, 50}});
  // Order 255 names the last pattern that is kept.
  many.orders = {255};
  song = load(many, "many.xm");
  ASSERT_NE(song, nullptr) << song_error();
  EXPECT_EQ(song->pattern_count, 256);
  EXPECT_EQ(song->patterns[255].channel_cells[0][0].note, 50);
  ASSERT_EQ(song->instruments[1].sample_count, 1);
  EXPECT_EQ(song->instruments[1].samples[0].length, 3);
  // The deltas 1, 2 and 3 add up to 6. Reading them correctly shows that the 44 patterns beyond
  // the 256th were passed over by their full size.
  EXPECT_EQ(song->instruments[1].samples[0].data[2], 6 * 256);

  XmDesc most = valid_song();
  // 16 x 65535 x 2 = 2097120 cells, just 32 under the limit of 256 x 256 x 32 = 2097152. One more
  // pattern makes the refused case.
  most.patterns.assign(16, XmPatternDesc{65535, {}});
  song = load(most, "most.xm");
  ASSERT_NE(song, nullptr) << song_error();
  EXPECT_EQ(song->patterns[15].row_count, 65535);
}

TEST_F(XmLoad, HeaderLimitsAreRefused) {
  // This song stays in the list throughout, so the count of 1 after every refusal shows that a
  // failed load neither adds an entry nor disturbs those already there.
  ASSERT_NE(load(valid_song(), "valid.xm"), nullptr) << song_error();
  for (const RefusedCase& c : refused_cases) {
    SCOPED_TRACE(c.name);
    XmDesc desc = valid_song();
    c.mutate(desc);
    Bytes bytes = xm_bytes(desc);
    std::string path = write_module("refused.xm", bytes);
    EXPECT_EQ(load_song(path.c_str()), -1);
    EXPECT_EQ(song_list.count, 1);
    // Kept as a string because the load from memory below sets song_error again, and the two
    // messages are then compared.
    std::string error = song_error();
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    // The same bytes from memory, named as the file: the same line.
    EXPECT_EQ(load_song_from_memory(bytes.data(), bytes.size(), path.c_str()), -1);
    EXPECT_EQ(song_error(), error);
  }
  Bytes valid = xm_bytes(valid_song());
  // Index 1 follows directly on the first song, so the refusals in between used up no slots.
  EXPECT_EQ(load_song_from_memory(valid.data(), valid.size(), "valid.xm"), 1) << song_error();
  EXPECT_EQ(song_list.songs[1]->is_xm, 1);
}

TEST_F(XmLoad, ShortAndMissingFilesAreRefused) {
  // These ten bytes are just enough to be taken for an XM file, so the refusal comes from the XM
  // loader finding its header short, not from another format's loader.
  std::string tiny = write_module("tiny.xm", Bytes{'E', 'x', 't', 'e', 'n', 'd', 'e', 'd', ' ', 'M'});
  EXPECT_EQ(load_song(tiny.c_str()), -1);
  EXPECT_NE(std::string(song_error()).find("XM header"), std::string::npos) << song_error();
  EXPECT_EQ(load_song("no/such/file.xm"), -1);
  EXPECT_NE(std::string(song_error()).find("no/such/file.xm: cannot be opened: No such file or directory"), std::string::npos) << song_error();
  EXPECT_EQ(song_list.count, 0);
}

TEST_F(XmLoad, SongListAppendsAndKeepsTheFirstCurrent) {
  std::string path = write_module("list.xm", xm_bytes(valid_song()));
  // Set beforehand so that the check below proves that loading clears it.
  player.song_ended = 1;
  EXPECT_EQ(load_song(path.c_str()), 0);
  EXPECT_EQ(load_song(path.c_str()), 1);
  EXPECT_EQ(song_list.current, song_list.songs[0]);
  EXPECT_EQ(song_list.loaded, 1);
  EXPECT_EQ(player.song_ended, 0);
  // Indices 0 and 1 are taken, so this fills the list to its 32 entries. The next load must fail
  // and leave the count at 32.
  for (int32_t i = 2; i < 32; i++) EXPECT_EQ(load_song(path.c_str()), i);
  EXPECT_EQ(load_song(path.c_str()), -1);
  EXPECT_NE(std::string(song_error()).find("already holds 32"), std::string::npos) << song_error();
  EXPECT_EQ(song_list.count, 32);
}

// Only the first ten characters, "Extended M", decide, and case counts. Whatever follows them is
// ignored, which is why the second case passes, while a change to the first or the tenth character
// fails.
TEST_F(XmLoad, SignatureDecidesTheLoader) {
  struct SignatureCase {
    const char* id;
    int32_t is_xm;
  };
  const SignatureCase cases[] = {
      {"Extended Module: ", 1}, {"Extended Mxxxxxxx", 1}, {"extended Module: ", 0}, {"Extended module: ", 0},
      {"Extended  odule: ", 0},
  };
  for (const SignatureCase& c : cases) {
    XmDesc desc = valid_song();
    desc.id = c.id;
    std::string path = write_module("signature.xm", xm_bytes(desc));
    EXPECT_EQ(is_xm_file(path.c_str()), c.is_xm) << c.id;
  }
  // A file that cannot be opened gives the same 0 as one of another format, so the result alone
  // does not tell a caller that the file exists.
  EXPECT_EQ(is_xm_file("no/such/file.xm"), 0);
}

}  // namespace
