// The whole show on the in-memory back ends as a fault and leak run: resident
// memory stays flat from clip to clip, every data file missing, and every one
// halved, in turn ends the show with its one line, and clips whose frames hold no
// codestream play on as black.
#include <gtest/gtest.h>
#include <malloc.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "tests/test_folder.h"
#include "show/frame_cache.h"
#include "show/movie.h"
#include "show/playback.h"
#include "show/show_file.h"
#include "show/show_script.h"
#include "show/movie_format.h"

namespace fs = std::filesystem;

namespace {

// Resident memory of this process in bytes, after the allocator has given back
// the free memory it keeps (freed decoder buffers would otherwise count as
// resident in one sample and not in the next).
int64_t resident_bytes() {
  malloc_trim(0);
  long pages_total = 0, pages_resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  int read = std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident);
  std::fclose(statm);
  return read == 2 ? int64_t(pages_resident) * sysconf(_SC_PAGESIZE) : -1;
}

// Resident memory at the first flip of each clip, less the pictures kept for it
// and held for clips that come back (bounded on purpose, and different from one
// load of a file to the next): by then the clip before it is freed and this one
// is loaded.
std::vector<int64_t> resident_at_load;
int32_t loads_seen;

void sample_at_new_clip(const uint32_t*, int32_t, int32_t, int64_t, int32_t) {
  if (show_counters.load_count == loads_seen) return;
  loads_seen = show_counters.load_count;
  resident_at_load.push_back(resident_bytes() - frame_cache.counters.kept_bytes - frame_cache.counters.held_bytes);
}

// Whether every flip showed nothing but black.
bool all_flips_black;

void check_black(const uint32_t* pixels, int32_t width, int32_t height, int64_t, int32_t) {
  for (int64_t i = 0; i < int64_t(width) * height; i++) {
    if (pixels[i] != 0) all_flips_black = false;
  }
}

std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Rewrites a movie file so that no frame holds a codestream: every payload byte
// 0x4F becomes 0x4E, which removes each start marker. The records stay as they were.
void remove_codestreams(const std::string& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  int64_t size = int64_t(bytes.size());
  int64_t at = movie_header_bytes;
  for (int64_t n; (n = movie_record_length(bytes.data(), size, at)) >= 0; at += movie_record_header_bytes + n) {
    auto payload = bytes.begin() + long(at + movie_record_header_bytes);
    std::replace(payload, payload + long(n), uint8_t(0x4F), uint8_t(0x4E));
  }
  write_bytes(path, bytes);
}

struct FaultShow : testing::Test {
  std::string previous_dir;
  int64_t start_ticks = 0;  // where the virtual clock starts

  void SetUp() override {
    previous_dir = fs::current_path().string();
    const std::string dir = test_folder("fault").string();
    fs::copy(fs::path(previous_dir) / "data", fs::path(dir) / "data");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string error;
    ASSERT_TRUE(load_show("data/quorvalen.show", &error)) << error;
    resident_at_load.clear();
    loads_seen = 0;
  }
  void TearDown() override {
    set_flip_hook(nullptr);
    select_backend(backend_sdl);
    ASSERT_EQ(chdir(previous_dir.c_str()), 0);
  }
  // Everything the program does around run_show, on the in-memory back ends,
  // with hook called at every flip.
  bool play_show(FlipHook hook) {
    loads_seen = 0;
    MemoryShow show;
    show.start_ticks = start_ticks;
    show.flip_hook = hook;
    bool played = run_memory_show(&show);
    // Nothing the show allocated may outlive it.
    EXPECT_EQ(display.frame_buffer, nullptr);
    EXPECT_EQ(movie_clip.data, nullptr);
    EXPECT_EQ(player.mix_block, nullptr);
    EXPECT_EQ(song_list.current, nullptr);
    return played;
  }
};

TEST_F(FaultShow, ResidentMemoryStaysFlatFromClipToClip) {
#if defined(QV_ASAN)
  // The sanitizer's quarantine holds freed memory back, so resident memory says
  // nothing here; the whole-show tests leave the leaks to LeakSanitizer.
  GTEST_SKIP() << "resident memory is not comparable under AddressSanitizer";
#endif
  // The decoder thread works beside the flips, its buffers in use at moments no
  // flip can be placed against; without it each load still keeps its frames, and
  // what stays resident from one load to the next is what this compares.
  set_decode_ahead(false);
  const bool played = play_show(sample_at_new_clip);
  reset_frame_cache();
  ASSERT_TRUE(played) << show_error();
  std::vector<int32_t> files;
  for (int32_t i = 0; i < show_counters.load_count; i++) files.push_back(show_counters.loads[i].file);
  ASSERT_EQ(resident_at_load.size(), files.size());
  const int64_t slack = 1 << 20;
  // Every load of the same file (chat1 and chat3 alternate 13 times, bird2 comes
  // four times) finds the same memory in use.
  std::map<int32_t, std::pair<int64_t, int64_t>> range;
  for (size_t i = 0; i < files.size(); i++) {
    int64_t bytes = resident_at_load[i];
    auto [at, fresh] = range.try_emplace(files[i], bytes, bytes);
    at->second.first = std::min(at->second.first, bytes);
    at->second.second = std::max(at->second.second, bytes);
  }
  for (const auto& [file, span] : range) {
    EXPECT_LE(span.second - span.first, slack)
        << current_show.files[size_t(file)].path << ": " << span.first << " .. " << span.second << " bytes resident";
  }
}

// A clip's pictures go back to the system when the clip is freed, also those the
// decoder thread decoded: its heap arena cannot be shrunk by a trim from outside,
// and it kept up to the heap's trim limit (64 MB) resident after the show.
TEST_F(FaultShow, NothingStaysResidentAfterTheShow) {
#if defined(QV_ASAN)
  GTEST_SKIP() << "resident memory is not comparable under AddressSanitizer";
#endif
  const int64_t before = resident_bytes();
  ASSERT_TRUE(play_show(nullptr)) << show_error();
  reset_frame_cache();
  // The code and libraries the first show touches stay resident for good (about
  // 1.2 MB); the pictures of one clip alone are several times the slack.
  EXPECT_LE(resident_bytes() - before, 4 << 20);
}

TEST_F(FaultShow, ClipsWithoutCodestreamsPlayOnAsBlack) {
  for (const ShowDataFile& f : current_show.files)
    if (!f.is_module) remove_codestreams(f.path);
  all_flips_black = true;
  ASSERT_TRUE(play_show(check_black)) << show_error();
  EXPECT_GT(memory_flip_count(), 1);
  // The show went on to its last clip, showing each clip's passes.
  ASSERT_GT(show_counters.load_count, 0);
  EXPECT_EQ(show_counters.loads[size_t(show_counters.load_count - 1)].file, current_show.steps.back().file);
  for (int32_t i = 0; i < show_counters.load_count; i++) EXPECT_GT(show_counters.loads[i].passes, 0) << i;
  EXPECT_TRUE(all_flips_black);
}

// Each data file missing, and each cut to half its size, in turn.
struct FileFault {
  int32_t file;
  bool halved;
};

struct FaultInTurn : FaultShow, testing::WithParamInterface<FileFault> {};

TEST_P(FaultInTurn, EndsTheShowWithOneLineNamingTheFile) {
  const char* path = current_show.files[size_t(GetParam().file)].path.c_str();
  // The clips before the spoiled file play as black frames, which takes no
  // decoding: what matters here is how far the show gets and how it ends.
  for (size_t f = 0; f < current_show.files.size(); f++)
    if (int32_t(f) != GetParam().file && !current_show.files[f].is_module) remove_codestreams(current_show.files[f].path);
  // A clock far from 0, as on a machine up for 200 days: only spans of time may
  // be scaled, never the counter itself.
  start_ticks = int64_t(1) << 44;
  if (GetParam().halved) {
    fs::resize_file(path, fs::file_size(path) / 2);
  } else {
    fs::remove(path);
  }
  const FrameCacheCounters before = frame_cache.counters;
  EXPECT_FALSE(play_show(nullptr));
  std::string line = show_error();
  // The spoiled file's first frame was read ahead for its load, or could not be;
  // either way nothing decoded for a clip to come outlives the show.
  const FrameCacheCounters& after = frame_cache.counters;
  EXPECT_EQ(after.next_clip_decodes - before.next_clip_decodes,
            after.next_clip_taken - before.next_clip_taken + after.next_clip_unused - before.next_clip_unused);
  if (GetParam().file != 0) {
    EXPECT_EQ(after.next_clip_unused - before.next_clip_unused, 1);
  }
  EXPECT_NE(line.find(path), std::string::npos) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  // The show got as far as the first load of the spoiled file: for the music,
  // which is read before any clip, no clip at all.
  if (GetParam().file == 0) {
    EXPECT_EQ(show_counters.load_count, 0);
    return;
  }
  ASSERT_GT(show_counters.load_count, 0);
  EXPECT_EQ(show_counters.loads[size_t(show_counters.load_count - 1)].file, GetParam().file);
  for (int32_t i = 0; i < show_counters.load_count; i++) {
    EXPECT_GE(show_counters.loads[i].load_us, 0) << i;
    EXPECT_LE(show_counters.loads[i].load_us, 11000000) << i;  // a load waits 10 s at most
  }
}

// The built-in show's files, read before any test runs (from the project root).
const std::vector<ShowDataFile>& builtin_files() {
  static Show show;
  static bool read = false;
  std::string error;
  if (!read && !parse_show("data/quorvalen.show", &show, &error)) std::fprintf(stderr, "%s\n", error.c_str());
  read = true;
  return show.files;
}

std::vector<FileFault> file_faults() {
  std::vector<FileFault> faults;
  for (int32_t f = 0; f < int32_t(builtin_files().size()); f++) {
    faults.push_back({f, false});
    faults.push_back({f, true});
  }
  return faults;
}

INSTANTIATE_TEST_SUITE_P(Data, FaultInTurn, testing::ValuesIn(file_faults()),
                         [](const testing::TestParamInfo<FileFault>& info) {
                           std::string name = fs::path(builtin_files()[size_t(info.param.file)].name).stem().string();
                           return name + (info.param.halved ? "Halved" : "Missing");
                         });

}  // namespace
