// Golden digests: SHA-256 of output bytes that must only change on purpose (the
// music tool's render of the show's song, blocks of small modules written here,
// the movie tool's pictures, the capture's first seconds), checked against
// tests/golden/digests.txt at the CPU level QUORVALEN_CPU_LEVEL names.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "music/cpu_level.h"
#include "music/periods.h"
#include "music/player.h"
#include "music/song.h"
#include "tests/golden/sha256.h"
#include "tests/music/module_writer.h"

namespace fs = std::filesystem;

namespace {

// ---- The table ----

struct DigestRow {
  std::string name, digest, note;
};

const std::string table_path = std::string(QV_SOURCE_DIR) + "/tests/golden/digests.txt";

// Lines "name digest note...", '#' starts a comment line.
std::vector<DigestRow> read_table() {
  std::vector<DigestRow> rows;
  std::ifstream in(table_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    DigestRow row;
    fields >> row.name >> row.digest;
    std::getline(fields >> std::ws, row.note);
    rows.push_back(row);
  }
  return rows;
}

// QUORVALEN_UPDATE_DIGESTS=1 (scripts/update-digests) writes what it computes
// into the table instead of comparing.
bool updating() {
  const char* v = std::getenv("QUORVALEN_UPDATE_DIGESTS");
  return v != nullptr && std::string(v) == "1";
}

void store_digest(const std::string& name, const std::string& digest) {
  std::ifstream in(table_path);
  std::string text, line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string first, old;
    fields >> first >> old;
    if (line[0] != '#' && first == name) line.replace(line.find(old, first.size()), old.size(), digest);
    text += line + "\n";
  }
  in.close();
  std::ofstream(table_path) << text;
}

void expect_digest(const std::string& name, const std::string& got) {
  for (const DigestRow& row : read_table()) {
    if (row.name != name) continue;
    if (updating()) {
      store_digest(name, got);
    } else if (got != row.digest) {
      ADD_FAILURE() << "golden digest '" << name << "' moved (" << row.note << ")\n  table: " << row.digest
                    << "\n  now:   " << got << "\nat CPU level " << cpu_level_name(player.cpu_level)
                    << ". A deliberate change of output: run scripts/update-digests and say why in the commit "
                       "message.";
    }
    return;
  }
  ADD_FAILURE() << "no digest named '" << name << "' in tests/golden/digests.txt: add its line (name, any "
                << "digest, one-line note) and run scripts/update-digests";
}

std::string file_digest(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  golden::Sha256 h;
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    golden::sha256_add(&h, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  return golden::sha256_hex(&h);
}

// ---- The CPU level and the files of one run ----

struct Golden : ::testing::Test {
  std::string dir;
  void SetUp() override {
    const char* asked = std::getenv("QUORVALEN_CPU_LEVEL");
    if (asked != nullptr) {
      int32_t level = parse_cpu_level(asked);
      ASSERT_GE(level, 0) << "QUORVALEN_CPU_LEVEL=" << asked << " names no level (generic, avx2, avx512)";
      if (level > machine_cpu_level()) GTEST_SKIP() << "this CPU lacks " << asked;
      ASSERT_EQ(player.cpu_level, level);
    }
    // The levels run side by side: each has its own files.
    dir = std::string(QV_TESTDATA_DIR) + "/golden-" + cpu_level_name(player.cpu_level);
    fs::create_directories(dir);
  }
};

std::string bin(const char* name) { return std::string(QV_BINARY_DIR) + "/bin/" + name; }

// Runs a program (the CPU level passes on in the environment); its exit status,
// with its stderr in *err.
int run(const std::string& command, const std::string& err_path, std::string* err) {
  int status = std::system((command + " 2>" + err_path).c_str());
  std::ifstream in(err_path);
  err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The digest itself: the standard test vectors, across a block boundary too.
TEST(GoldenHash, Sha256TestVectors) {
  golden::Sha256 empty;
  EXPECT_EQ(golden::sha256_hex(&empty), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  golden::Sha256 abc;
  golden::sha256_add(&abc, "a", 1);
  golden::sha256_add(&abc, "bc", 2);
  EXPECT_EQ(golden::sha256_hex(&abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  golden::Sha256 two_blocks;
  const char* text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (const char* p = text; *p; ++p) golden::sha256_add(&two_blocks, p, 1);
  EXPECT_EQ(golden::sha256_hex(&two_blocks), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// ---- The music tool on the show's song ----

TEST_F(Golden, MusicRender) {
  std::string wav = dir + "/music.wav", err;
  ASSERT_EQ(run(bin("quorvalen-mod") + " render data/music.zik " + wav, dir + "/music.err", &err), 0) << err;
  // One pass: 7,710,444 frames of 4 bytes after the 44-byte header.
  EXPECT_EQ(fs::file_size(wav), 44u + 4u * 7710444u);
  expect_digest("music_render", file_digest(wav));
  fs::remove(wav);
}

// ---- The movie tool's pictures ----

struct Picture {
  const char* name;
  const char* movie;
  int32_t index;
  const char* options;
};

TEST_F(Golden, MoviePictures) {
  const Picture pictures[] = {
      {"picture_bird4_0", "data/bird4.movie", 0, ""},
      {"picture_orties_45", "data/orties.movie", 45, ""},
      {"picture_chat1_10_transposed", "data/chat1.movie", 10, "--transposed"},
      {"picture_bird3_40_transposed", "data/bird3.movie", 40, "--transposed"},
      {"picture_suicide_93_brightness_128", "data/suicide.movie", 93, "--brightness 128"},
      {"picture_suicide2_30_transposed_brightness_77", "data/suicide2.movie", 30, "--transposed --brightness 77"},
  };
  for (const Picture& p : pictures) {
    std::string ppm = dir + "/" + p.name + ".ppm", err;
    std::string command = bin("quorvalen-movie") + " render " + p.movie + " " + std::to_string(p.index) + " " +
                          ppm + " " + p.options;
    ASSERT_EQ(run(command, dir + "/movie.err", &err), 0) << command << "\n" << err;
    EXPECT_EQ(fs::file_size(ppm), 15u + 640u * 480u * 3u) << p.name;
    expect_digest(p.name, file_digest(ppm));
    fs::remove(ppm);
  }
}

// ---- The capture's first seconds ----

TEST_F(Golden, CaptureFirstSeconds) {
  std::string y4m = dir + "/capture.y4m", wav = dir + "/capture.wav", err;
  ASSERT_EQ(run(bin("quorvalen-capture") + " " + y4m + " --fps 30 --seconds 17", dir + "/capture.err", &err), 0)
      << err;
  // The 43-byte stream header, 510 frames of 640 x 480 4:2:0 with their 6-byte
  // marks; 17 s of sound.
  EXPECT_EQ(fs::file_size(y4m), 43u + 510u * (6u + 460800u));
  EXPECT_EQ(fs::file_size(wav), 44u + 4u * 17u * output_rate);
  expect_digest("capture_17s_video", file_digest(y4m));
  expect_digest("capture_17s_sound", file_digest(wav));
  fs::remove(y4m);
  fs::remove(wav);
}

// ---- Blocks of small modules ----

// A fixed pseudo-random sequence (a 32-bit linear congruential generator), so
// the modules are the same on every machine.
struct Dice {
  uint32_t state;
  int32_t operator()(int32_t n) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(n));
  }
};

// Waveforms of n frames in -1..1 (sawtooth, sine-like, square) and noise.
double wave(int32_t kind, int32_t i, int32_t n, Dice& dice) {
  double t = static_cast<double>(i) / n;
  if (kind == 0) return 2.0 * t - 1.0;
  if (kind == 1) {
    // A sine-like pair of parabolas: plain arithmetic, the same on every libm.
    double u = t < 0.5 ? 2.0 * t : 2.0 * t - 1.0;
    return (t < 0.5 ? 4.0 : -4.0) * u * (1.0 - u);
  }
  if (kind == 2) return t < 0.5 ? 0.8 : -0.8;
  return dice(2001) / 1000.0 - 1.0;
}

// XM sample data, delta-coded: 8-bit (one byte a frame) or 16-bit.
Bytes xm_data(int32_t kind, int32_t frames, bool sixteen, Dice& dice) {
  Bytes out;
  int32_t last = 0;
  for (int32_t i = 0; i < frames; ++i) {
    int32_t v = static_cast<int32_t>(wave(kind, i, frames, dice) * (sixteen ? 30000 : 120));
    if (sixteen) {
      put_u16le(out, static_cast<uint16_t>(v - last));
    } else {
      put_u8(out, static_cast<uint8_t>(v - last));
    }
    last = v;
  }
  return out;
}

XmSampleDesc xm_sample(int32_t kind, int32_t frames, bool sixteen, uint8_t loop_type, int32_t loop_start,
                       int32_t loop_length, Dice& dice) {
  XmSampleDesc s;
  int32_t bytes = sixteen ? 2 : 1;
  s.length = frames * bytes;
  s.loop_start = loop_start * bytes;
  s.loop_length = loop_length * bytes;
  s.type = static_cast<uint8_t>(loop_type | (sixteen ? 0x10 : 0));
  s.data = xm_data(kind, frames, sixteen, dice);
  return s;
}

void set_points(XmEnvelopeDesc* env, std::vector<std::pair<int, int>> points) {
  for (size_t i = 0; i < points.size(); ++i) {
    env->points[i][0] = static_cast<uint16_t>(points[i].first);
    env->points[i][1] = static_cast<uint16_t>(points[i].second);
  }
}

// Random XM effects: the per-channel ones, with now and then a speed or tempo
// change and a pattern delay.
void xm_effect(Dice& dice, uint8_t* effect, uint8_t* param) {
  static const uint8_t kinds[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xC, 0xE};
  *effect = kinds[dice(sizeof kinds)];
  *param = static_cast<uint8_t>(dice(256));
  if (*effect == 0x1 || *effect == 0x2) *param = static_cast<uint8_t>(dice(12));
  if (*effect == 0x9) *param = static_cast<uint8_t>(dice(12));
  if (*effect == 0x5 || *effect == 0x6 || *effect == 0xA) {
    *param = static_cast<uint8_t>(dice(2) ? dice(16) : dice(16) << 4);
  }
  if (*effect == 0xE) {
    static const uint8_t subs[] = {0x1, 0x2, 0x8, 0xA, 0xB, 0xC, 0xE};
    uint8_t sub = subs[dice(sizeof subs)];
    *param = static_cast<uint8_t>(sub << 4 | dice(sub == 0xE ? 3 : 16));
  }
  if (dice(40) == 0) {
    *effect = 0xF;
    *param = dice(2) ? static_cast<uint8_t>(3 + dice(6)) : static_cast<uint8_t>(100 + dice(80));
  }
}

// An XM Song of `channels` channels: five instruments (looped sawtooth with a
// sustained volume envelope, a panning envelope and fadeout; 16-bit noise
// without loop; a ping-pong sine with a looped envelope, finetune and relative
// note; a 16-bit square whose envelopes sustain and loop; one without
// samples) and two patterns of random notes, volume column values and effects.
Bytes xm_fixture(int32_t channels, uint32_t seed) {
  Dice dice{seed};
  XmDesc d;
  d.channels = static_cast<uint16_t>(channels);
  d.speed = 5;
  d.bpm = 130;
  d.song_length = 4;
  d.orders = {0, 1, 0, 1};
  d.instruments.resize(5);
  XmInstrumentDesc& saw = d.instruments[0];
  saw.samples = {xm_sample(0, 256, false, 1, 0, 256, dice)};
  saw.samples[0].panning = 100;
  set_points(&saw.volume, {{0, 64}, {8, 40}, {20, 48}, {40, 20}});
  saw.volume.sustain = 2;
  saw.volume.type = 3;
  set_points(&saw.panning, {{0, 16}, {30, 48}, {60, 32}});
  saw.panning.type = 1;
  saw.fadeout = 1200;
  XmInstrumentDesc& noise = d.instruments[1];
  noise.samples = {xm_sample(3, 3000, true, 0, 0, 0, dice)};
  noise.samples[0].panning = 200;
  noise.samples[0].volume = 40;
  XmInstrumentDesc& sine = d.instruments[2];
  sine.samples = {xm_sample(1, 64, false, 2, 16, 32, dice)};
  sine.samples[0].finetune = -20;
  sine.samples[0].relative_note = 12;
  set_points(&sine.volume, {{0, 64}, {10, 20}, {20, 64}});
  sine.volume.loop_start = 0;
  sine.volume.loop_end = 2;
  sine.volume.type = 5;
  XmInstrumentDesc& square = d.instruments[3];
  square.samples = {xm_sample(2, 512, true, 1, 128, 384, dice)};
  square.samples[0].panning = 64;
  square.samples[0].finetune = 50;
  set_points(&square.volume, {{0, 0}, {4, 64}, {16, 32}, {32, 64}});
  square.volume.sustain = 1;
  square.volume.loop_start = 2;
  square.volume.loop_end = 3;
  square.volume.type = 7;
  set_points(&square.panning, {{0, 0}, {16, 64}, {32, 0}});
  square.panning.loop_start = 0;
  square.panning.loop_end = 2;
  square.panning.type = 5;
  square.fadeout = 4000;
  // Instrument 5 has no samples.
  for (int32_t p = 0; p < 2; ++p) {
    XmPatternDesc pattern;
    pattern.rows = 32;
    for (int32_t r = 0; r < 32; ++r) {
      for (int32_t c = 0; c < channels; ++c) {
        uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
        if (dice(5) < 2) {
          note = dice(30) == 0 ? 97 : static_cast<uint8_t>(25 + dice(50));
          instrument = static_cast<uint8_t>(dice(12) == 0 ? 5 : 1 + dice(4));
        }
        if (dice(4) == 0) volume = static_cast<uint8_t>(0x10 + dice(65));
        if (dice(5) < 3) xm_effect(dice, &effect, &param);
        for (uint8_t b : {note, instrument, volume, effect, param}) put_u8(pattern.packed, b);
      }
    }
    d.patterns.push_back(pattern);
  }
  return xm_bytes(d);
}

// Random MOD effects: all that the MOD replay plays, speed and tempo now and then.
void mod_effect(Dice& dice, uint8_t* effect, uint8_t* param) {
  static const uint8_t kinds[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xA, 0xC, 0xE};
  *effect = kinds[dice(sizeof kinds)];
  *param = static_cast<uint8_t>(dice(256));
  if (*effect == 0x1 || *effect == 0x2) *param = static_cast<uint8_t>(dice(6));
  if (*effect == 0x9) *param = static_cast<uint8_t>(dice(8));
  if (*effect == 0x5 || *effect == 0x6 || *effect == 0xA) {
    *param = static_cast<uint8_t>(dice(2) ? dice(16) : dice(16) << 4);
  }
  if (*effect == 0xE) {
    static const uint8_t subs[] = {0x1, 0x2, 0x5, 0xA, 0xB, 0xC, 0xD};
    uint8_t sub = subs[dice(sizeof subs)];
    *param = static_cast<uint8_t>(sub << 4 | dice(sub == 0xD ? 8 : 16));
  }
  if (dice(40) == 0) {
    *effect = 0xF;
    *param = dice(2) ? static_cast<uint8_t>(3 + dice(6)) : static_cast<uint8_t>(100 + dice(80));
  }
}

// A MOD Song of 4, 6 or 8 channels: four samples (looped sawtooth, noise
// without loop, a sine looped in its middle with a finetune, a square with a
// loop length of 0) and two patterns of random notes and effects, with some
// cells naming only an instrument.
Bytes mod_fixture(int32_t channels, uint32_t seed) {
  Dice dice{seed};
  ModDesc d;
  d.signature = channels == 8 ? "8CHN" : channels == 6 ? "6CHN" : "M.K.";
  d.channels = channels;
  d.song_length = 2;
  d.orders = {0, 1};
  struct Shape {
    int32_t kind, frames;
    uint8_t finetune, volume;
    uint16_t loop_start_words, loop_length_words;
  };
  const Shape shapes[4] = {{0, 512, 0, 64, 0, 256}, {3, 2000, 3, 48, 0, 1}, {1, 128, 0xC, 56, 16, 48},
                           {2, 300, 7, 64, 0, 0}};
  for (int32_t i = 0; i < 4; ++i) {
    const Shape& s = shapes[i];
    d.samples[i] = ModSampleDesc{static_cast<uint16_t>(s.frames / 2), s.finetune, s.volume, s.loop_start_words,
                                 s.loop_length_words};
    for (int32_t f = 0; f < s.frames; ++f) {
      d.sample_data.push_back(static_cast<uint8_t>(static_cast<int32_t>(wave(s.kind, f, s.frames, dice) * 120)));
    }
  }
  for (int32_t p = 0; p < 2; ++p) {
    Bytes cells;
    for (int32_t r = 0; r < 64; ++r) {
      for (int32_t c = 0; c < channels; ++c) {
        int32_t period = 0, instrument = 0;
        uint8_t effect = 0, param = 0;
        int32_t roll = dice(10);
        if (roll < 4) {
          period = period_table[8][37 + dice(36)] / 2;
          instrument = 1 + dice(4);
        } else if (roll == 4) {
          instrument = 1 + dice(4);
        }
        if (dice(5) < 3) mod_effect(dice, &effect, &param);
        put_u8(cells, static_cast<uint32_t>((instrument & 0xF0) | (period >> 8)));
        put_u8(cells, static_cast<uint32_t>(period & 0xFF));
        put_u8(cells, static_cast<uint32_t>((instrument & 0x0F) << 4 | effect));
        put_u8(cells, param);
      }
    }
    d.patterns.push_back(cells);
  }
  return mod_bytes(d);
}

// Loads the module and renders `blocks` MixBlocks from the music start state,
// with a fade-out from block 35 on; the digest of all their values.
std::string blocks_digest(const std::string& path, int32_t blocks) {
  free_song_list();
  reset_song_list();
  if (load_song(path.c_str()) < 0) {
    ADD_FAILURE() << song_error();
    return "";
  }
  reset_player();
  set_fade_mode(4);
  prepare_music();
  golden::Sha256 h;
  for (int32_t b = 0; b < blocks; ++b) {
    if (b == 35) {
      set_fade_step(0.01f);
      set_fade_mode(1);
    }
    const int16_t* block = render_block(mix_block_frames);
    for (int32_t i = 0; i < 2 * mix_block_frames; ++i) {
      uint8_t bytes[2] = {static_cast<uint8_t>(block[i]), static_cast<uint8_t>(static_cast<uint16_t>(block[i]) >> 8)};
      golden::sha256_add(&h, bytes, 2);
    }
  }
  release_music_buffers();
  free_song_list();
  reset_player();
  return golden::sha256_hex(&h);
}

struct Module {
  const char* name;
  bool is_xm;
  int32_t channels;
  uint32_t seed;
};

TEST_F(Golden, ModuleBlocks) {
  build_period_table();
  const Module modules[] = {
      {"blocks_xm_8ch", true, 8, 1},
      {"blocks_xm_4ch", true, 4, 2},
      {"blocks_mod_4ch", false, 4, 3},
      {"blocks_mod_6ch", false, 6, 4},
      {"blocks_mod_8ch", false, 8, 5},
  };
  for (const Module& m : modules) {
    std::string path = dir + "/" + m.name + (m.is_xm ? ".xm" : ".mod");
    Bytes bytes = m.is_xm ? xm_fixture(m.channels, m.seed) : mod_fixture(m.channels, m.seed);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // 50 blocks: 4 s of music.
    expect_digest(m.name, blocks_digest(path, 50));
    fs::remove(path);
  }
}

}  // namespace
