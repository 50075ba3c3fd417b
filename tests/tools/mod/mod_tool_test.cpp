// quorvalen-mod end to end against the engine in this process: render --volume
// is the engine's render at that master volume, info's levels are the levels of
// the engine's pass, FLAC holds the WAV's samples, a cut XM's note, and other
// trackers' modules refused by every command.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "music/player.h"
#include "music/song.h"
#include "tests/music/module_writer.h"
#include "tests/tool_run.h"

namespace {

namespace fs = std::filesystem;

// Adjacent string literals are joined at compile time, so both macros have to expand to string
// literals.
const std::string tool = QV_BINARY_DIR "/bin/quorvalen-mod";
const std::string music = QV_SOURCE_DIR "/data/music.zik";


// The engine runs in the test process and the tool in a process of its own, so the two share only
// files. The song list is global to the process, hence it is reset before each test and freed
// after it.
struct ModTool : testing::Test {
  fs::path dir;
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    // A folder named after the test keeps tests running in parallel apart. It is cleared first
    // because a run that crashed never reached TearDown.
    dir = fs::path(QV_BINARY_DIR) / "test-mod-tool" / test->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    reset_song_list();
  }
  void TearDown() override {
    free_song_list();
    fs::remove_all(dir);
  }
  // Runs the tool with the arguments in the test's folder, both streams collected.
  ToolRun run(const std::string& args) { return run_in(dir, "SDL_AUDIODRIVER=dummy " + tool + " " + args + " </dev/null"); }
  std::string write(const std::string& name, const Bytes& bytes) {
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // its path is handed to the tool.
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return (dir / name).string();
  }
};

std::vector<int16_t> wav_values(const std::string& bytes) {
  // A PCM WAV with just a format and a data chunk has 12 + 24 + 8 = 44 bytes before its samples. A
  // 52-byte file thus gives 4 values, which is two stereo frames.
  std::vector<int16_t> values((bytes.size() - 44) / 2);
  std::memcpy(values.data(), bytes.data() + 44, values.size() * 2);
  return values;
}

// The current Song's first `frames` frames from the engine at a master volume.
std::vector<int16_t> engine_render(int64_t frames, float volume) {
  // The player starts over on each call, so renders of one song at different volumes line up
  // sample by sample.
  reset_player();
  set_master_volume(volume);
  prepare_music();
  std::vector<int16_t> values;
  for (int64_t done = 0; done < frames; done += mix_block_frames) {
    const int16_t* block = render_block(mix_block_frames);
    // Whole blocks are rendered and the surplus of the last is dropped. If a block were 1000
    // frames, 2500 frames would take three calls, the last adding 500 frames, or 1000 values for
    // left and right.
    int64_t count = std::min<int64_t>(mix_block_frames, frames - done);
    values.insert(values.end(), block, block + 2 * count);
  }
  release_music_buffers();
  return values;
}

// "key: value" lines.
std::map<std::string, std::string> info_lines(const std::string& out) {
  std::map<std::string, std::string> facts;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    std::string line = out.substr(start, end - start);
    // Split at the first separator, so a value may contain ": " itself: "note: a: b" gives "note"
    // and "a: b". Lines without one are skipped.
    size_t colon = line.find(": ");
    if (colon != std::string::npos) facts[line.substr(0, colon)] = line.substr(colon + 2);
    start = end + 1;
  }
  return facts;
}

TEST_F(ModTool, VolumeIsTheEnginesMasterVolume) {
  ASSERT_GE(load_song(music.c_str()), 0) << song_error();
  const int64_t frames = 5 * output_rate;
  std::vector<int16_t> full = engine_render(frames, 1.0f);
  // A level in dB becomes the factor 10^(dB / 20): -6 dB is 10^-0.3, about 0.501, and -20 dB is
  // 0.1.
  const struct {
    const char* option;
    float volume;
  } cases[] = {{"1", 1.0f},     {"0.5", 0.5f}, {"0.25", 0.25f}, {"-6dB", static_cast<float>(std::pow(10.0, -0.3))},
               {"-20dB", 0.1f}, {"0", 0.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    ToolRun r = run("render " + music + " out.wav --seconds 5 --volume " + c.option);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<int16_t> made = wav_values(read_text(dir / "out.wav"));
    std::vector<int16_t> expected = engine_render(frames, c.volume);
    ASSERT_EQ(made.size(), expected.size());
    // Compared as one truth value, so a mismatch does not print hundreds of thousands of samples.
    EXPECT_TRUE(made == expected);
    // Not the full-volume render (but at 1): the volume did something.
    EXPECT_EQ(made == full, c.volume == 1.0f);
  }
  // A gain such as 3dB would be a factor of about 1.41, above the range. The quotes in the command
  // keep "-6 dB" a single argument. Status 2 marks a wrong option, where a refused module gives 1.
  for (const char* wrong : {"1.5", "-1", "3dB", "x", "-6 dB", "dB"}) {
    ToolRun r = run(std::string("render ") + music + " out.wav --volume '" + wrong + "'");
    EXPECT_EQ(r.status, 2) << wrong;
    EXPECT_NE(r.err.find("--volume must be a number from 0 to 1"), std::string::npos) << r.err;
  }
}

// An 8-channel MOD of `channels` channels each playing a looped square wave of
// full scale at `volume`, for the 64 rows of one pattern (a MOD channel reaches
// half of full scale on each side: 8 of them clip, 4 cannot).
Bytes square_mod(int32_t channels, uint8_t volume) {
  ModDesc desc;
  desc.signature = "8CHN";
  desc.channels = 8;
  Bytes cells;
  for (int32_t k = 0; k < 8; k++) {
    Bytes cell = {0x01, 0xAC, 0x10, 0x00};  // period 428, sample 1
    if (k >= channels) cell = {0, 0, 0, 0};
    cells.insert(cells.end(), cell.begin(), cell.end());
  }
  // The eight cells fill a single row: each note starts once and the sample's loop keeps it
  // sounding.
  desc.patterns = {cells};
  // Lengths are in 16-bit words, so 32 words match the 64 bytes of sample data pushed below, and
  // the loop spans the whole sample.
  desc.samples[0].length_words = 32;
  desc.samples[0].volume = volume;
  desc.samples[0].loop_start_words = 0;
  desc.samples[0].loop_length_words = 32;
  // Samples are signed bytes: 0x81 is -127, so the wave swings equally far to both sides.
  for (int32_t i = 0; i < 64; i++) desc.sample_data.push_back(i < 32 ? 127 : 0x81);
  return mod_bytes(desc);
}

double share_clipped(const std::vector<int16_t>& values) {
  int64_t clipped = 0;
  // Each comparison adds 0 or 1. The result is a share from 0 to 1, not a percentage: the 0.01 %
  // limit appears as 0.0001 below, and info's figure is 100 times this.
  for (int16_t v : values) clipped += v == 32767 || v == -32767;
  return static_cast<double>(clipped) / static_cast<double>(values.size());
}

// info's levels are those of the engine's pass; its safe volume is the largest
// hundredth whose render clips under 0.01 %; render warns of clipping once.
TEST_F(ModTool, InfoLevelsAndTheClippingWarning) {
  const struct {
    const char* name;
    Bytes bytes;
    bool clips;
  } cases[] = {{"loud.mod", square_mod(8, 64), true}, {"quiet.mod", square_mod(1, 16), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = write(c.name, c.bytes);
    ToolRun r = run("info " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> facts = info_lines(r.out);

    // The list is emptied first so that the engine holds only this case's module, and the pass
    // measured next is the one info reported on.
    free_song_list();
    ASSERT_GE(load_song(path.c_str()), 0) << song_error();
    int64_t frames = measure_song_pass();
    std::vector<int16_t> values = engine_render(frames, 1.0f);
    int32_t peak = 0;
    double squares = 0;
    for (int16_t v : values) {
      peak = std::max(peak, std::abs(static_cast<int32_t>(v)));
      // Summed as double: 32767 squared is about 1.07 billion, so adding just two such squares
      // would overflow 32 bits.
      squares += static_cast<double>(v) * v;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", peak / 32767.0);
    EXPECT_EQ(facts["peak"], text);
    // Level relative to full scale: an RMS of 32767 gives 0.00 and half of that gives -6.02.
    // Comparing text also fixes the number of decimals info prints.
    std::snprintf(text, sizeof text, "%.2f", 20 * std::log10(std::sqrt(squares / values.size()) / 32767.0));
    EXPECT_EQ(facts["rms_db"], text);
    std::snprintf(text, sizeof text, "%.4f", 100 * share_clipped(values));
    EXPECT_EQ(facts["clipped_percent"], text);
    double safe = std::stod(facts["safe_volume"]);
    // Below the limit here, and in the clipping case at or above it one hundredth higher: together
    // the two checks pin the volume to a single step.
    EXPECT_LT(share_clipped(engine_render(frames, static_cast<float>(safe))), 0.0001);
    if (c.clips) {
      EXPECT_GT(share_clipped(values), 0.01);
      EXPECT_LT(safe, 1.0);
      EXPECT_GE(share_clipped(engine_render(frames, static_cast<float>(safe + 0.01))), 0.0001);
    } else {
      EXPECT_EQ(facts["clipped_percent"], "0.0000");
      EXPECT_EQ(facts["safe_volume"], "1.00");
    }

    ToolRun rendered = run("render " + path + " out.wav");
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    // Only the first four characters are used, "12.3" of "12.3456", so the warning is free to
    // print fewer decimals than info does.
    std::string warning = "quorvalen-mod: " + path + ": " + facts["clipped_percent"].substr(0, 4);
    if (c.clips) {
      EXPECT_EQ(rendered.err.rfind(warning, 0), 0u) << rendered.err;
      EXPECT_NE(rendered.err.find("--volume " + facts["safe_volume"] + " keeps it under 0.01 %\n"), std::string::npos)
          << rendered.err;
      EXPECT_EQ(std::count(rendered.err.begin(), rendered.err.end(), '\n'), 1) << rendered.err;
      // At the safe volume: no warning.
      ToolRun safe_render = run("render " + path + " out.wav --volume " + facts["safe_volume"]);
      EXPECT_EQ(safe_render.err, "");
    } else {
      EXPECT_EQ(rendered.err, "");
    }
    // The closing brace in the searched text requires safe_volume to be the last key, written as a
    // bare number.
    ToolRun json = run("info --json " + path);
    EXPECT_NE(json.out.find("\"safe_volume\": " + facts["safe_volume"] + "}"), std::string::npos) << json.out;
  }
}

TEST_F(ModTool, FlacHoldsTheSamplesOfTheWav) {
  ASSERT_EQ(run("render " + music + " out.wav --seconds 3 --volume 0.8").status, 0);
  ToolRun r = run("render " + music + " out.flac --seconds 3 --volume 0.8");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string flac = read_text(dir / "out.flac");
  ASSERT_EQ(flac.rfind("fLaC", 0), 0u);
  std::string wav = read_text(dir / "out.wav");
  // A smaller file shows that the samples were really compressed and not merely wrapped in another
  // container.
  EXPECT_LT(flac.size(), wav.size());
  // Decoded by another program: the same samples.
  std::string decode = "cd '" + dir.string() + "' && ffmpeg -nostdin -v error -i out.flac -f s16le decoded.raw";
  ASSERT_EQ(std::system(decode.c_str()), 0);
  // The decoded file is raw samples without a header, so the WAV's 44 header bytes are left out of
  // the comparison.
  EXPECT_TRUE(read_text(dir / "decoded.raw") == wav.substr(44));
  // Standard output stays WAV.
  ToolRun piped = run("render " + music + " - --seconds 3 --volume 0.8");
  // The header is compared here too, so its size fields have to equal those of the WAV written to
  // a file.
  EXPECT_TRUE(piped.out == wav);
}

TEST_F(ModTool, InfoSaysWhatACutXmAssumed) {
  XmDesc desc;
  desc.channels = 2;
  desc.patterns.push_back({4, {0x81, 49}});
  desc.instruments.resize(3);
  XmSampleDesc sample;
  sample.length = 4;
  sample.data = {1, 2, 3, 4};
  desc.instruments[0].samples = {sample};
  // 29 bytes is the XM instrument header without samples: 4 for the size, 22 for the name, 1 for
  // the type and 2 for the sample count.
  desc.instruments[1].header_size = 29;
  desc.instruments[2].header_size = 29;
  Bytes whole = xm_bytes(desc);
  // The third instrument has no samples, so its header ends the file. Dropping 16 of its 29 bytes
  // leaves 13, and the cut falls inside that header while the first two instruments stay whole.
  std::string path = write("cut.xm", Bytes(whole.begin(), whole.end() - 16));
  ToolRun r = run("info " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  // The neighbouring lines are part of the searched text, which fixes the note's place between the
  // instrument count and the duration.
  EXPECT_NE(r.out.find("\ninstruments: 3\nnote: the file ends inside the header of instrument 3; 1 empty instrument "
                       "assumed\nduration: "),
            std::string::npos)
      << r.out;
  ToolRun json = run("info --json " + path);
  EXPECT_NE(
      json.out.find(", \"note\": \"the file ends inside the header of instrument 3; 1 empty instrument assumed\", "),
      std::string::npos)
      << json.out;
  ToolRun whole_info = run("info " + write("whole.xm", whole));
  EXPECT_EQ(whole_info.out.find("note:"), std::string::npos) << whole_info.out;
}

TEST_F(ModTool, EveryCommandRefusesAnotherTrackersModule) {
  // Just enough of an S3M header to be recognised: the marker bytes at 28 and 29 and "SCRM" at 44.
  // The rest stays zero, so there is no music to play.
  Bytes s3m(96, 0);
  s3m[28] = 0x1A;
  s3m[29] = 16;
  std::copy_n("SCRM", 4, s3m.begin() + 44);
  std::string path = write("tune.s3m", s3m);
  std::string line = "quorvalen-mod: " + path + ": is an S3M module; Quorvalen plays XM and MOD modules\n";
  for (const std::string& command : {"info " + path, "info --json " + path, "render " + path + " out.wav",
                                     "render " + path + " out.flac", "play " + path}) {
    SCOPED_TRACE(command);
    ToolRun r = run(command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line);
    // Holds for info --json as well: a refusal must not leave a partial object on standard output.
    EXPECT_EQ(r.out, "");
  }
  // Checked after the whole loop: neither render command may have created its destination before
  // refusing the module.
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
  EXPECT_FALSE(fs::exists(dir / "out.flac"));
}

}  // namespace
