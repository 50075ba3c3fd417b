// MOD loading on fixtures built here: channel count and pattern sizes from the
// signature, cells and note matching, sample headers and data, loops, and the
// refused forms.
#include <gtest/gtest.h>

#include <string>

#include "music/song.h"
#include "tests/music/module_writer.h"

namespace {

// Builds MOD files in memory, loads them through load_song and compares the stored song with
// values worked out by hand. Each test fills a ModDesc, mod_bytes turns it into file bytes, and
// load writes those to disk and returns the entry of the shared song_list, or null on refusal. The
// list owns that song, so the pointer is dead after free_song_list. TearDown also frees what is
// left when an ASSERT ends a test early.
struct ModLoad : testing::Test {
  void SetUp() override { reset_song_list(); }
  void TearDown() override { free_song_list(); }
  Song* load(const ModDesc& desc, const char* name = "fixture.mod") {
    std::string path = write_module(name, mod_bytes(desc));
    int32_t index = load_song(path.c_str());
    return index < 0 ? nullptr : song_list.songs[index];
  }
};

Bytes cell(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) { return {b0, b1, b2, b3}; }

// A cell of period p, sample s, effect e, parameter x.
Bytes period_cell(int32_t p, int32_t s = 0, int32_t e = 0, int32_t x = 0) {
  // The sample number is split: its high nibble shares byte 0 with the top period bits, its low
  // nibble shares byte 2 with the effect. Period 853 (0x355) with sample 31 (0x1F) gives 13 55 F0
  // 00. Periods must fit 12 bits and effects 4, or they spill into the sample's nibbles.
  return cell(static_cast<uint8_t>((s & 0xF0) | (p >> 8)), static_cast<uint8_t>(p & 0xFF),
              static_cast<uint8_t>(((s & 0x0F) << 4) | e), static_cast<uint8_t>(x));
}

TEST_F(ModLoad, SignatureGivesChannelsAndPatternSize) {
  struct SignatureCase {
    const char* signature;
    int32_t channels;
  };
  // Unknown signatures (and none at all) give the count of their first byte;
  // CD81, OCTA and OKTA are 8-channel signatures of other trackers.
  const SignatureCase cases[] = {{"8CHN", 8}, {"6CHN", 6}, {"M.K.", 4}, {"FLT4", 4}, {"M!K!", 4}, {"4CHN", 4},
                                 {"CD81", 8}, {"OCTA", 8}, {"OKTA", 8}, {"xxxx", 4}, {"", 4}, {"8xyz", 8}};
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.signature);
    ModDesc desc;
    desc.signature = c.signature;
    desc.channels = c.channels;
    desc.song_length = 2;
    // Both orders must be played, as the pattern count comes from them and the test needs two
    // patterns.
    desc.orders = {0, 1};
    // The last cell of pattern 0 and the first of pattern 1 show where the boundary lies.
    Bytes p0(64 * 4 * c.channels, 0);
    Bytes last = period_cell(428, 2);
    // These four bytes are row 63 of the last channel. A pattern takes 1024 bytes with 4 channels
    // and 2048 with 8, so a wrong channel count would move this cell, the start of pattern 1 and
    // the sample data.
    std::copy(last.begin(), last.end(), p0.end() - 4);
    desc.patterns = {p0, period_cell(856, 1)};
    desc.samples[0].length_words = 2;
    desc.sample_data = {1, 2, 3, 4};
    Song* song = load(desc);
    ASSERT_NE(song, nullptr) << song_error();
    EXPECT_EQ(song->is_xm, 0);
    EXPECT_EQ(song->channel_count, c.channels);
    ASSERT_EQ(song->pattern_count, 2);
    // Goes through 32 channel slots, since those from the channel count on must stay null.
    for (int32_t ch = 0; ch < 32; ch++) {
      EXPECT_EQ(song->patterns[0].channel_cells[ch] != nullptr, ch < c.channels) << ch;
    }
    EXPECT_EQ(song->patterns[0].row_count, 64);
    EXPECT_EQ(song->patterns[0].channel_cells[c.channels - 1][63].note, 49);
    EXPECT_EQ(song->patterns[1].channel_cells[0][0].note, 37);
    // Sample bytes are stored times 128, so the fourth byte, 4, reads as 512. It also shows that
    // the sample data was found right behind pattern 1.
    EXPECT_EQ(song->mod_samples[1].data[3], 4 * 128);
    // Empties the list before the next signature; song must not be used after this.
    free_song_list();
  }
}

TEST_F(ModLoad, CellFields) {
  struct CellCase {
    Bytes bytes;
    int32_t instrument, period, effect, param, note;
  };
  // In the first case the sample is 0x10 | 0x2 = 18, the period 0x358 = 856 and the effect 0xC.
  // The cases around 856 fix the edges of note matching, which are uneven: 853 and 857 still give
  // note 37, while 852 and 858 give -1. An unmatched period is kept as read.
  const CellCase cases[] = {
      {cell(0x13, 0x58, 0x2C, 0x0F), 18, 856, 12, 15, 37},
      {cell(0x00, 0x00, 0x0F, 0x40), 0, 0, 15, 64, -1},
      {period_cell(853, 31), 31, 853, 0, 0, 37},
      {period_cell(857), 0, 857, 0, 0, 37},
      {period_cell(852, 1), 1, 852, 0, 0, -1},
      {period_cell(858, 1, 3, 0x20), 1, 858, 3, 0x20, -1},
      {period_cell(1712), 0, 1712, 0, 0, 25},
      {period_cell(907), 0, 907, 0, 0, 36},
      {period_cell(428), 0, 428, 0, 0, 49},
      {period_cell(214), 0, 214, 0, 0, 61},
      {period_cell(113), 0, 113, 0, 0, 72},
      {period_cell(20), 0, 20, 0, 0, 100},
      {period_cell(4095, 16), 16, 4095, 0, 0, -1},
  };
  ModDesc desc;
  Bytes row;
  // Cells are stored row by row with the channels side by side, so four cases fill one row.
  for (const CellCase& c : cases) put_bytes(row, c.bytes);
  desc.patterns = {row};
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  for (size_t i = 0; i < std::size(cases); i++) {
    // Undoes that layout: case 5 is channel 1, row 1.
    const PatternCell& got = song->patterns[0].channel_cells[i % 4][i / 4];
    EXPECT_EQ(got.instrument, cases[i].instrument) << "case " << i;
    EXPECT_EQ(got.period, cases[i].period) << "case " << i;
    EXPECT_EQ(got.effect, cases[i].effect) << "case " << i;
    EXPECT_EQ(got.effect_param, cases[i].param) << "case " << i;
    EXPECT_EQ(got.note, cases[i].note) << "case " << i;
  }
}

// Three octaves of twelve periods must give notes 37 to 72 without a gap or a repeat; 428, at
// index 12, gives 49.
TEST_F(ModLoad, UsualOctavesMapInOrder) {
  const int32_t periods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                               428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                               214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};
  ModDesc desc;
  Bytes cells;
  for (int32_t p : periods) put_bytes(cells, period_cell(p));
  desc.patterns = {cells};
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  for (int32_t i = 0; i < 36; i++) EXPECT_EQ(song->patterns[0].channel_cells[i % 4][i / 4].note, 37 + i) << periods[i];
}

TEST_F(ModLoad, SampleHeaders) {
  struct HeaderCase {
    uint8_t finetune_byte;
    uint8_t volume_byte;
    int32_t finetune, volume;
  };
  // The low nibble of the finetune byte is a signed 4-bit number: 7 stays 7, 8 becomes -8 and 0x0F
  // becomes -1. Volume is read as a signed byte and not clamped, so 0x80 gives -128.
  const HeaderCase cases[] = {
      {0x00, 64, 0, 64}, {0x07, 0, 7, 0}, {0x08, 32, -8, 32}, {0x0F, 64, -1, 64},
      {0x17, 0x40, 7, 64},  // high nibble ignored
      {0xF8, 0x80, -8, -128},
  };
  ModDesc desc;
  for (size_t i = 0; i < std::size(cases); i++) {
    desc.samples[i].finetune = cases[i].finetune_byte;
    desc.samples[i].volume = cases[i].volume_byte;
  }
  // The header counts in 16-bit words and the loaded sample in frames of one byte, so 16, 3 and 5
  // become 32, 6 and 10. Index 6 here is sample 7 in the song, whose samples count from 1.
  desc.samples[6].length_words = 16;
  desc.samples[6].loop_start_words = 3;
  desc.samples[6].loop_length_words = 5;
  desc.patterns = {{}};
  // Holds the bytes for -16 to 15. The first is 0xF0 and must load as -16 * 128 = -2048, which
  // fails if bytes are read as unsigned.
  for (int32_t i = 0; i < 32; i++) desc.sample_data.push_back(static_cast<uint8_t>(i - 16));
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  for (size_t i = 0; i < std::size(cases); i++) {
    EXPECT_EQ(song->mod_samples[i + 1].finetune, cases[i].finetune) << "sample " << i + 1;
    EXPECT_EQ(song->mod_samples[i + 1].volume, cases[i].volume) << "sample " << i + 1;
  }
  const Sample& s = song->mod_samples[7];
  EXPECT_EQ(s.length, 32);
  EXPECT_EQ(s.loop_start, 6);
  EXPECT_EQ(s.loop_length, 10);
  for (int32_t i = 0; i < 32; i++) EXPECT_EQ(s.data[i], (i - 16) * 128) << i;
  // Samples with a length of 0 get no data at all, so code using them must expect null.
  for (int32_t n = 1; n <= 31; n++) EXPECT_EQ(song->mod_samples[n].data != nullptr, n == 7) << n;
}

// The pattern count is one more than the highest order among the first song_length entries. With
// length 3, orders 0, 3, 1 give 4, and the 9s behind them do not count.
TEST_F(ModLoad, PatternCountFromPlayedOrders) {
  struct OrderCase {
    uint8_t song_length;
    Bytes orders;
    int32_t pattern_count;
  };
  // Puts the highest order in the last of 128 entries, to show that the search reaches the table's
  // end.
  Bytes long_orders(128, 2);
  long_orders[127] = 5;
  const OrderCase cases[] = {
      {3, {0, 3, 1, 9, 9, 9}, 4},
      {1, {0, 0, 0, 7}, 1},
      {4, {0, 0, 0, 0, 8}, 1},
      {128, long_orders, 6},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "song length " << int(c.song_length));
    ModDesc desc;
    desc.song_length = c.song_length;
    desc.orders = c.orders;
    // The file holds just the expected number of patterns. Counting an unplayed order would make
    // the loader look for patterns that are not there.
    desc.patterns.assign(c.pattern_count, Bytes{});
    desc.patterns.back() = period_cell(428);  // pattern count - 1 is the last one read
    desc.samples[0].length_words = 1;
    desc.sample_data = {0x40, 0x40};  // right after the patterns
    Song* song = load(desc);
    ASSERT_NE(song, nullptr) << song_error();
    EXPECT_EQ(song->song_length, c.song_length);
    EXPECT_EQ(song->pattern_count, c.pattern_count);
    EXPECT_EQ(song->patterns[c.pattern_count - 1].channel_cells[0][0].note, 49);
    EXPECT_EQ(song->mod_samples[1].data[0], 0x40 * 128);
    // Entries past the song length are still kept in the order table, though they do not count.
    for (size_t i = 0; i < c.orders.size(); i++) EXPECT_EQ(song->order_table[i], c.orders[i]);
    free_song_list();
  }
}

TEST_F(ModLoad, TruncatedSampleDataIsZeroFilled) {
  ModDesc desc;
  desc.patterns = {{}};
  desc.samples[0].length_words = 2;
  desc.samples[1].length_words = 4;
  desc.samples[2].length_words = 1;
  desc.sample_data = {1, 1, 1, 1, 2, 2, 2};  // sample 2 ends after 3 of 8 bytes, sample 3 is missing
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  const Sample& s = song->mod_samples[2];
  // The length stays as the header gives it, and the lacking frames read as 0. A sample with no
  // bytes left still gets a buffer.
  ASSERT_EQ(s.length, 8);
  for (int32_t i = 0; i < 3; i++) EXPECT_EQ(s.data[i], 256) << i;
  for (int32_t i = 3; i < 8; i++) EXPECT_EQ(s.data[i], 0) << i;
  ASSERT_NE(song->mod_samples[3].data, nullptr);
  EXPECT_EQ(song->mod_samples[3].data[0], 0);
}

TEST_F(ModLoad, SampleLoopsAreMadeSafe) {
  struct LoopCase {
    uint16_t start_words, length_words;  // of a 10-word sample
    int32_t want_start, want_length;
  };
  // Wanted values are in frames, twice the words. For 6+8 the loop would run from 12 to 28 in a
  // sample of 20, so its length is cut to 8. A start of 1000 is pulled back to 20, which leaves a
  // length of 0.
  const LoopCase cases[] = {
      {0, 1, 0, 2},     // the usual "no loop" form stays
      {2, 4, 4, 8},     // inside
      {0, 10, 0, 20},   // whole sample
      {6, 8, 12, 8},    // past the end: clamped
      {10, 3, 20, 0},   // starts at the end: no loop
      {500, 3, 20, 0},  // starts past the end
  };
  for (const LoopCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.start_words << "+" << c.length_words);
    ModDesc desc;
    desc.patterns = {{}};
    desc.samples[0] = {10, 0, 64, c.start_words, c.length_words};
    desc.sample_data = Bytes(20, 1);
    Song* song = load(desc);
    ASSERT_NE(song, nullptr) << song_error();
    EXPECT_EQ(song->mod_samples[1].loop_start, c.want_start);
    EXPECT_EQ(song->mod_samples[1].loop_length, c.want_length);
    free_song_list();
  }
}

// A song length of 0 loads with one pattern, whatever the order entries hold.
TEST_F(ModLoad, SongLengthZero) {
  ModDesc desc;
  desc.song_length = 0;
  desc.orders = {5, 3};
  // Only one pattern is given, so a count taken from order 5 would need six and the load would
  // fail.
  desc.patterns = {{}};
  Song* song = load(desc);
  ASSERT_NE(song, nullptr) << song_error();
  EXPECT_EQ(song->song_length, 0);
  EXPECT_EQ(song->pattern_count, 1);
}

TEST_F(ModLoad, RefusedFiles) {
  struct RefusedCase {
    const char* name;
    Bytes bytes;
    const char* fault;
  };
  ModDesc good;
  good.song_length = 2;
  good.orders = {0, 1};
  good.patterns = {{}, {}};
  // The refused files are made from this one, which itself loads at the end, so each refusal comes
  // from the change alone.
  Bytes whole = mod_bytes(good);
  ModDesc long_song = good;
  long_song.song_length = 129;
  ModDesc eight = good;
  eight.signature = "8CHN";  // announces twice the pattern bytes the file holds
  const RefusedCase cases[] = {
      {"empty file", {}, "is not a module"},
      {"header cut short", Bytes(whole.begin(), whole.begin() + 1083), "MOD header"},
      {"patterns cut short", Bytes(whole.begin(), whole.end() - 1), "patterns"},
      {"song length 129", mod_bytes(long_song), "song length 129"},
      {"8 channels announced", mod_bytes(eight), "patterns"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_module("refused.mod", c.bytes);
    EXPECT_EQ(load_song(path.c_str()), -1);
    // Kept as a copy, because the load from memory below sets the error again and the two are
    // compared.
    std::string error = song_error();
    // A find at position 0 only: the message must begin with the path.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    // The same bytes from memory, named as the file: the same line.
    EXPECT_EQ(load_song_from_memory(c.bytes.data(), c.bytes.size(), path.c_str()), -1);
    EXPECT_EQ(song_error(), error);
  }
  // Refused loads must leave no entry behind; the indexes 0 and 1 expected next depend on it.
  EXPECT_EQ(song_list.count, 0);
  std::string path = write_module("good.mod", whole);
  EXPECT_EQ(load_song(path.c_str()), 0) << song_error();
  EXPECT_EQ(load_song_from_memory(whole.data(), whole.size(), "good.mod"), 1) << song_error();
  const Song& file = *song_list.songs[0];
  const Song& memory = *song_list.songs[1];
  EXPECT_EQ(memory.is_xm, 0);
  EXPECT_EQ(memory.song_length, file.song_length);
  EXPECT_EQ(memory.pattern_count, file.pattern_count);
  EXPECT_EQ(memory.patterns[0].channel_cells[0][0].note, file.patterns[0].channel_cells[0][0].note);
  EXPECT_EQ(memory.mod_samples[1].length, file.mod_samples[1].length);
}

}  // namespace
