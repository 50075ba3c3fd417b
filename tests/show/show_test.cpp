// The whole show on the in-memory back ends: the virtual clock paces the frame
// passes (so nothing is ever late), the music threads play into the in-memory
// ring. Also the data faults that must end the show with one clear line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "audio/virtual_music.h"
#include "fixtures.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/frame_cache.h"
#include "show/movie.h"
#include "show/playback.h"
#include "show/show_file.h"
#include "show/show_script.h"
#include "show/movie_format.h"

namespace fs = std::filesystem;

namespace {

// The passes step s of the built-in show makes when no frame is late.
int32_t step_passes(size_t s) {
  int32_t passes = 0;
  for (size_t l = 0; l < current_show.steps[s].loops.size(); l++)
    passes += show_loop_passes(&current_show, int32_t(s), int32_t(l));
  return passes;
}

struct ShowTest : testing::Test {
  std::string previous_dir;
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(load_show("data/quorvalen.show", &error)) << error;
    select_memory_show();
    ASSERT_TRUE(open_window());
    ASSERT_TRUE(open_display());
    ASSERT_TRUE(open_sound());
    reset_song_list();
  }
  void TearDown() override {
    close_sound();
    close_display();
    close_window();
    if (!previous_dir.empty()) {
      ASSERT_EQ(chdir(previous_dir.c_str()), 0);
    }
    select_backend(backend_sdl);
  }
  // Runs the show in a copy of data/ that the test may spoil first.
  std::string enter_copy_of_data() {
    previous_dir = fs::current_path().string();
    std::string dir = test_path("show");
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy(fs::path(previous_dir) / "data", fs::path(dir) / "data");
    EXPECT_EQ(chdir(dir.c_str()), 0);
    return dir;
  }
};

TEST_F(ShowTest, WholeShowPlaysEveryClipInOrderWithoutSkips) {
  // Each load of the show, in order, with the passes its steps' loops show when
  // no frame is late.
  struct Expected { int32_t file; int32_t passes; int32_t frame_period; };
  std::vector<Expected> expected;
  for (size_t i = 0; i < current_show.steps.size(); i++) {
    const ShowStep& step = current_show.steps[i];
    if (step.source != clip_kept) expected.push_back({step.file, 0, step.loops[0].frame_period});
    ASSERT_FALSE(expected.empty()) << "the first step keeps a clip that was never loaded";
    ASSERT_EQ(step.file, expected.back().file) << "step " << i << " keeps another file's clip";
    expected.back().passes += step_passes(i);
  }

  int32_t flips_before = memory_flip_count();
  const FrameCacheCounters cache_before = frame_cache.counters;
  testing::internal::CaptureStderr();
  bool played = run_shows(false, true);
  std::string stats = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(played) << show_error();

  ASSERT_EQ(show_counters.load_count, int32_t(expected.size()));
  int32_t passes = 0;
  for (size_t i = 0; i < expected.size(); i++) {
    const ShowLoad& load = show_counters.loads[i];
    EXPECT_EQ(load.file, expected[i].file) << "load " << i;
    EXPECT_EQ(load.frame_period, expected[i].frame_period) << "load " << i;
    EXPECT_EQ(load.passes, expected[i].passes) << "load " << i << " " << current_show.files[size_t(load.file)].path;
    EXPECT_EQ(load.skipped, 0) << "load " << i;
    passes += expected[i].passes;
  }
  EXPECT_EQ(playback_counters.passes, passes);
  // Every clip's first picture was decoded from its file by the decoder thread
  // before the clip was loaded, and shown by its first pass, unless it was held
  // from the clip's last load.
  const FrameCacheCounters& cache = frame_cache.counters;
  EXPECT_EQ(cache.next_clip_decodes - cache_before.next_clip_decodes,
            cache.next_clip_taken - cache_before.next_clip_taken);
  EXPECT_EQ(cache.next_clip_unused, cache_before.next_clip_unused);
  EXPECT_GT(cache.next_clip_taken - cache_before.next_clip_taken, 0);
  // Each frame the show shows is decoded once in the whole run, however often its
  // file is loaded: the pictures of a clip the show comes back to are held.
  std::set<std::pair<int32_t, int32_t>> distinct;
  for (size_t i = 0; i < current_show.steps.size(); i++) {
    const ShowStep& step = current_show.steps[i];
    for (size_t l = 0; l < step.loops.size(); l++) {
      const LoopWalk walk = {step.loops[l].loop, current_show.files[size_t(step.file)].frame_count};
      for (int32_t t = 0; walk_frame(&walk, t) >= 0; t++) distinct.insert({step.file, walk_frame(&walk, t)});
    }
  }
  const int32_t decodes = (cache.own_decodes + cache.ahead_decodes + cache.spare_decodes) -
                          (cache_before.own_decodes + cache_before.ahead_decodes + cache_before.spare_decodes);
  EXPECT_EQ(decodes, int32_t(distinct.size()));
  EXPECT_GT(cache.held_taken - cache_before.held_taken, 0);
  EXPECT_LE(cache.peak_held_bytes, default_held_frames_cap);
  EXPECT_EQ(cache.held_bytes, 0) << "nothing stays held after the run";
  // --stats: one line for the one run, with its passes and no skipped frame.
  EXPECT_EQ(stats.find("quorvalen: run 1: " + std::to_string(passes) + " frame passes, 0 frames skipped, "), 0u)
      << stats;
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 1) << stats;
  // One flip for the black opening screen, then one per pass.
  EXPECT_EQ(memory_flip_count() - flips_before, passes + 1);
  // The music was asked to fade out at the dimming of the last suicide clip: the
  // fade is still running, or it has ended with the music silent (the music
  // threads keep real time here, so how far it got depends on the machine).
  EXPECT_FLOAT_EQ(player.fade_step.load(), 0.005f);
  int32_t mode = player.fade_mode.load();
  EXPECT_TRUE(mode == 1 || (mode == -1 && player.master_volume == 0.0f)) << mode << " " << player.master_volume;
  // Everything the show allocated is gone again.
  EXPECT_EQ(display.frame_buffer, nullptr);
  EXPECT_EQ(movie_clip.data, nullptr);
  EXPECT_EQ(player.mix_block, nullptr);
  EXPECT_EQ(song_list.current, nullptr);
  EXPECT_FALSE(memory_sound.playing);
}

TEST_F(ShowTest, EscapeEndsTheShowAfterThePassAndStopsTheMusic) {
  queue_event(event_other);
  queue_event(event_escape);
  ASSERT_TRUE(run_show()) << show_error();
  EXPECT_TRUE(show_window.quit_requested);
  // The black opening screen's poll already takes the Escape behind the other
  // event: no clip is loaded.
  EXPECT_EQ(playback_counters.passes, 0);
  EXPECT_EQ(show_counters.load_count, 0);
  EXPECT_EQ(display.frame_buffer, nullptr);
  EXPECT_EQ(player.mix_block, nullptr);
}

// The Escape comes in the last pass of the first clip, after the decoder thread was
// asked for the second clip's first frame: that clip is never loaded and its
// picture is let go with everything else.
int32_t escape_before_pass = 0;
void escape_at_pass(const uint32_t*, int32_t, int32_t, int64_t, int32_t) {
  // Comes during this pass's wait: the loop ends with the pass.
  if (playback_counters.passes + 1 == escape_before_pass) queue_event(event_escape);
}

TEST_F(ShowTest, EscapeInAClipsLastPassLetsTheNextClipsPictureGo) {
  int32_t first_clip_passes = 0;
  for (size_t i = 0; i < current_show.steps.size() && (i == 0 || current_show.steps[i].source == clip_kept); i++)
    first_clip_passes += step_passes(i);
  escape_before_pass = first_clip_passes;
  const FrameCacheCounters before = frame_cache.counters;
  set_flip_hook(escape_at_pass);
  const bool played = run_show();
  set_flip_hook(nullptr);
  ASSERT_TRUE(played) << show_error();
  EXPECT_TRUE(show_window.quit_requested);
  EXPECT_EQ(playback_counters.passes, first_clip_passes);
  EXPECT_EQ(show_counters.load_count, 1);
  const FrameCacheCounters& after = frame_cache.counters;
  EXPECT_EQ(after.next_clip_decodes - before.next_clip_decodes, 2);
  EXPECT_EQ(after.next_clip_taken - before.next_clip_taken, 1);
  EXPECT_EQ(after.next_clip_unused - before.next_clip_unused, 1);
  EXPECT_EQ(after.kept_bytes, 0);
  EXPECT_EQ(display.frame_buffer, nullptr);
  EXPECT_EQ(movie_clip.data, nullptr);
  EXPECT_EQ(player.mix_block, nullptr);
}

// Data faults: each ends the show with false and a line naming the file.
struct Fault {
  const char* name;
  const char* file;
  enum { missing, halved, random_bytes, foreign_module } kind;
};

const Fault faults[] = {
    {"MissingMusic", "data/music.zik", Fault::missing},
    {"RandomMusic", "data/music.zik", Fault::random_bytes},
    {"S3mMusic", "data/music.zik", Fault::foreign_module},
    {"MissingFirstMovie", "data/bird4.movie", Fault::missing},
    {"MissingSecondMovie", "data/bird1.movie", Fault::missing},
    {"HalvedMovie", "data/bird2.movie", Fault::halved},
};

struct ShowFaults : ShowTest, testing::WithParamInterface<Fault> {};

TEST_P(ShowFaults, EndTheShowWithOneLineNamingTheFile) {
  const Fault& fault = GetParam();
  enter_copy_of_data();
  if (fault.kind == Fault::missing) fs::remove(fault.file);
  if (fault.kind == Fault::halved) fs::resize_file(fault.file, fs::file_size(fault.file) / 2);
  if (fault.kind == Fault::random_bytes) {
    std::vector<uint8_t> noise(4000);
    uint32_t x = 12345;
    for (uint8_t& b : noise) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
    write_file(fault.file, noise);
  }
  if (fault.kind == Fault::foreign_module) {
    // The header of a Scream Tracker 3 module (its signature at 44), in a file
    // of the size the show waits for.
    std::vector<uint8_t> s3m(fs::file_size(fault.file), 0);
    s3m[28] = 0x1A;
    s3m[29] = 16;
    std::copy_n("SCRM", 4, s3m.begin() + 44);
    write_file(fault.file, s3m);
  }
  EXPECT_FALSE(run_show());
  std::string line = show_error();
  EXPECT_NE(line.find(fault.file), std::string::npos) << line;
  if (fault.kind == Fault::foreign_module) {
    EXPECT_NE(line.find("is an S3M module"), std::string::npos) << line;
  }
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_EQ(display.frame_buffer, nullptr);
  EXPECT_EQ(movie_clip.data, nullptr);
  EXPECT_EQ(player.mix_block, nullptr);
  EXPECT_FALSE(memory_sound.playing);
}

INSTANTIATE_TEST_SUITE_P(Data, ShowFaults, testing::ValuesIn(faults),
                         [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

// A quit while the show waits for a file to reach its size ends the wait at once
// and the show as a success, as a quit during a clip does: nothing is refused, no
// line is kept, and the wait does not run on to its 10 s limit.
struct WaitQuit {
  const char* name;
  const char* file;      // cut to half its size, so it is waited for
  PlatformEvent event;   // comes 3 s into the wait
  int32_t loads;         // movie loads begun by then
};
const WaitQuit wait_quits[] = {
    {"EscapeWaitingForMusic", "data/music.zik", event_escape, 0},
    {"CloseWaitingForMusic", "data/music.zik", event_close, 0},
    {"EscapeWaitingForFirstClip", "data/bird4.movie", event_escape, 1},
    {"CloseWaitingForFirstClip", "data/bird4.movie", event_close, 1},
};
const int64_t quit_at_ticks = 3 * virtual_frequency;
PlatformEvent quit_event = event_none;
void quit_at_three_seconds(int64_t ticks) {
  if (ticks < quit_at_ticks || quit_event == event_none) return;
  queue_event(quit_event);
  quit_event = event_none;
}

struct QuitDuringAWait : ShowTest, testing::WithParamInterface<WaitQuit> {};

TEST_P(QuitDuringAWait, EndsTheShowThere) {
  const WaitQuit& c = GetParam();
  enter_copy_of_data();
  fs::resize_file(c.file, fs::file_size(c.file) / 2);
  quit_event = c.event;
  set_virtual_clock_hook(quit_at_three_seconds);
  const bool played = run_show();
  set_virtual_clock_hook(nullptr);
  EXPECT_TRUE(played) << show_error();
  EXPECT_STREQ(show_error(), "");
  EXPECT_TRUE(show_window.quit_requested);
  EXPECT_EQ(show_counters.load_count, c.loads);
  EXPECT_EQ(playback_counters.passes, 0);
  // Ended within a millisecond's poll of the quit, far from the wait's limit.
  EXPECT_GE(virtual_clock(), quit_at_ticks);
  EXPECT_LE(virtual_clock(), quit_at_ticks + virtual_frequency / 100);
  EXPECT_EQ(display.frame_buffer, nullptr);
  EXPECT_EQ(movie_clip.data, nullptr);
  EXPECT_EQ(player.mix_block, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Show, QuitDuringAWait, testing::ValuesIn(wait_quits),
                         [](const testing::TestParamInfo<WaitQuit>& info) { return std::string(info.param.name); });

// The music file is still being written when the show starts: its first half is
// there, the rest comes 2 s later. The show waits for all of it before loading it,
// so the Song that plays is the whole module's.
std::vector<uint8_t> whole_music;
bool music_completed = false;
void complete_music_at_two_seconds(int64_t ticks) {
  if (music_completed || ticks < 2 * virtual_frequency) return;
  write_file("data/music.zik", whole_music);
  music_completed = true;
}

// What a Song holds, in figures that a module cut short cannot all reach.
struct SongShape {
  int32_t patterns = -1;
  int32_t instruments = -1;
  int64_t sample_frames = -1;
  bool operator==(const SongShape&) const = default;
};
SongShape shape_of(const Song* song) {
  SongShape shape{song->pattern_count, song->instrument_count, 0};
  for (int32_t i = 1; i <= song->instrument_count; i++)
    for (int32_t k = 0; k < song->instruments[i].sample_count; k++)
      shape.sample_frames += song->instruments[i].samples[k].length;
  return shape;
}
SongShape playing_shape;
int64_t first_clip_flip_ticks = -1;
void note_song_at_first_clip(const uint32_t*, int32_t, int32_t, int64_t ticks, int32_t) {
  if (show_counters.load_count == 0 || first_clip_flip_ticks >= 0) return;
  first_clip_flip_ticks = ticks;
  playing_shape = shape_of(song_list.current);
  queue_event(event_escape);
}

TEST_F(ShowTest, MusicFileStillBeingWrittenIsWaitedForThenLoadedWhole) {
  enter_copy_of_data();
  whole_music = read_file("data/music.zik");
  ASSERT_EQ(int64_t(whole_music.size()), current_show.files[size_t(current_show.modules[0])].wait_size);
  write_file("data/music.zik", std::vector<uint8_t>(whole_music.begin(), whole_music.begin() + whole_music.size() / 2));
  music_completed = false;
  first_clip_flip_ticks = -1;
  playing_shape = SongShape{};
  set_virtual_clock_hook(complete_music_at_two_seconds);
  set_flip_hook(note_song_at_first_clip);
  const bool played = run_show();
  set_flip_hook(nullptr);
  set_virtual_clock_hook(nullptr);
  ASSERT_TRUE(played) << show_error();
  ASSERT_TRUE(music_completed);
  EXPECT_GE(first_clip_flip_ticks, 2 * virtual_frequency);
  // The module as the show's own load of the complete file makes it.
  reset_song_list();
  ASSERT_GE(load_song("data/music.zik"), 0) << song_error();
  const SongShape whole = shape_of(song_list.current);
  release_music();
  EXPECT_GT(whole.sample_frames, 0);
  EXPECT_EQ(playing_shape, whole);
}

// --loop: the show runs again from its black opening screen with the music and
// every clip afresh. Run 2 is stopped by Escape after its first clips, which it
// must show and sound exactly as run 1 did (the virtual clock paces both alike,
// and the music plays on it too), with the process's file descriptors unchanged
// between the starts of the runs.
struct LoopRecord {
  int32_t runs = 0;
  std::vector<std::vector<uint64_t>> flips;  // per run: a digest of every flip
  std::vector<std::vector<int16_t>> sound;   // per run: every sample played
  std::vector<int32_t> fds;                  // per run: open descriptors at its start
};
LoopRecord loop_record;
const size_t loop_flips_compared = 400;

int32_t open_descriptors() {
  int32_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    n++;
  }
  return n;
}

void record_loop_flip(const uint32_t* pixels, int32_t width, int32_t height, int64_t, int32_t) {
  // The opening flip of a run comes before its first load.
  if (show_counters.load_count == 0 && playback_counters.passes == 0) {
    loop_record.runs++;
    loop_record.flips.emplace_back();
    loop_record.sound.emplace_back();
    loop_record.fds.push_back(open_descriptors());
  }
  uint64_t digest = 1469598103934665603ull;
  for (int32_t i = 0; i < width * height; i += 97) digest = (digest ^ pixels[i]) * 1099511628211ull;
  std::vector<uint64_t>& run = loop_record.flips.back();
  run.push_back(digest);
  if (loop_record.runs == 2 && run.size() == loop_flips_compared) queue_event(event_escape);
}

void record_loop_sound(const int16_t* samples, int32_t frames) {
  if (loop_record.sound.empty()) return;
  loop_record.sound.back().insert(loop_record.sound.back().end(), samples, samples + 2 * frames);
}

TEST_F(ShowTest, LoopPlaysTheShowAfreshEachRun) {
  loop_record = LoopRecord{};
  set_virtual_music(true);
  set_played_sound_sink(record_loop_sound);
  set_flip_hook(record_loop_flip);
  bool ok = run_shows(true, false);
  set_flip_hook(nullptr);
  set_played_sound_sink(nullptr);
  set_virtual_music(false);
  ASSERT_TRUE(ok) << show_error();
  ASSERT_EQ(loop_record.runs, 2);
  const std::vector<uint64_t>& first = loop_record.flips[0];
  const std::vector<uint64_t>& second = loop_record.flips[1];
  ASSERT_GT(first.size(), loop_flips_compared);
  // Escape ends the run at the end of the pass it came in.
  ASSERT_GE(second.size(), loop_flips_compared);
  ASSERT_LE(second.size(), loop_flips_compared + 2);
  for (size_t i = 0; i < second.size(); i++) ASSERT_EQ(second[i], first[i]) << "flip " << i;
  // The music of run 2 up to its Escape is run 1's, from its first sample: the
  // fade-out that ended run 1 left nothing behind.
  const std::vector<int16_t>& heard_first = loop_record.sound[0];
  const std::vector<int16_t>& heard_second = loop_record.sound[1];
  ASSERT_GT(heard_second.size(), size_t(2 * output_rate * 10));
  ASSERT_GT(heard_first.size(), heard_second.size());
  EXPECT_TRUE(std::equal(heard_second.begin(), heard_second.end(), heard_first.begin()));
  EXPECT_EQ(loop_record.fds[1], loop_record.fds[0]);
  // Everything the runs allocated is gone again.
  EXPECT_EQ(display.frame_buffer, nullptr);
  EXPECT_EQ(movie_clip.data, nullptr);
  EXPECT_EQ(player.mix_block, nullptr);
  EXPECT_EQ(song_list.current, nullptr);
}

}  // namespace
