// Writes the seed corpora of the fuzz targets: small valid modules (XM through
// the engine's writer, music/xm_writer.h, MOD through the tests' writer) and
// movies built with the test fixtures, and the first frames of the show's own clips.
// Usage: quorvalen-fuzz-seeds OUT_DIR (makes OUT_DIR/module, movie, codestream, show).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/music/module_writer.h"
#include "../tests/show/fixtures.h"
#include "show/movie_format.h"

namespace fs = std::filesystem;

static std::string out_dir;

static void put_seed(const char* corpus, const std::string& name, const std::vector<uint8_t>& bytes) {
  fs::create_directories(out_dir + "/" + corpus);
  write_file(out_dir + "/" + corpus + "/" + name, bytes);
}

// A short sample of a sawtooth, 8-bit signed, delta-coded when delta is set.
static Bytes saw(int32_t frames, bool delta) {
  Bytes bytes;
  int8_t previous = 0;
  for (int32_t i = 0; i < frames; i++) {
    int8_t value = int8_t((i * 16) & 0xFF);
    bytes.push_back(uint8_t(delta ? int8_t(value - previous) : value));
    previous = value;
  }
  return bytes;
}

// A MOD of the given signature and channels: two patterns of notes with a
// spread of effects, two samples (one looped).
static void mod_seeds() {
  const struct { const char* signature; int32_t channels; } kinds[] = {
      {"M.K.", 4}, {"6CHN", 6}, {"8CHN", 8}};
  const uint8_t effects[] = {0x0, 0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};
  for (const auto& kind : kinds) {
    ModDesc desc;
    desc.signature = kind.signature;
    desc.channels = kind.channels;
    desc.song_length = 3;
    desc.orders = {0, 1, 0};
    desc.samples[0] = {32, 0, 64, 0, 1};
    desc.samples[1] = {64, 3, 48, 8, 16};
    for (int32_t p = 0; p < 2; p++) {
      Bytes cells;
      for (int32_t r = 0; r < 64; r++) {
        for (int32_t c = 0; c < kind.channels; c++) {
          uint16_t period = (r + c) % 3 == 0 ? uint16_t(214 + 16 * ((r + p) % 12)) : 0;
          uint8_t sample = uint8_t(1 + (r + c) % 2);
          uint8_t effect = effects[(r + c + p) % 15];
          uint8_t param = effect == 0xB ? 1 : effect == 0xD ? 0x10 : effect == 0xF ? uint8_t(3 + r % 4) : uint8_t(r * 7);
          if (effect == 0xE) param = uint8_t(((r % 16) << 4) | 2);
          cells.push_back(uint8_t((sample & 0xF0) | (period >> 8)));
          cells.push_back(uint8_t(period));
          cells.push_back(uint8_t((sample & 0x0F) << 4 | effect));
          cells.push_back(param);
        }
      }
      desc.patterns.push_back(cells);
    }
    desc.sample_data = saw(64, false);
    Bytes second = saw(128, false);
    desc.sample_data.insert(desc.sample_data.end(), second.begin(), second.end());
    put_seed("module", std::string("mod-") + kind.signature, mod_bytes(desc));
  }
}

// XMs: 8- and 16-bit samples with forward and ping-pong loops, envelopes with
// sustain and loop, notes, key-offs and volume-column commands.
static void xm_seeds() {
  for (int32_t variant = 0; variant < 3; variant++) {
    XmDesc desc;
    desc.channels = uint16_t(2 + 2 * variant);
    desc.song_length = 2;
    desc.orders = {0, 1};
    desc.flags = variant == 1 ? 0 : 1;
    desc.speed = uint16_t(3 + variant);
    desc.bpm = uint16_t(100 + 40 * variant);
    for (int32_t p = 0; p < 2; p++) {
      XmPatternDesc pattern;
      pattern.rows = 16;
      for (int32_t r = 0; r < 16; r++) {
        for (int32_t c = 0; c < desc.channels; c++) {
          uint8_t note = (r + c) % 4 == 0 ? uint8_t(37 + r) : r == 15 ? 97 : 0;
          pattern.packed.push_back(note);
          pattern.packed.push_back(note && note < 97 ? uint8_t(1 + c % 2) : 0);
          pattern.packed.push_back(uint8_t(r % 5 == 0 ? 0x10 + 4 * r : r % 5 == 1 ? 0x60 + r % 16 : 0));
          pattern.packed.push_back(uint8_t((r * 3 + c + p) % 16));
          pattern.packed.push_back(uint8_t(r * 17 + c));
        }
      }
      desc.patterns.push_back(pattern);
    }
    for (int32_t i = 0; i < 2; i++) {
      XmInstrumentDesc ins;
      for (uint8_t& m : ins.map) m = 0;
      ins.volume.points[0][0] = 0;
      ins.volume.points[0][1] = 64;
      ins.volume.points[1][0] = 8;
      ins.volume.points[1][1] = 20;
      ins.volume.points[2][0] = 30;
      ins.volume.points[2][1] = 40;
      ins.volume.sustain = 1;
      ins.volume.loop_start = 1;
      ins.volume.loop_end = 2;
      ins.volume.type = uint8_t(i == 0 ? 7 : 3);
      ins.panning = ins.volume;
      ins.panning.type = uint8_t(i == 0 ? 1 : 5);
      ins.fadeout = uint16_t(512 * (i + 1));
      // Room for the stated sample count past the header's fields.
      ins.header_size = 263;
      XmSampleDesc sample;
      bool wide = (i + variant) % 2 == 1;
      Bytes data = saw(96, true);
      if (wide) {
        Bytes words;
        for (uint8_t b : data) {
          words.push_back(0);
          words.push_back(b);
        }
        data = words;
      }
      sample.data = data;
      sample.length = uint32_t(data.size());
      sample.loop_start = wide ? 32 : 16;
      sample.loop_length = wide ? 64 : 32;
      sample.type = uint8_t((i == 0 ? 1 : 2) | (wide ? 0x10 : 0));
      sample.relative_note = int8_t(variant - 1);
      sample.finetune = int8_t(-20 * variant);
      ins.samples.push_back(sample);
      desc.instruments.push_back(ins);
    }
    put_seed("module", "xm-" + std::to_string(variant), xm_bytes(desc));
  }
}

// Codestreams of every component layout the decoder takes, alone and in clips.
static void movie_seeds() {
  struct Kind { const char* name; int32_t width, height, components; bool lossless; };
  const Kind kinds[] = {
      {"grey", 16, 12, 1, true}, {"rgb", 20, 10, 3, false}, {"rgba", 8, 8, 4, true},
      {"wide", 40, 6, 3, true}, {"tall", 6, 30, 1, false}};
  std::vector<std::vector<uint8_t>> all;
  uint32_t seed = 1;
  for (const Kind& kind : kinds) {
    std::vector<uint8_t> codestream =
        encode_codestream(random_picture(kind.width, kind.height, kind.components, seed++), kind.lossless);
    put_seed("codestream", kind.name, codestream);
    // The payload as some clips hold it: a few bytes before the codestream.
    std::vector<uint8_t> padded = {0, 0, 0, 12};
    padded.insert(padded.end(), codestream.begin(), codestream.end());
    put_seed("movie", kind.name, movie_bytes({codestream, padded}));
    all.push_back(codestream);
  }
  put_seed("movie", "mixed", movie_bytes(all));
  put_seed("movie", "short-count", movie_bytes(all, 2));
  TestPicture sub = random_picture(16, 16, 3, 99);
  sub.dx = {1, 2, 2};
  sub.dy = {1, 2, 2};
  sub.planes[1].resize(64);
  sub.planes[2].resize(64);
  std::vector<uint8_t> subsampled = encode_codestream(sub, true);
  put_seed("codestream", "subsampled", subsampled);
  // Components on different grids take the decoder's plane-by-plane path.
  put_seed("movie", "subsampled", movie_bytes({subsampled, all[1]}));
}

// The first two frames of each of the show's clips, when data/ is at hand.
static void show_clip_seeds(const std::string& data_dir) {
  if (!fs::is_directory(data_dir)) return;
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    if (entry.path().extension() != ".movie") continue;
    std::vector<uint8_t> bytes = read_file(entry.path().string());
    int64_t size = int64_t(bytes.size());
    int64_t at = movie_header_bytes;
    std::vector<std::vector<uint8_t>> frames;
    for (int64_t length; frames.size() < 2 && (length = movie_record_length(bytes.data(), size, at)) >= 0;) {
      auto payload = bytes.begin() + long(at + movie_record_header_bytes);
      frames.emplace_back(payload, payload + long(length));
      at += movie_record_header_bytes + length;
    }
    if (frames.empty()) continue;
    std::string name = entry.path().stem().string();
    put_seed("movie", "show-" + name, movie_bytes(frames));
    put_seed("codestream", "show-" + name, frames[0]);
  }
}

// Show files naming the fuzz target's own a.movie (4 frames) and m.mod: every
// loop kind, cue and key once, and the built-in show's file as it is.
static void show_seeds(const std::string& data_dir) {
  const std::string every_kind =
      "format = 1\n[music]\nmodules = [\"m.mod\"]\nstart = \"m.mod\"\nrepeat = false\n"
      "[sizes]\n\"a.movie\" = 89\n"
      "[[step]]\nclip = \"a.movie\"\nwait = false\nframe_period = 80\norientation = \"transposed\"\n"
      "cues = [{ cue = \"switch\", module = \"m.mod\" }, { cue = \"full-volume\" }]\n"
      "loops = [{ play = \"forward\" }, { play = \"backward\", orientation = \"upright\" },\n"
      "  { play = \"from\", start = 1, frame_period = 40 }, { play = \"first\", steps = 3 },\n"
      "  { play = \"ping-pong\", frames = [0, 3], run = 2, steps = 9 }]\n"
      "[[step]]\nkeep = true\nframe_period = 200\ncues = [{ cue = \"fade-out\", step = 0.01 }]\n"
      "loops = [{ play = \"fade-out\", start = 2 }]\n";
  put_seed("show", "every-kind", std::vector<uint8_t>(every_kind.begin(), every_kind.end()));
  const std::string smallest =
      "format = 1\n[music]\nmodules = [\"m.mod\"]\n[[step]]\nclip = \"a.movie\"\nframe_period = 80\n"
      "loops = [{ play = \"forward\" }]\n";
  put_seed("show", "smallest", std::vector<uint8_t>(smallest.begin(), smallest.end()));
  std::vector<uint8_t> builtin = read_file(data_dir + "/quorvalen.show");
  if (!builtin.empty()) put_seed("show", "builtin", builtin);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quorvalen-fuzz-seeds OUT_DIR [DATA_DIR]\n");
    return 2;
  }
  out_dir = argv[1];
  mod_seeds();
  xm_seeds();
  movie_seeds();
  show_clip_seeds(argc > 2 ? argv[2] : "data");
  show_seeds(argc > 2 ? argv[2] : "data");
  return 0;
}
