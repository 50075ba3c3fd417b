// Real modules nobody here wrote (from Debian's bomberclone-data and
// circuslinux-data, fetched by the music_fetch_testdata fixture): headers
// against openmpt123 --info, samples and cells against libxmp, and truncated
// and mutated copies, each refused with one line or loaded safely.
#include <gtest/gtest.h>
#include <xmp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "music/player.h"
#include "music/song.h"
#include "tests/music/module_writer.h"
#include "tests/music/song_checks.h"
#include "tests/music/real_modules.h"

namespace {

// Returns an empty vector when the file cannot be opened, the same result as for an empty file.
Bytes read_whole(const std::string& path) {
  Bytes bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(f);
  return bytes;
}

struct RealFiles : testing::Test {
  std::vector<std::string> files;
  void SetUp() override {
    reset_song_list();
    // Skipping or failing in SetUp keeps the test body from running, so the tests can count on a
    // full file list. Missing modules are excused only in an offline run.
    files = real_modules();
    // Both packages together hold 5 XM and 6 MOD files.
    if (files.size() < 11) {
      if (offline_tests()) GTEST_SKIP() << "real modules not fetched (offline run)";
      FAIL() << "real modules not fetched: the set-up's scripts/fetch-testdata failed";
    }
  }
  void TearDown() override { free_song_list(); }
  Song* load(const std::string& path) {
    int32_t index = load_song(path.c_str());
    return index < 0 ? nullptr : song_list.songs[index];
  }
};

// "Key....: value" lines of openmpt123 --info.
std::map<std::string, std::string> peer_info(const std::string& path) {
  std::map<std::string, std::string> info;
  std::string command = "openmpt123 --info '" + path + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return info;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    size_t colon = text.find(':');
    // Splits at the first colon, so later colons stay in the value, and lines without one are
    // skipped. "Channels.: 8" becomes key "Channels" with value "8".
    if (colon == std::string::npos) continue;
    std::string key = text.substr(0, colon);
    key.erase(key.find_last_not_of('.') + 1);
    std::string value = text.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // If nothing but blanks is left, find_last_not_of returns npos; adding 1 wraps to 0, so the
    // whole value is erased.
    value.erase(value.find_last_not_of("\r\n ") + 1);
    info[key] = value;
  }
  pclose(pipe);
  return info;
}

TEST_F(RealFiles, HeadersAgreeWithPeerPlayer) {
  // Checked before the loop, because without the program peer_info would return an empty map for
  // every module.
  ASSERT_EQ(std::system("openmpt123 --version >/dev/null 2>&1"), 0) << "openmpt123 is not installed (scripts/deps installs it)";
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Song* song = load(path);
    ASSERT_NE(song, nullptr) << song_error();
    std::map<std::string, std::string> peer = peer_info(path);
    // operator[] adds an empty string for a missing key, so a run that printed nothing usable
    // stops here and not in a row of failed comparisons.
    ASSERT_FALSE(peer["Type"].empty());
    // Only the first three characters are compared; for XM the third one is a space.
    EXPECT_EQ(peer["Type"].substr(0, 3), song->is_xm ? "xm " : "mod");
    EXPECT_EQ(peer["Channels"], std::to_string(song->channel_count));
    EXPECT_EQ(peer["Orders"], std::to_string(song->song_length));
    EXPECT_EQ(peer["Patterns"], std::to_string(song->pattern_count));
    if (song->is_xm) {
      EXPECT_EQ(peer["Instruments"], std::to_string(song->instrument_count));
    }
    expect_song_safe(*song);
  }
}

// libxmp keeps sample data as stored (8- or 16-bit), except that it copies
// loop-start frames over the frames from the loop end on (for its
// interpolation), so those are not compared. It counts notes from one octave
// below ours: its note is ours + 12, key-off is XMP_KEY_OFF.
void expect_same_sample(const Sample& ours, const xmp_sample& theirs, int32_t scale) {
  // The loop below indexes both buffers by one length, so a mismatch must end the check here. An
  // ASSERT leaves only this function; the calling test goes on.
  ASSERT_EQ(ours.length, theirs.len);
  int32_t compared = (theirs.flg & XMP_SAMPLE_LOOP) ? std::min(theirs.lpe, ours.length) : ours.length;
  for (int32_t i = 0; i < compared; i++) {
    // 16-bit frames must match as they are, 8-bit frames after scaling: a stored -3 is -768 with
    // the XM scale of 256 and -384 with the MOD scale of 128.
    int32_t value = (theirs.flg & XMP_SAMPLE_16BIT) ? reinterpret_cast<const int16_t*>(theirs.data)[i]
                                                    : reinterpret_cast<const int8_t*>(theirs.data)[i] * scale;
    ASSERT_EQ(ours.data[i], value) << "frame " << i;
  }
}

int32_t peer_note(const PatternCell& cell) {
  // Key-off has to be caught before the octave shift, which would turn 97 into the ordinary note
  // 109. Both 0 and -1 mean no note here and map to libxmp's 0, while 49 becomes 61.
  if (cell.note == 97) return XMP_KEY_OFF;
  return cell.note > 0 ? cell.note + 12 : 0;
}

TEST_F(RealFiles, SamplesAndCellsAgreeWithLibxmp) {
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Song* song = load(path);
    ASSERT_NE(song, nullptr) << song_error();
    xmp_context context = xmp_create_context();
    ASSERT_EQ(xmp_load_module(context, const_cast<char*>(path.c_str())), 0);
    xmp_module_info info;
    xmp_get_module_info(context, &info);
    // Refers to data owned by the libxmp context, so every comparison must be done before the
    // module is released.
    const xmp_module& m = *info.mod;
    int32_t checked_notes = 0;
    for (int32_t p = 0; p < song->pattern_count; p++) {
      const Pattern& pattern = song->patterns[p];
      // The rows are read from both sides up to our count, so a difference has to stop the test
      // before the loop.
      ASSERT_EQ(pattern.row_count, m.xxp[p]->rows) << "pattern " << p;
      for (int32_t ch = 0; ch < song->channel_count; ch++) {
        // libxmp patterns hold no cells; they hold one track number per channel, which is looked
        // up in the module's track list.
        const xmp_track& track = *m.xxt[m.xxp[p]->index[ch]];
        for (int32_t r = 0; r < pattern.row_count; r++) {
          const PatternCell& cell = pattern.channel_cells[ch][r];
          const xmp_event& event = track.event[r];
          SCOPED_TRACE(testing::Message() << "pattern " << p << " channel " << ch << " row " << r);
          EXPECT_EQ(cell.instrument, event.ins);
          // libxmp also names the nearest note for periods off the table; compare matched ones.
          if (song->is_xm || cell.note >= 0 || cell.period == 0) {
            EXPECT_EQ(peer_note(cell), event.note);
          }
          checked_notes += cell.note > 0;
        }
      }
    }
    // Makes sure that real notes were compared, since a module that loaded with empty patterns
    // would have little to disagree about.
    EXPECT_GT(checked_notes, 0);
    if (song->is_xm) {
      ASSERT_EQ(song->instrument_count, m.ins);
      for (int32_t i = 1; i <= song->instrument_count; i++) {
        SCOPED_TRACE(testing::Message() << "instrument " << i);
        const Instrument& ins = song->instruments[i];
        // Our instruments are numbered from 1, libxmp's from 0.
        const xmp_instrument& theirs = m.xxi[i - 1];
        ASSERT_EQ(ins.sample_count, theirs.nsm);
        if (ins.sample_count == 0) continue;
        // Compares the three low bits, which in libxmp stand for envelope on, sustain and loop;
        // any higher bits are left out.
        EXPECT_EQ(ins.volume_envelope.type & 7, theirs.aei.flg & 7);
        // libxmp keeps the points as flat x, y pairs, so point 3 is at data[6] and data[7]. The
        // limit of 12 is the number of points our envelope holds.
        for (int32_t k = 0; k < theirs.aei.npt && k < 12; k++) {
          EXPECT_EQ(ins.volume_envelope.points[k].x, theirs.aei.data[2 * k]) << "point " << k;
          EXPECT_EQ(ins.volume_envelope.points[k].y, theirs.aei.data[2 * k + 1]) << "point " << k;
        }
        for (int32_t s = 0; s < ins.sample_count; s++) {
          SCOPED_TRACE(testing::Message() << "sample " << s);
          const Sample& sample = ins.samples[s];
          // An instrument's sample is found through its sid, which indexes one list shared by the
          // whole module.
          const xmp_sample& peer = m.xxs[theirs.sub[s].sid];
          expect_same_sample(sample, peer, 256);
          EXPECT_EQ(sample.volume, theirs.sub[s].vol);
          EXPECT_EQ(sample.loop_type != 0, (peer.flg & XMP_SAMPLE_LOOP) != 0);
          if (sample.loop_type != 0) {
            EXPECT_EQ(sample.loop_type == 2, (peer.flg & XMP_SAMPLE_LOOP_BIDIR) != 0);
            EXPECT_EQ(sample.loop_start, peer.lps);
            // We keep a loop length where libxmp keeps an end position, so start and length are
            // added before comparing.
            EXPECT_EQ(sample.loop_start + sample.loop_length, peer.lpe);
          }
        }
      }
    } else {
      // All 31 MOD slots are checked, including empty ones. Each slot is an instrument of its own
      // in libxmp, so its volume is in the first sub-instrument.
      for (int32_t s = 1; s <= 31; s++) {
        SCOPED_TRACE(testing::Message() << "MOD sample " << s);
        const Sample& sample = song->mod_samples[s];
        expect_same_sample(sample, m.xxs[s - 1], 128);
        EXPECT_EQ(sample.volume, m.xxi[s - 1].sub[0].vol);
      }
    }
    xmp_release_module(context);
    xmp_free_context(context);
    free_song_list();
  }
}

// Loads bytes written to one file; a refusal must name the file in one line.
void expect_refused_or_safe(const std::string& path, const Bytes& bytes, int32_t* loaded) {
  // A fresh file each time: rewriting a truncated one makes some file systems flush to disk.
  std::remove(path.c_str());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  int32_t index = load_song(path.c_str());
  if (index < 0) {
    std::string error = song_error();
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Holds only if the list was empty before the load, which is why the success path below frees
    // it again.
    EXPECT_EQ(song_list.count, 0);
    return;
  }
  // Lets the callers check that some copies did load; if every copy were refused, the safety check
  // would never run.
  ++*loaded;
  expect_song_safe(*song_list.songs[index]);
  free_song_list();
}

TEST_F(RealFiles, TruncatedCopiesAreRefusedOrSafe) {
  for (const std::string& source : files) {
    SCOPED_TRACE(source);
    Bytes whole = read_whole(source);
    // Also keeps the fixed lengths below, which go up to 1393, inside the file, so that begin() +
    // n stays in range.
    ASSERT_GT(whole.size(), 2000u);
    std::vector<size_t> lengths;
    // Steps of 7 bytes cover the headers closely, and 119 even cuts cover the rest: a 60000-byte
    // file is cut every 500 bytes. The last three lengths lose only 1 to 3 bytes.
    for (size_t n = 0; n < 1400; n += 7) lengths.push_back(n);
    for (size_t k = 1; k < 120; k++) lengths.push_back(whole.size() * k / 120);
    for (size_t n = 1; n <= 3; n++) lengths.push_back(whole.size() - n);
    // The empty file is written only to get a path with the source's extension; each round then
    // replaces it.
    std::string path = write_module("truncated" + std::filesystem::path(source).extension().string(), {});
    int32_t loaded = 0;
    for (size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << n << " bytes");
      expect_refused_or_safe(path, Bytes(whole.begin(), whole.begin() + n), &loaded);
    }
    // Copies that lose only sample data still load.
    EXPECT_GT(loaded, 0);
  }
}

TEST_F(RealFiles, MutatedCopiesAreRefusedOrSafe) {
  // The fixed seed makes every run change the same bytes, so a failing round can be repeated. The
  // state carries on from file to file, so each one gets different changes.
  uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, so the lowest eight are
    // dropped before the callers take remainders.
    return state >> 8;
  };
  for (const std::string& source : files) {
    SCOPED_TRACE(source);
    Bytes whole = read_whole(source);
    std::string path = write_module("mutated" + std::filesystem::path(source).extension().string(), {});
    int32_t loaded = 0;
    for (int32_t round = 0; round < 60; round++) {
      Bytes copy = whole;
      // Mostly the headers, sometimes anywhere.
      size_t span = round % 4 == 0 ? copy.size() : std::min<size_t>(copy.size(), 4096);
      // Changes one to four bytes. The XOR value is 1 to 255 and never 0, so each step really
      // alters its byte, though a second hit on the same byte can undo the first.
      for (uint32_t k = 0, flips = 1 + next() % 4; k < flips; k++) copy[next() % span] ^= static_cast<uint8_t>(1 + next() % 255);
      SCOPED_TRACE(testing::Message() << "round " << round);
      expect_refused_or_safe(path, copy, &loaded);
    }
    EXPECT_GT(loaded, 0);
  }
}

// Where an XM file's patterns end and each instrument starts, with its sample count.
struct XmLayout {
  size_t patterns_end = 0;
  std::vector<size_t> instrument_starts;
  std::vector<uint32_t> sample_counts;
};

uint32_t le(const Bytes& b, size_t at, int32_t bytes) {
  uint32_t v = 0;
  for (int32_t i = bytes - 1; i >= 0; i--) v = v << 8 | (at + i < b.size() ? b[at + i] : 0);
  return v;
}

XmLayout xm_layout(const Bytes& b) {
  XmLayout layout;
  size_t pos = 60 + le(b, 60, 4);
  for (uint32_t p = 0, patterns = le(b, 70, 2); p < patterns; p++) pos += le(b, pos, 4) + le(b, pos + 7, 2);
  layout.patterns_end = pos;
  for (uint32_t i = 0, instruments = le(b, 72, 2); i < instruments; i++) {
    layout.instrument_starts.push_back(pos);
    uint32_t samples = le(b, pos + 27, 2);
    layout.sample_counts.push_back(samples);
    size_t header_end = pos + le(b, pos, 4);
    if (samples == 0) {
      pos = header_end;
      continue;
    }
    uint32_t sample_header = le(b, pos + 29, 4);
    size_t data = 0;
    for (uint32_t s = 0; s < samples; s++) data += le(b, header_end + s * sample_header, 4);
    pos = header_end + samples * sample_header + data;
  }
  return layout;
}

// A digest of the first 20 s the block renderer makes of the bytes, or 0 when refused.
uint64_t render_digest(const Bytes& bytes) {
  free_song_list();
  if (load_song_from_memory(bytes.data(), bytes.size(), "cut.xm") < 0) return 0;
  reset_player();
  set_fade_mode(4);
  prepare_music();
  uint64_t digest = 1469598103934665603ull;
  for (int32_t block = 0; block < 20 * output_rate / mix_block_frames; block++) {
    const int16_t* values = render_block(mix_block_frames);
    for (int32_t i = 0; i < 2 * mix_block_frames; i++) digest = (digest ^ static_cast<uint16_t>(values[i])) * 1099511628211ull;
  }
  release_music_buffers();
  free_song_list();
  return digest;
}

// The real XMs that end in empty instruments, cut at the start of and inside
// those: each loads and renders what the whole file renders; cut inside the
// last instrument with samples or inside the patterns, each is refused.
TEST_F(RealFiles, CutInTrailingInstruments) {
  int32_t tried = 0;
  for (const std::string& source : files) {
    if (std::filesystem::path(source).extension() != ".xm") continue;
    Bytes whole = read_whole(source);
    XmLayout layout = xm_layout(whole);
    size_t count = layout.sample_counts.size();
    size_t last_full = count;
    while (last_full > 0 && layout.sample_counts[last_full - 1] == 0) last_full--;
    if (last_full == count || last_full == 0) continue;
    SCOPED_TRACE(source);
    tried++;
    uint64_t expected = render_digest(whole);
    ASSERT_NE(expected, 0u) << song_error();
    size_t first_empty = layout.instrument_starts[last_full];
    struct Cut {
      size_t size;
      bool loads;
    };
    std::vector<Cut> cuts = {{whole.size() - 1, true}, {whole.size() - 16, true}, {first_empty, true},
                             {first_empty + 10, true}, {first_empty - 1, false}, {layout.patterns_end - 1, false}};
    for (size_t i = last_full + 1; i < count; i++) cuts.push_back({layout.instrument_starts[i], true});
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(testing::Message() << "cut to " << cut.size << " of " << whole.size() << " bytes");
      uint64_t got = render_digest(Bytes(whole.begin(), whole.begin() + cut.size));
      if (cut.loads) {
        EXPECT_EQ(got, expected) << song_error();
      } else {
        EXPECT_EQ(got, 0u);
        EXPECT_NE(std::string(song_error()).find("file ends inside"), std::string::npos) << song_error();
      }
    }
  }
  // slice_me_nice.xm ends in 4 empty instruments, zb-tnt.xm in 15.
  EXPECT_GE(tried, 2);
}

// Other trackers' real modules, fetched beside the XM and MOD files: each is
// refused naming its format, and nothing of it is loaded.
TEST(RealForeignFiles, RefusedNamingTheirFormat) {
  const struct {
    const char* ending;
    const char* words;
  } kinds[] = {{".s3m", "is an S3M module"},
               // pachi-data's one .stm file is an S3M module in truth (SCRM at 44),
               // and is named for what it holds, not for its name.
               {".stm", "is an S3M module"},
               {".it", "is an IT module"}};
  size_t seen = 0;
  reset_song_list();
  for (const auto& kind : kinds) {
    for (const std::string& path : fetched_files({kind.ending})) {
      SCOPED_TRACE(path);
      EXPECT_EQ(load_song(path.c_str()), -1);
      EXPECT_EQ(std::string(song_error()), path + ": " + kind.words + "; Quorvalen plays XM and MOD modules");
      seen++;
    }
  }
  EXPECT_EQ(song_list.count, 0);
  // pachi-data holds 6 such files, biniax2-data 8 IT files.
  if (seen < 14) {
    if (offline_tests()) GTEST_SKIP() << "other trackers' modules not fetched (offline run)";
    FAIL() << "only " << seen << " other trackers' modules fetched: the set-up's scripts/fetch-testdata failed";
  }
}

}  // namespace
