// Telling modules apart: tiny files of other trackers' formats made here, each
// refused naming its format; MODs of odd signatures, or none, still load; what
// is neither is refused as no module.
#include "music/module_kind.h"

#include <gtest/gtest.h>

#include <string>

#include "music/song.h"
#include "tests/music/module_writer.h"

namespace {

struct ModuleKinds : testing::Test {
  void SetUp() override { reset_song_list(); }
  void TearDown() override { free_song_list(); }
};

// `size` zero bytes with `text` written at each offset given.
Bytes header(size_t size, std::initializer_list<std::pair<size_t, std::string>> texts) {
  Bytes b(size, 0);
  for (const auto& [offset, text] : texts) std::copy(text.begin(), text.end(), b.begin() + offset);
  return b;
}

// A 15-sample Soundtracker module: no signature, orders at 472, patterns from 600.
Bytes soundtracker_bytes(int32_t patterns, uint16_t sample_words) {
  Bytes b;
  put_text(b, "st song", 20);
  for (int32_t s = 0; s < 15; s++) {
    put_text(b, "st-01:sample", 22);
    put_u16be(b, s == 0 ? sample_words : 0);
    put_u8(b, 0);
    put_u8(b, 64);
    put_u16be(b, 0);
    put_u16be(b, 1);
  }
  put_u8(b, static_cast<uint8_t>(patterns));
  put_u8(b, 0x78);  // the tempo byte Soundtracker writes there
  for (int32_t i = 0; i < 128; i++) put_u8(b, i < patterns ? i : 0);
  for (int32_t p = 0; p < patterns; p++) {
    // One note a pattern: period 428, sample 1, in the first cell.
    put_bytes(b, {0x01, 0xAC, 0x10, 0x00});
    b.resize(b.size() + 1020, 0);
  }
  b.resize(b.size() + 2 * sample_words, 0x10);
  return b;
}

// A MOD with its signature replaced: mod_bytes writes the 4 bytes given.
Bytes mod_with_signature(const char* signature, int32_t channels = 4) {
  ModDesc desc;
  desc.signature = signature;
  desc.channels = channels;
  desc.patterns = {{}};
  desc.samples[0].length_words = 8;
  desc.sample_data = Bytes(16, 3);
  return mod_bytes(desc);
}

TEST_F(ModuleKinds, ForeignFormatsAreRefused) {
  struct ForeignCase {
    const char* name;
    Bytes bytes;
    const char* reason;  // after "PATH: "
  };
  const std::string plays = "; Quorvalen plays XM and MOD modules";
  Bytes s3m = header(96, {{0, "song"}, {44, "SCRM"}});
  s3m[28] = 0x1A;
  s3m[29] = 16;
  Bytes stm = header(1168, {{0, "song"}, {20, "!Scream!"}});
  stm[28] = 0x1A;
  stm[29] = 2;
  stm[30] = 2;
  stm[31] = 21;
  Bytes composer = header(1984, {{0, "if"}, {2, "message"}});
  composer[110] = 1;  // samples
  composer[111] = 1;  // patterns
  composer[112] = 0;  // loop order
  Bytes extended = composer;
  extended[0] = 'J';
  extended[1] = 'N';
  const ForeignCase cases[] = {
      {"S3M", s3m, "is an S3M module"},
      {"IT", header(192, {{0, "IMPMsong"}}), "is an IT module"},
      {"MTM", header(66, {{0, "MTM\x10song"}}), "is an MTM module"},
      {"669", composer, "is a 669 module"},
      {"669 extended", extended, "is a 669 module"},
      {"STM", stm, "is an STM module"},
      {"ULT", header(64, {{0, "MAS_UTrack_V004song"}}), "is a ULT module"},
      {"FAR", header(98, {{0, "FAR\xFEsong"}}), "is a FAR module"},
      {"OKT", header(64, {{0, "OKTASONGCMOD"}}), "is an OKT module"},
      {"MED MMD0", header(64, {{0, "MMD0"}}), "is a MED module"},
      {"MED MMD2", header(64, {{0, "MMD2"}}), "is a MED module"},
      {"PTM", header(608, {{0, "song"}, {44, "PTMF"}}), "is a PTM module"},
      {"MO3", header(64, {{0, "MO3\x05"}}), "is an MO3 module"},
      {"IMF", header(832, {{0, "song"}, {60, "IM10"}}), "is an IMF module"},
      {"UMX", header(64, {{0, "\xC1\x83\x2A\x9E"}}), "is an Unreal music package (UMX)"},
      {"15-sample Soundtracker", soundtracker_bytes(2, 64), "is a 15-sample Soundtracker module"},
      {"FLT8", mod_with_signature("FLT8", 8), "is an 8-channel Startrekker module (FLT8)"},
      {"FA08", mod_with_signature("FA08", 8), "is a Digital Tracker module"},
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write_module("foreign.mod", c.bytes);
    EXPECT_EQ(load_song(path.c_str()), -1);
    EXPECT_EQ(std::string(song_error()), path + ": " + c.reason + plays);
    EXPECT_EQ(load_song_from_memory(c.bytes.data(), c.bytes.size(), "memory"), -1);
    EXPECT_EQ(std::string(song_error()), std::string("memory: ") + c.reason + plays);
  }
  EXPECT_EQ(song_list.count, 0);
}

TEST_F(ModuleKinds, ModChannelCountsOutside468AreRefused) {
  const struct {
    const char* signature;
    int32_t channels;
  } cases[] = {{"2CHN", 2}, {"5CHN", 5}, {"7CHN", 7}, {"10CH", 10}, {"16CH", 16}, {"32CN", 32}, {"TDZ3", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature);
    Bytes bytes = mod_with_signature(c.signature, c.channels);
    EXPECT_EQ(load_song_from_memory(bytes.data(), bytes.size(), "wide.mod"), -1);
    EXPECT_EQ(std::string(song_error()),
              "wide.mod: is a " + std::to_string(c.channels) +
                  "-channel MOD module; Quorvalen plays XM modules and MOD modules of 4, 6 or 8 channels");
    EXPECT_EQ(mod_signature_channels(reinterpret_cast<const uint8_t*>(c.signature)), c.channels);
  }
  // Taken as MOD whatever its signature, the loader refuses it all the same.
  std::string path = write_module("wide.mod", mod_with_signature("16CH", 16));
  EXPECT_EQ(load_mod_song(path.c_str()), -1);
  EXPECT_NE(std::string(song_error()).find("the signature names 16 channels"), std::string::npos) << song_error();
}

// A MOD's title and sample names lie where other formats keep their signatures:
// the MOD signature at 1080 decides first. Without any signature, a header that
// holds what a tracker writes is a 31-sample MOD.
TEST_F(ModuleKinds, ModsOfEveryFormStillLoad) {
  struct LoadCase {
    const char* name;
    Bytes bytes;
  };
  Bytes titled_it = mod_with_signature("M.K.");
  std::copy_n("IMPM", 4, titled_it.begin());
  Bytes titled_669 = mod_with_signature("M!K!");
  std::copy_n("if", 2, titled_669.begin());
  Bytes named_s3m = mod_with_signature("M.K.");
  std::copy_n("SCRM", 4, named_s3m.begin() + 44);  // sample 1's finetune and volume
  Bytes no_signature = mod_with_signature("");
  Bytes own_signature = mod_with_signature("WOW!");
  ModDesc long_song;
  long_song.signature = "";
  long_song.song_length = 3;
  long_song.orders = {0, 2, 1};
  long_song.patterns = {{}, {}, {}};
  for (ModSampleDesc& s : long_song.samples) s.volume = 0;
  const LoadCase cases[] = {
      {"title IMPM", titled_it},
      {"title if", titled_669},
      {"SCRM at 44", named_s3m},
      {"no signature", no_signature},
      {"unknown signature", own_signature},
      {"silent, no signature", mod_bytes(long_song)},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModuleKind kind = identify_module(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(kind.tag, kind_mod) << kind.name;
    int32_t index = load_song_from_memory(c.bytes.data(), c.bytes.size(), "real.mod");
    ASSERT_GE(index, 0) << song_error();
    EXPECT_EQ(song_list.songs[index]->is_xm, 0);
    EXPECT_EQ(song_list.songs[index]->channel_count, 4);
    free_song_list();
  }
}

TEST_F(ModuleKinds, WhatIsNoModuleIsRefusedAsSuch) {
  Bytes noise(4000);
  uint32_t x = 99;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  std::string text;
  while (text.size() < 3000) text += "Some words of a text file that is not music at all.\n";
  Bytes wave = header(2048, {{0, "RIFF"}, {8, "WAVEfmt "}});
  // A MOD header whose song holds no order entry and no signature.
  ModDesc empty_song;
  empty_song.signature = "";
  empty_song.song_length = 0;
  empty_song.patterns = {{}};
  Bytes cut_title = mod_bytes(empty_song);
  cut_title.resize(12);
  // Sample volumes above 64 are nothing a tracker writes.
  ModDesc loud = empty_song;
  loud.song_length = 1;
  for (ModSampleDesc& s : loud.samples) s.volume = 200;
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"noise", noise},
      {"text", Bytes(text.begin(), text.end())},
      {"zeros", Bytes(4096, 0)},
      {"wave", wave},
      {"song length 0 without signature", mod_bytes(empty_song)},
      {"five bytes", Bytes({'h', 'e', 'l', 'l', 'o'})},
      {"a MOD cut inside its title", cut_title},
      {"volumes above 64 without signature", mod_bytes(loud)},
      {"short text", Bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ',', ' ', 'h', 'e', 'l', 'l',
                            'o', ' ', 'w', 'o', 'r', 'l', 'd', ',', ' ', 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o',
                            'r', 'l', 'd', ',', ' ', 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load_song_from_memory(c.bytes.data(), c.bytes.size(), "thing"), -1);
    EXPECT_EQ(std::string(song_error()), "thing: is not a module; Quorvalen plays XM and MOD modules");
  }
  // The same bytes given an M.K. signature are a MOD to the loader, which names its fault.
  Bytes signed_loud = mod_bytes(loud);
  std::copy_n("M.K.", 4, signed_loud.begin() + 1080);
  EXPECT_GE(load_song_from_memory(signed_loud.data(), signed_loud.size(), "loud.mod"), 0) << song_error();
}

// Without a signature, a file whose samples and patterns add up as a
// 31-sample MOD's is one, and as a 15-sample Soundtracker module's is that.
TEST_F(ModuleKinds, SoundtrackerAndTaglessModAreToldApart) {
  for (int32_t patterns : {1, 2, 5}) {
    SCOPED_TRACE(patterns);
    Bytes st = soundtracker_bytes(patterns, 2000);
    ModuleKind kind = identify_module(st.data(), st.size());
    EXPECT_EQ(kind.tag, kind_foreign);
    EXPECT_STREQ(kind.name, "a 15-sample Soundtracker module");
    ModDesc desc;
    desc.signature = "";
    desc.song_length = static_cast<uint8_t>(patterns);
    desc.orders.clear();
    for (int32_t p = 0; p < patterns; p++) {
      desc.orders.push_back(static_cast<uint8_t>(p));
      desc.patterns.push_back({0x01, 0xAC, 0x10, 0x00});
    }
    desc.samples[0].length_words = 2000;
    desc.sample_data = Bytes(4000, 0x10);
    Bytes mod = mod_bytes(desc);
    kind = identify_module(mod.data(), mod.size());
    EXPECT_EQ(kind.tag, kind_mod) << kind.name;
  }
}

}  // namespace
