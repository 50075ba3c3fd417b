// Show files: every refusal with its line, column and words; a tiny show made
// here (pictures encoded here, modules written here) played on the in-memory back
// ends frame by frame with its music cues; and the built-in show's file, which must
// give the show it always was.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../music/module_writer.h"
#include "audio/virtual_music.h"
#include "fixtures.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "show/movie.h"
#include "show/render.h"
#include "show/show_file.h"
#include "show/show_summary.h"
#include "show/show_script.h"

namespace fs = std::filesystem;

namespace {

std::string file_text(const std::string& path);

// A folder of its own for each test, removed whatever the outcome.
struct ShowFolder {
  std::string path;
  ShowFolder() {
    std::string pattern = std::string(QV_TESTDATA_DIR) + "/show-file-XXXXXX";
    fs::create_directories(QV_TESTDATA_DIR);
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path = pattern;
  }
  ~ShowFolder() { fs::remove_all(path); }
  std::string file(const std::string& name) const { return path + "/" + name; }
  void write_text(const std::string& name, const std::string& text) const {
    std::ofstream(file(name), std::ios::binary) << text;
  }
};

// A 4 x 4 picture of four 2 x 2 quarters: top left red 10 n + 5, top right green,
// bottom left blue, bottom right grey. Transposed, the top right shows blue.
std::vector<uint8_t> quarters_frame(int32_t n) {
  TestPicture picture = random_picture(4, 4, 3, 0);
  const int32_t colours[4][3] = {{10 * n + 5, 0, 0}, {0, 200, 0}, {0, 0, 200}, {90, 90, 90}};
  for (int32_t y = 0; y < 4; y++)
    for (int32_t x = 0; x < 4; x++)
      for (int32_t k = 0; k < 3; k++) picture.planes[size_t(k)][size_t(y * 4 + x)] = colours[(y / 2) * 2 + x / 2][k];
  return encode_codestream(picture, true);
}

void write_clip(const ShowFolder& folder, const std::string& name, int32_t frames) {
  std::vector<std::vector<uint8_t>> payloads;
  for (int32_t n = 0; n < frames; n++) payloads.push_back(quarters_frame(n));
  write_file(folder.file(name), movie_bytes(payloads));
}

// A 4-channel MOD of one pattern: silent, or a looping tone from its first row.
void write_module(const ShowFolder& folder, const std::string& name, bool tone) {
  ModDesc desc;
  desc.samples[0].length_words = 16;
  desc.samples[0].loop_start_words = 0;
  desc.samples[0].loop_length_words = 16;
  for (int32_t i = 0; i < 32; i++) desc.sample_data.push_back(uint8_t(i < 16 ? 60 : 196));
  Bytes pattern(64 * 4 * 4, 0);
  if (tone) {
    // Sample 1 at period 428 on channel 1, row 0.
    pattern[0] = 0x01;
    pattern[1] = 0xAC;
    pattern[2] = 0x10;
  }
  desc.patterns = {pattern};
  write_file(folder.file(name), mod_bytes(desc));
}

// The folder every refusal case reads: a.movie of 4 frames, b.movie of 6, a
// module that loads and one that does not.
void write_refusal_files(const ShowFolder& folder) {
  write_clip(folder, "a.movie", 4);
  write_clip(folder, "b.movie", 6);
  write_module(folder, "m.mod", false);
  write_file(folder.file("bad.mod"), std::vector<uint8_t>(40, 0));
  // A Scream Tracker 3 module's header: its signature at 44.
  std::vector<uint8_t> s3m(96, 0);
  s3m[28] = 0x1A;
  s3m[29] = 16;
  std::copy_n("SCRM", 4, s3m.begin() + 44);
  write_file(folder.file("tune.s3m"), s3m);
}

const char* const good_show =
    "format = 1\n"
    "[music]\n"
    "modules = [\"m.mod\"]\n"
    "[[step]]\n"
    "clip = \"a.movie\"\n"
    "frame_period = 80\n"
    "loops = [{ play = \"forward\" }]\n";

struct RefusalCase {
  const char* name;
  std::string text;  // the whole show file
  int32_t line, column;
  const char* words;  // a piece of what the line says after the position
};

// good_show with one line (1-based) replaced by text.
std::string with_line(int32_t line, const std::string& text) {
  std::string show = good_show, out;
  int32_t at = 1;
  size_t start = 0;
  for (size_t end; (end = show.find('\n', start)) != std::string::npos; start = end + 1, at++)
    out += (at == line ? text : show.substr(start, end - start)) + "\n";
  return out;
}

std::string plus(const std::string& more) { return std::string(good_show) + more; }

TEST(ShowFile, RefusalsNameTheLineTheColumnAndWhatIsWrong) {
  ShowFolder folder;
  write_refusal_files(folder);
  const RefusalCase cases[] = {
      {"syntax", with_line(6, "frame_period = "), 6, 16, "expected"},
      {"unknown top key", with_line(1, "format = 1\ntitel = \"x\""), 2, 1, "unknown key 'titel' in a show file"},
      {"unknown step key", with_line(6, "frame_perod = 80"), 6, 1, "unknown key 'frame_perod' in a [[step]]"},
      {"unknown loop key", with_line(7, "loops = [{ play = \"forward\", start = 2 }]"), 7, 30,
       "unknown key 'start' in a forward loop"},
      {"unknown loop kind", with_line(7, "loops = [{ play = \"sideways\" }]"), 7, 19, "unknown loop 'sideways'"},
      {"unknown cue", plus("cues = [{ cue = \"louder\" }]\n"), 8, 17, "unknown cue 'louder'"},
      {"unknown orientation", plus("orientation = \"upside\"\n"), 8, 15, "must be 'upright' or 'transposed'"},
      {"format", with_line(1, "format = 2"), 1, 10, "format must be 1"},
      {"no format", with_line(1, "# none"), 1, 1, "a show file needs format"},
      {"no steps", "format = 1\n[music]\nmodules = [\"m.mod\"]\n", 1, 1, "at least one [[step]]"},
      {"no music", "format = 1\n[[step]]\nclip = \"a.movie\"\nframe_period = 80\nloops = [{ play = \"forward\" }]\n",
       1, 1, "[music] table"},
      {"no loops", with_line(7, "loops = []"), 7, 9, "at least one loop"},
      {"missing clip", with_line(5, "clip = \"nope.movie\""), 5, 8, "nope.movie: cannot be opened: No such file"},
      {"missing module", with_line(3, "modules = [\"gone.xm\"]"), 3, 12, "gone.xm: cannot be opened"},
      {"module the loader refuses", with_line(3, "modules = [\"bad.mod\"]"), 3, 12, "bad.mod"},
      {"another tracker's module", with_line(3, "modules = [\"tune.s3m\"]"), 3, 12,
       "tune.s3m: is an S3M module; Quorvalen plays XM and MOD modules"},
      {"from at the end", with_line(7, "loops = [{ play = \"from\", start = 4 }]"), 7, 35,
       "starts at or past the end of a.movie (4 frames)"},
      {"fade-out past the end", with_line(7, "loops = [{ play = \"fade-out\", start = 9 }]"), 7, 39,
       "starts at or past the end of a.movie (4 frames)"},
      {"first beyond the clip", with_line(7, "loops = [{ play = \"first\", steps = 5 }]"), 7, 36,
       "first loop of 5 steps shows frames past the end of a.movie (4 frames)"},
      {"first of no steps", with_line(7, "loops = [{ play = \"first\", steps = 0 }]"), 7, 36, "1 or more"},
      {"ping-pong past the end", with_line(7, "loops = [{ play = \"ping-pong\", frames = [1, 4], steps = 9 }]"), 7,
       41, "ping-pong loop up to frame 4 goes past the end of a.movie (4 frames)"},
      {"ping-pong going down", with_line(7, "loops = [{ play = \"ping-pong\", frames = [3, 1], steps = 9 }]"), 7, 41,
       "B above A"},
      {"ping-pong run too long",
       with_line(7, "loops = [{ play = \"ping-pong\", frames = [1, 3], run = 4, steps = 9 }]"), 7, 55,
       "run must be from 1 to 3"},
      {"frame period too short", with_line(6, "frame_period = 5"), 6, 16, "frame_period must be from 10 to 10000 ms"},
      {"frame period too long", with_line(7, "loops = [{ play = \"forward\", frame_period = 20000 }]"), 7, 45,
       "frame_period must be from 10 to 10000 ms, not 20000"},
      {"frame period not a number", with_line(6, "frame_period = \"fast\""), 6, 16, "must be a whole number"},
      {"fade step of 0", plus("cues = [{ cue = \"fade-out\", step = 0.0 }]\n"), 8, 36, "above 0 and at most 1"},
      {"fade step above 1", plus("cues = [{ cue = \"fade-out\", step = 1.5 }]\n"), 8, 36, "not 1.5"},
      {"switch to no module", plus("cues = [{ cue = \"switch\", module = \"x.mod\" }]\n"), 8, 36,
       "'x.mod' is not one of the modules"},
      {"size it can never reach", plus("[sizes]\n\"a.movie\" = 10\n"), 9, 13,
       "more than the 10 its loads wait for: it can never reach that size"},
      {"size too small for a movie", plus("[sizes]\n\"a.movie\" = 5\n"), 9, 13, "a movie has at least 9 bytes"},
      {"size of a file the show does not read", plus("[sizes]\n\"c.movie\" = 100\n"), 9, 1,
       "'c.movie' in [sizes] is no module or clip of the show"},
      {"wait without a size", with_line(6, "wait = true\nframe_period = 80"), 6, 8,
       "wait = true needs the size of 'a.movie' in [sizes]"},
      {"keep first", with_line(5, "keep = true"), 5, 8, "the first step has no clip in hand to keep"},
      {"clip and keep", with_line(5, "clip = \"a.movie\"\nkeep = true"), 6, 8, "either clip"},
      {"module as a clip", with_line(5, "clip = \"m.mod\""), 5, 8, "named both as a module and as a clip"},
      // A key's control characters reach no terminal raw: ESC is shown as \e.
      {"control characters", with_line(6, "\"frame\\u001b[2J\" = 80"), 6, 1, "unknown key 'frame\\e[2J'"},
      {"the parser's own words", with_line(6, "frame_period = fal\n"), 6, 19, "saw 'fal\\n'"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write_text("show.toml", c.text);
    Show show;
    std::string error;
    const std::string path = folder.file("show.toml");
    ASSERT_FALSE(read_show(path.c_str(), &show, &error)) << c.text;
    const std::string at = path + ":" + std::to_string(c.line) + ":" + std::to_string(c.column) + ": ";
    EXPECT_EQ(error.rfind(at, 0), 0u) << error;
    EXPECT_NE(error.find(c.words), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Nothing is left of a show refused, and no module stays loaded.
    EXPECT_TRUE(show.steps.empty());
    EXPECT_EQ(song_list.count, 0);
  }
  // The good show itself passes.
  folder.write_text("show.toml", good_show);
  Show show;
  std::string error;
  EXPECT_TRUE(read_show(folder.file("show.toml").c_str(), &show, &error)) << error;
}

// What plays but may not be meant passes the check, and --check's summary warns
// of it: a loop that shows nothing (backward over one frame, as the loops allow),
// frames that decode to nothing, a module that plays past the show's end.
TEST(ShowFile, SummaryWarnsOfWhatPlaysButMayNotBeMeant) {
  ShowFolder folder;
  write_refusal_files(folder);
  write_clip(folder, "one.movie", 1);
  std::vector<std::vector<uint8_t>> payloads = {quarters_frame(0), std::vector<uint8_t>(60, 0x4E), quarters_frame(2)};
  write_file(folder.file("holes.movie"), movie_bytes(payloads));
  // m.mod plays 64 rows at speed 6: 7.68 s; the show lasts 4 + 0 + 2 passes of 68 ms.
  folder.write_text("show.toml", std::string(good_show) +
                                     "[[step]]\nclip = \"one.movie\"\nframe_period = 80\n"
                                     "loops = [{ play = \"backward\" }]\n"
                                     "[[step]]\nclip = \"holes.movie\"\nframe_period = 80\n"
                                     "loops = [{ play = \"from\", start = 1 }]\n");
  Show show;
  std::string error;
  ASSERT_TRUE(read_show(folder.file("show.toml").c_str(), &show, &error)) << error;
  const std::string summary = show_summary(&show);
  EXPECT_NE(summary.find("steps: 3 (3 loops, 3 clip loads)\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("  holes.movie: 3 frames, "), std::string::npos) << summary;
  EXPECT_NE(summary.find("  m.mod: MOD, 4 channels, one pass 7.7 s (plays first)\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("length: 0.4 s when no frame is late\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("warning: step 2, loop 1 (backward) shows nothing over one.movie (1 frame)\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("warning: holes.movie: 1 of 3 frames decodes to nothing (drawn black)\n"), std::string::npos)
      << summary;
  EXPECT_NE(summary.find("warning: m.mod plays past the show's end: one pass is 7.7 s, the show 0.4 s\n"),
            std::string::npos)
      << summary;
  EXPECT_EQ(show_summary_warnings(summary), 3) << summary;
}

// ---- A tiny show, played ----

// What each flip showed (a digest of the whole picture) and when.
struct Flip {
  uint64_t digest;
  int64_t ticks;
};
std::vector<Flip> flips;
uint64_t sound_digest;

uint64_t digest_words(const uint32_t* pixels, int64_t count) {
  uint64_t h = 1469598103934665603ull;
  for (int64_t i = 0; i < count; i++) h = (h ^ pixels[i]) * 1099511628211ull;
  return h;
}

void record_flip(const uint32_t* pixels, int32_t width, int32_t height, int64_t ticks, int32_t) {
  flips.push_back(Flip{digest_words(pixels, int64_t(width) * height), ticks});
}

void record_sound(const int16_t* samples, int32_t frames) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(samples);
  for (int64_t i = 0; i < int64_t(frames) * 4; i++) sound_digest = (sound_digest ^ bytes[i]) * 1099511628211ull;
}

const char* const tiny_show =
    "format = 1\n"
    "[music]\n"
    "modules = [\"quiet.mod\", \"tone.mod\"]\n"
    "[[step]]\n"
    "clip = \"a.movie\"\n"
    "frame_period = 100\n"
    "loops = [{ play = \"forward\" }, { play = \"backward\", orientation = \"transposed\" }]\n"
    "[[step]]\n"
    "clip = \"b.movie\"\n"
    "frame_period = 120\n"
    "orientation = \"transposed\"\n"
    "cues = [{ cue = \"switch\", module = \"tone.mod\" }]\n"
    "loops = [{ play = \"ping-pong\", frames = [1, 4], steps = 7 },\n"
    "         { play = \"first\", steps = 2, orientation = \"upright\", frame_period = 60 }]\n"
    "[[step]]\n"
    "keep = true\n"
    "frame_period = 200\n"
    "cues = [{ cue = \"fade-out\", step = 0.05 }]\n"
    "loops = [{ play = \"fade-out\", start = 3 }]\n"
    "[[step]]\n"
    "clip = \"a.movie\"\n"
    "frame_period = 100\n"
    "cues = [{ cue = \"full-volume\" }]\n"
    "loops = [{ play = \"from\", start = 2 }]\n";

// One pass as the show must make it: the clip, the frame, the orientation, the
// brightness and the frame period.
struct Pass {
  const char* clip;
  int32_t frame;
  bool transposed;
  int32_t brightness;
  int32_t period;
};

// The picture render_frame draws for a pass, from the clip file itself.
uint64_t drawn(const ShowFolder& folder, const Pass& pass) {
  EXPECT_TRUE(load_movie(folder.file(pass.clip).c_str(), -1)) << movie_error();
  if (pass.transposed) render_frame_transposed(pass.frame, pass.brightness);
  else render_frame(pass.frame, pass.brightness);
  const uint64_t d = digest_words(display.frame_buffer, int64_t(display_width) * display_height);
  free_movie();
  return d;
}

struct TinyShow : testing::Test {
  ShowFolder folder;
  void SetUp() override {
    write_clip(folder, "a.movie", 4);
    write_clip(folder, "b.movie", 6);
    write_module(folder, "quiet.mod", false);
    write_module(folder, "tone.mod", true);
    folder.write_text("tiny.show", tiny_show);
    std::string error;
    ASSERT_TRUE(load_show(folder.file("tiny.show").c_str(), &error)) << error;
  }
  void TearDown() override {
    reset_show();
    select_backend(backend_sdl);
  }
  // The show on the in-memory back ends with virtual-time music; false when it failed.
  bool play() {
    flips.clear();
    sound_digest = 1469598103934665603ull;
    MemoryShow show;
    show.virtual_music = true;
    show.sound_sink = record_sound;
    show.flip_hook = record_flip;
    const bool ok = run_memory_show(&show);
    EXPECT_TRUE(ok) << show_error();
    return ok;
  }
};

TEST_F(TinyShow, PlaysEveryPassWithItsCuesAndIsTheSameEveryTime) {
  const Pass passes[] = {
      // a.movie forward upright, then backward transposed (frame 0 not shown).
      {"a.movie", 0, false, 256, 100}, {"a.movie", 1, false, 256, 100}, {"a.movie", 2, false, 256, 100},
      {"a.movie", 3, false, 256, 100}, {"a.movie", 3, true, 256, 100}, {"a.movie", 2, true, 256, 100},
      {"a.movie", 1, true, 256, 100},
      // b.movie: a plain ping-pong over 1..4 for 7 steps, transposed, then the first
      // 2 frames upright at the loop's own period.
      {"b.movie", 1, true, 256, 120}, {"b.movie", 2, true, 256, 120}, {"b.movie", 3, true, 256, 120},
      {"b.movie", 4, true, 256, 120}, {"b.movie", 3, true, 256, 120}, {"b.movie", 2, true, 256, 120},
      {"b.movie", 1, true, 256, 120}, {"b.movie", 0, false, 256, 60}, {"b.movie", 1, false, 256, 60},
      // The same clip kept, dimming from frame 3 to its end: (6 - n) x 256 / 3.
      {"b.movie", 3, false, 256, 200}, {"b.movie", 4, false, 170, 200}, {"b.movie", 5, false, 85, 200},
      // a.movie again from frame 2.
      {"a.movie", 2, false, 256, 100}, {"a.movie", 3, false, 256, 100},
  };
  const size_t pass_count = sizeof passes / sizeof passes[0];
  ASSERT_TRUE(open_memory_display());
  std::vector<uint64_t> expected;
  for (const Pass& pass : passes) expected.push_back(drawn(folder, pass));
  free_frame_buffer();

  ASSERT_TRUE(play());
  ASSERT_EQ(flips.size(), pass_count + 1);  // the black opening screen first
  // No pass is late on the virtual clock: each takes its budget, loads take no time.
  int64_t at = flips[1].ticks;
  for (size_t i = 0; i < pass_count; i++) {
    SCOPED_TRACE("pass " + std::to_string(i));
    EXPECT_EQ(flips[i + 1].digest, expected[i]);
    EXPECT_EQ(flips[i + 1].ticks, at);
    at += int64_t(pass_budget_ms(passes[i].period)) * (virtual_frequency / 1000);
  }
  EXPECT_EQ(show_counters.load_count, 3);
  EXPECT_EQ(playback_counters.passes, int32_t(pass_count));
  EXPECT_EQ(show_length_ms(&current_show) * (virtual_frequency / 1000), at - flips[1].ticks);

  // The music: quiet.mod first, tone.mod from the switch at b.movie's first pass
  // (flip 8), the fade from the kept step's first pass (flip 17), full volume again
  // from the last load's (flip 20); each within a block and a poll of its pass.
  const std::vector<VirtualBlock>& blocks = virtual_music.blocks;
  const int64_t ms = virtual_frequency / 1000;
  auto first_block = [&](auto&& holds) {
    for (size_t i = 0; i < blocks.size(); i++)
      if (holds(blocks[i])) return i;
    return blocks.size();
  };
  const size_t switched = first_block([](const VirtualBlock& b) { return b.playing_index == 1; });
  ASSERT_LT(switched, blocks.size());
  EXPECT_GE(blocks[switched].ticks, flips[8].ticks);
  EXPECT_LE(blocks[switched].ticks, flips[8].ticks + 81 * ms);
  for (size_t i = switched; i < blocks.size(); i++) EXPECT_EQ(blocks[i].playing_index, 1) << "block " << i;
  const size_t fading = first_block([](const VirtualBlock& b) { return b.master_volume < 1.0f; });
  ASSERT_LT(fading, blocks.size());
  EXPECT_GE(blocks[fading].ticks, flips[17].ticks);
  EXPECT_LE(blocks[fading].ticks, flips[17].ticks + 81 * ms);
  const size_t restored = fading + first_block([&](const VirtualBlock& b) {
                            return &b >= &blocks[fading] && b.master_volume == 1.0f;
                          }) - fading;
  ASSERT_LT(restored, blocks.size());
  EXPECT_GE(blocks[restored].ticks, flips[20].ticks);
  EXPECT_LE(blocks[restored].ticks, flips[20].ticks + 81 * ms);

  // The same show again: the same pictures at the same times and the same sound.
  const std::vector<Flip> first = flips;
  const uint64_t first_sound = sound_digest;
  ASSERT_TRUE(play());
  ASSERT_EQ(flips.size(), first.size());
  for (size_t i = 0; i < flips.size(); i++) {
    EXPECT_EQ(flips[i].digest, first[i].digest) << "flip " << i;
    EXPECT_EQ(flips[i].ticks, first[i].ticks) << "flip " << i;
  }
  EXPECT_EQ(sound_digest, first_sound);
}

// Through quorvalen-capture, twice: the same bytes, and as many frames as start
// before the show's end.
TEST_F(TinyShow, CapturedTwiceTheSameBytes) {
  const std::string capture = std::string(QV_BINARY_DIR) + "/bin/quorvalen-capture";
  for (const char* name : {"one", "two"}) {
    const std::string command = "'" + capture + "' '" + folder.file("tiny.show") + "' '" + folder.file(name) +
                                ".y4m' --fps 30 2>'" + folder.file("err.txt") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << file_text(folder.file("err.txt"));
  }
  const std::string video = file_text(folder.file("one.y4m")), sound = file_text(folder.file("one.wav"));
  EXPECT_EQ(video, file_text(folder.file("two.y4m")));
  EXPECT_EQ(sound, file_text(folder.file("two.wav")));
  // The show lasts its passes' budgets: 7 of 86 ms, 7 of 103, 2 of 51, 3 of 172 and 2 of 86.
  const int64_t show_ms = 7 * 86 + 7 * 103 + 2 * 51 + 3 * 172 + 2 * 86;
  EXPECT_EQ(show_length_ms(&current_show), show_ms);
  const size_t frame_bytes = 6 + 640 * 480 * 3 / 2;
  const size_t header = video.find('\n') + 1;
  EXPECT_EQ(video.substr(0, header), "YUV4MPEG2 W640 H480 F30:1 Ip A1:1 C420jpeg\n");
  EXPECT_EQ((video.size() - header) / frame_bytes, size_t((show_ms * 30 + 999) / 1000));
  EXPECT_EQ((video.size() - header) % frame_bytes, 0u);
}

// ---- The built-in show ----

// The figures of the show as its code table had them before the show became a
// file: 33 loops over 25 loads, 2187 passes and 179326 ms when no frame is late.
TEST(BuiltInShow, FileGivesTheShowItAlwaysWas) {
  Show show;
  std::string error;
  ASSERT_TRUE(read_show("data/quorvalen.show", &show, &error)) << error;
  int32_t loops = 0, passes = 0;
  std::vector<std::vector<int32_t>> per_load;
  for (size_t s = 0; s < show.steps.size(); s++) {
    if (show.steps[s].source != clip_kept) per_load.emplace_back();
    for (size_t l = 0; l < show.steps[s].loops.size(); l++) {
      loops++;
      const int32_t n = show_loop_passes(&show, int32_t(s), int32_t(l));
      passes += n;
      per_load.back().push_back(n);
    }
  }
  EXPECT_EQ(loops, 33);
  EXPECT_EQ(per_load.size(), 25u);
  EXPECT_EQ(passes, 2187);
  EXPECT_EQ(show_length_ms(&show), 179326);
  const std::vector<std::vector<int32_t>> expected = {
      {60, 59, 60}, {60}, {50}, {60}, {50}, {50}, {50}, {40}, {40}, {40}, {40}, {40}, {40},
      {40}, {40}, {40}, {40}, {40}, {40}, {40}, {90, 89, 90, 89}, {60}, {39, 15}, {38, 562, 16}, {80}};
  EXPECT_EQ(per_load, expected);
  // Three loads of the cat clips do not wait for their size; every other does.
  int32_t unwaited = 0;
  for (const ShowStep& step : show.steps) unwaited += step.source == clip_now;
  EXPECT_EQ(unwaited, 3);
  // --check's summary: one warning, the music's pass is shorter than the show.
  const std::string summary = show_summary(&show);
  EXPECT_NE(summary.find("steps: 26 (33 loops, 25 clip loads)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("length: 179.3 s when no frame is late"), std::string::npos) << summary;
  EXPECT_EQ(show_summary_warnings(summary), 1) << summary;
  EXPECT_NE(summary.find("warning: music.zik ends before the show"), std::string::npos) << summary;
}

// ---- The examples of the README and of quorvalen.show(5) ----

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of text from the one after the line ending in begin up to the line
// that is end, each without its first `indent` characters.
std::string block_between(const std::string& text, const std::string& begin, const std::string& end, size_t indent) {
  size_t at = text.find(begin + "\n");
  if (at == std::string::npos) return "";
  at += begin.size() + 1;
  std::string out;
  for (size_t next; (next = text.find('\n', at)) != std::string::npos; at = next + 1) {
    const std::string line = text.substr(at, next - at);
    if (line == end) return out;
    out += (line.size() > indent ? line.substr(indent) : "") + "\n";
  }
  return "";
}

// An XM of one empty pattern (the music engine loads it and plays silence).
void write_xm(const ShowFolder& folder, const std::string& name) {
  XmDesc desc;
  desc.patterns = {XmPatternDesc{}};
  write_file(folder.file(name), xm_bytes(desc));
}

TEST(ShowExamples, TheReadmesShowPlaysAndItsRefusalIsTheOneItShows) {
  const std::string readme = file_text(std::string(QV_SOURCE_DIR) + "/README.md");
  const std::string show_text = block_between(readme, "    cat > my.show <<'END'", "    END", 4);
  ASSERT_FALSE(show_text.empty()) << "no show file in the README's 'Making your own show'";
  ShowFolder folder;
  write_clip(folder, "garden.movie", 3);
  write_clip(folder, "sea.movie", 100);
  write_xm(folder, "tune.xm");
  folder.write_text("my.show", show_text);
  std::string error;
  ASSERT_TRUE(load_show(folder.file("my.show").c_str(), &error)) << error;
  flips.clear();
  MemoryShow show;
  show.virtual_music = true;
  show.flip_hook = record_flip;
  ASSERT_TRUE(run_memory_show(&show)) << show_error();
  // Garden 0, 1, 2 and back 2, 1; the sea's first 60 frames, then 60 to 99 dimming.
  EXPECT_EQ(playback_counters.passes, 3 + 2 + 60 + 40);
  EXPECT_EQ(flips.size(), size_t(1 + 3 + 2 + 60 + 40));
  EXPECT_LT(virtual_music.blocks.back().master_volume, 1.0f);
  select_backend(backend_sdl);

  // With a sea of 50 frames the show is refused with the README's own line.
  const std::string shown = "    quorvalen: my.show:";
  const size_t at = readme.find(shown);
  ASSERT_NE(at, std::string::npos) << "no refusal shown in the README";
  const std::string line = readme.substr(at + 15, readme.find('\n', at) - at - 15);
  write_clip(folder, "sea.movie", 50);
  Show refused;
  EXPECT_FALSE(read_show(folder.file("my.show").c_str(), &refused, &error));
  EXPECT_EQ(error, folder.path + "/" + line);
  reset_show();
}

TEST(ShowExamples, TheManualPagesShowPlays) {
  const std::string page = file_text(std::string(QV_SOURCE_DIR) + "/packaging/quorvalen.show.5");
  const std::string block = block_between(page, ".EX", ".EE", 0);
  ASSERT_FALSE(block.empty()) << "no .EX block in quorvalen.show.5";
  // The page's one escape in it: \- is the minus sign.
  std::string show_text;
  for (size_t i = 0; i < block.size(); i++)
    if (!(block[i] == '\\' && i + 1 < block.size() && block[i + 1] == '-')) show_text += block[i];
  ShowFolder folder;
  write_clip(folder, "garden.movie", 8);
  write_clip(folder, "sea.movie", 12);
  write_xm(folder, "calm.xm");
  write_module(folder, "storm.mod", true);
  folder.write_text("example.show", show_text);
  std::string error;
  ASSERT_TRUE(load_show(folder.file("example.show").c_str(), &error)) << error;
  flips.clear();
  MemoryShow show;
  show.virtual_music = true;
  show.flip_hook = record_flip;
  ASSERT_TRUE(run_memory_show(&show)) << show_error();
  // Garden 8 and back 7; the sea 40 ping-pong steps and 5 first; 6 to 11 fading.
  EXPECT_EQ(playback_counters.passes, 8 + 7 + 40 + 5 + 6);
  // The storm from the sea's first pass on.
  const size_t sea = 1 + 8 + 7;
  bool switched = false;
  for (const VirtualBlock& block : virtual_music.blocks) {
    if (block.ticks < flips[sea].ticks) {
      EXPECT_EQ(block.playing_index, 0);
    }
    switched = switched || block.playing_index == 1;
  }
  EXPECT_TRUE(switched);
  select_backend(backend_sdl);
  reset_show();
}

}  // namespace
