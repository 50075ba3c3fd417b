// The whole show captured: once in this process on the virtual clock with
// virtual-time music (flip times, the music's blocks and fade, the sound played),
// which is what the first test checks; then twice through quorvalen-capture,
// whose files must match that run, the movie tool's pictures at known times, and
// each other byte for byte, which is the second.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "audio/virtual_music.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/movie.h"
#include "show/movie_format.h"
#include "show/playback.h"
#include "show/show_file.h"
#include "show/show_script.h"

namespace fs = std::filesystem;

namespace {

const int32_t width = 640, height = 480;
const int64_t ms = virtual_frequency / 1000;

// ---- What the in-process run records ----
struct Flip {
  int64_t ticks;
  bool black;
};
std::vector<Flip> flips;
uint64_t sound_hash;
int64_t sound_frames;
int64_t last_loud_frame;  // the last frame with a sample other than 0

// FNV-1a over 64-bit words (and the tail bytes), fast enough for gigabytes.
uint64_t hash_bytes(uint64_t h, const uint8_t* p, size_t n) {
  const uint64_t prime = 1099511628211ULL;
  size_t words = n / 8;
  for (size_t i = 0; i < words; i++) {
    uint64_t w;
    std::memcpy(&w, p + 8 * i, 8);
    h = (h ^ w) * prime;
  }
  for (size_t i = words * 8; i < n; i++) h = (h ^ p[i]) * prime;
  return h;
}
const uint64_t hash_start = 14695981039346656037ULL;

void record_flip(const uint32_t* pixels, int32_t w, int32_t h, int64_t ticks, int32_t) {
  bool black = true;
  for (int32_t i = 0; i < w * h && black; i++) black = pixels[i] == 0;
  flips.push_back(Flip{ticks, black});
}

void record_sound(const int16_t* samples, int32_t frames) {
  sound_hash = hash_bytes(sound_hash, reinterpret_cast<const uint8_t*>(samples), size_t(frames) * 4);
  for (int32_t i = 0; i < 2 * frames; i++) {
    if (samples[i] != 0) last_loud_frame = sound_frames + i / 2;
  }
  sound_frames += frames;
}

// ---- Files of a capture ----
std::string bin(const char* name) { return std::string(QV_BINARY_DIR) + "/bin/" + name; }

// Runs a shell command; its exit status, and its stderr in *err when asked.
int run(const std::string& command, std::string* err = nullptr) {
  std::string err_path = std::string(QV_TESTDATA_DIR) + "/capture/stderr.txt";
  int status = std::system((command + " 2>" + err_path).c_str());
  if (err) {
    std::ifstream in(err_path);
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Y4m {
  std::string header;
  int64_t frames = 0;
  uint64_t hash = hash_start;
};

// Reads the stream once: its header, frame count, hash, and the frames asked for.
Y4m read_y4m(const std::string& path, const std::vector<int64_t>& wanted,
             std::vector<std::vector<uint8_t>>* pictures) {
  Y4m y;
  std::ifstream in(path, std::ios::binary);
  std::getline(in, y.header);
  y.hash = hash_bytes(y.hash, reinterpret_cast<const uint8_t*>(y.header.data()), y.header.size());
  std::vector<uint8_t> frame(6 + width * height * 3 / 2);
  pictures->assign(wanted.size(), {});
  while (in.read(reinterpret_cast<char*>(frame.data()), frame.size())) {
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 6), "FRAME\n") << "frame " << y.frames;
    y.hash = hash_bytes(y.hash, frame.data(), frame.size());
    for (size_t i = 0; i < wanted.size(); i++) {
      if (wanted[i] == y.frames) (*pictures)[i].assign(frame.begin() + 6, frame.end());
    }
    y.frames++;
  }
  EXPECT_EQ(in.gcount(), 0) << "a frame cut short at the end";
  return y;
}

std::vector<uint8_t> read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The movie tool's picture of one frame as BT.601 4:2:0, worked out in floating
// point here, independently of the capture's fixed-point conversion.

std::vector<uint8_t> rendered_yuv(const char* movie, int32_t index, const std::string& extra) {
  std::string ppm = std::string(QV_TESTDATA_DIR) + "/capture/frame.ppm";
  std::string command = bin("quorvalen-movie") + " render " + movie + " " + std::to_string(index) + " " +
                        ppm + " " + extra;
  EXPECT_EQ(run(command), 0) << command;
  std::vector<uint8_t> bytes = read_all(ppm);
  std::string head = "P6\n640 480\n255\n";
  if (bytes.size() != head.size() + size_t(width) * height * 3) {
    ADD_FAILURE() << "unexpected picture file from " << command;
    return {};
  }
  const uint8_t* rgb = bytes.data() + head.size();
  std::vector<uint8_t> yuv(width * height * 3 / 2);
  auto clamp = [](double v) { return uint8_t(std::lround(std::min(255.0, std::max(0.0, v)))); };
  for (int32_t i = 0; i < width * height; i++) {
    const uint8_t* p = rgb + 3 * i;
    yuv[i] = clamp(16 + 219.0 / 255 * (0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
  }
  for (int32_t y = 0; y < height / 2; y++) {
    for (int32_t x = 0; x < width / 2; x++) {
      double r = 0, g = 0, b = 0;
      for (int32_t k = 0; k < 4; k++) {
        const uint8_t* p = rgb + 3 * ((2 * y + k / 2) * width + 2 * x + k % 2);
        r += p[0] / 4.0, g += p[1] / 4.0, b += p[2] / 4.0;
      }
      int32_t at = width * height + y * width / 2 + x;
      yuv[at] = clamp(128 + 224.0 / 255 * (-0.168736 * r - 0.331264 * g + 0.5 * b));
      yuv[at + width * height / 4] = clamp(128 + 224.0 / 255 * (0.5 * r - 0.418688 * g - 0.081312 * b));
    }
  }
  return yuv;
}

int32_t largest_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int32_t worst = 0;
  for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(int32_t(a[i]) - int32_t(b[i])));
  return worst;
}

// Removes the capture's big files whatever the test's outcome.
struct RemoveAfter {
  std::vector<std::string> paths;
  ~RemoveAfter() {
    for (const auto& p : paths) fs::remove(p);
  }
};

// The show in this process, as quorvalen-capture runs it.
void run_show_in_memory() {
  flips.clear();
  sound_hash = hash_start;
  sound_frames = 0;
  last_loud_frame = -1;
  std::string error;
  ASSERT_TRUE(load_show("data/quorvalen.show", &error)) << error;
  MemoryShow show;
  show.virtual_music = true;
  show.sound_sink = record_sound;
  show.flip_hook = record_flip;
  bool ok = run_memory_show(&show);
  select_backend(backend_sdl);
  ASSERT_TRUE(ok) << show_error();
}

// What both tests take from the in-process run: its end on the virtual clock,
// and the flip that sets the music's fade (the first of the fade-out step).
int64_t show_end = 0;
size_t fade_flip = 0;

// Runs the show in memory once for the test program's process (each test
// asserts on its record).
struct CaptureTest : testing::Test {
  static void SetUpTestSuite() {
    run_show_in_memory();
    show_end = virtual_clock();
  }
  void SetUp() override {
    ASSERT_GT(flips.size(), 100u) << "the in-process show did not run";
    // The fade of the show's fade-out step: set just before that step's first
    // pass. Its flip follows the opening black screen and every pass of the steps
    // before (no pass is late on the virtual clock).
    const int32_t step_count = int32_t(current_show.steps.size());
    int32_t fade_step = 0;
    while (fade_step < step_count &&
           (current_show.steps[size_t(fade_step)].cues.empty() ||
            current_show.steps[size_t(fade_step)].cues[0].kind != cue_fade_out))
      fade_step++;
    ASSERT_LT(fade_step, step_count);
    int32_t passes_before = 0;
    for (int32_t i = 0; i < fade_step; i++)
      for (size_t l = 0; l < current_show.steps[size_t(i)].loops.size(); l++)
        passes_before += show_loop_passes(&current_show, i, int32_t(l));
    fade_flip = size_t(1 + passes_before);
    ASSERT_LT(fade_flip, flips.size());
    ASSERT_LT(fade_flip + 9, flips.size()) << "the dimming passes the capture test looks at";
  }
};

TEST_F(CaptureTest, WholeShowInMemoryOnTheVirtualClock) {

  // The opening black screen is the first picture; the first clip's first frame
  // follows at the same virtual instant, since loads take no virtual time.
  EXPECT_TRUE(flips[0].black);
  EXPECT_EQ(flips[0].ticks, 0);
  EXPECT_FALSE(flips[1].black);

  // The music renders one block per 80 ms of sound, paced by the ring: after the
  // first two, blocks come 80 ms apart to within the 1 ms polls.
  const std::vector<VirtualBlock>& blocks = virtual_music.blocks;
  ASSERT_GT(blocks.size(), 100u);
  EXPECT_EQ(blocks[0].ticks, 0);
  for (size_t i = 3; i < blocks.size(); i++) {
    int64_t gap = blocks[i].ticks - blocks[i - 1].ticks;
    ASSERT_TRUE(gap >= 79 * ms && gap <= 81 * ms) << "block " << i << " " << gap << " us after the last";
  }
  // Every frame from Play to the end was handed on. The blocks written (all but
  // the last rendered) follow the 0.64 s of silence and keep up to 8 blocks ahead
  // of the cursor.
  EXPECT_EQ(sound_frames, show_end * output_rate / virtual_frequency);
  int64_t written_end = 28224 + (int64_t(blocks.size()) - 1) * mix_block_frames;
  EXPECT_GE(written_end, sound_frames);
  EXPECT_LE(written_end, sound_frames + 8 * mix_block_frames);

  // The fade is set at fade_flip (see the fixture).
  const int64_t fade_set = flips[fade_flip].ticks;
  size_t first_fading = 0, first_silent = 0;
  for (size_t i = 0; i < blocks.size(); i++) {
    if (first_fading == 0 && blocks[i].master_volume < 1.0f) first_fading = i;
    if (first_silent == 0 && blocks[i].master_volume == 0.0f) first_silent = i;
  }
  ASSERT_GT(first_fading, 0u);
  ASSERT_GT(first_silent, first_fading);
  // Full volume until then, silent from the end of the fade to the end of the show.
  for (size_t i = 0; i < first_fading; i++) ASSERT_EQ(blocks[i].master_volume, 1.0f) << "block " << i;
  for (size_t i = first_silent; i < blocks.size(); i++) ASSERT_EQ(blocks[i].master_volume, 0.0f) << "block " << i;
  // The next block rendered after the call carries it: within one block and a poll.
  EXPECT_GE(blocks[first_fading].ticks, fade_set);
  EXPECT_LE(blocks[first_fading].ticks, fade_set + 81 * ms);
  // 200 ticks of 0.005 (4 s at 50 ticks a second), counted in whole blocks.
  double fade_ticks = 200.0 / blocks[first_fading].ticks_per_second * virtual_frequency;
  int64_t fade_length = blocks[first_silent].ticks - blocks[first_fading].ticks;
  EXPECT_NEAR(double(fade_length), fade_ticks, 81.0 * ms);
  // Sound goes on until the ring has played the silent blocks, then stays silent.
  ASSERT_GE(last_loud_frame, 0);
  EXPECT_GT(last_loud_frame * virtual_frequency / output_rate, fade_set);
  EXPECT_LT(last_loud_frame * virtual_frequency / output_rate, blocks[first_silent].ticks + 720 * ms);
}

TEST_F(CaptureTest, CaptureToolWritesTheShowTwiceAlike) {
  const int64_t fade_set = flips[fade_flip].ticks;
  const std::string dir = std::string(QV_TESTDATA_DIR) + "/capture";
  fs::create_directories(dir);
  RemoveAfter cleanup{{dir + "/a.y4m", dir + "/a.wav", dir + "/b.y4m", dir + "/b.wav", dir + "/terminal.txt"}};
  const int32_t fps = 30;
  auto frame_at = [&](int64_t ticks) { return (ticks * fps + virtual_frequency - 1) / virtual_frequency; };
  // Known times: 1 s into the first clip (bird4, 68 ms passes: frame 14 from
  // 952 ms); the first dimming pass (suicide frame 85 at full brightness); the
  // ninth (frame 93 at brightness 128).
  const std::vector<int64_t> wanted = {0, 30, frame_at(fade_set), frame_at(flips[fade_flip + 8].ticks)};
  ASSERT_LT(frame_at(flips[fade_flip + 8].ticks) * virtual_frequency / fps, flips[fade_flip + 9].ticks);

  std::vector<std::vector<uint8_t>> pictures;
  std::string err;
  // On a terminal (script gives the capture one) the progress bar names the clip.
  const std::string terminal = dir + "/terminal.txt";
  ASSERT_EQ(run("script -qec '" + bin("quorvalen-capture") + " " + dir + "/a.y4m --fps 30' /dev/null >" + terminal, &err),
            0)
      << err;
  std::vector<uint8_t> shown = read_all(terminal);
  fs::remove(terminal);
  std::string progress(shown.begin(), shown.end());
  EXPECT_NE(progress.find("bird3.movie"), std::string::npos) << "progress names the clip";
  EXPECT_NE(progress.find("x realtime"), std::string::npos);
  Y4m a = read_y4m(dir + "/a.y4m", wanted, &pictures);
  fs::remove(dir + "/a.y4m");
  EXPECT_EQ(a.header, "YUV4MPEG2 W640 H480 F30:1 Ip A1:1 C420jpeg");
  // As many frames as start before the show's end.
  EXPECT_EQ(a.frames, frame_at(show_end));

  EXPECT_LE(largest_difference(pictures[0], rendered_yuv("data/bird4.movie", 0, "")), 2);
  EXPECT_LE(largest_difference(pictures[1], rendered_yuv("data/bird4.movie", 14, "")), 2);
  EXPECT_GT(largest_difference(pictures[1], rendered_yuv("data/bird4.movie", 13, "")), 16)
      << "neighbouring frames must be told apart";
  EXPECT_LE(largest_difference(pictures[2], rendered_yuv("data/suicide.movie", 85, "--brightness 256")), 2);
  EXPECT_LE(largest_difference(pictures[3], rendered_yuv("data/suicide.movie", 93, "--brightness 128")), 2);

  // The sound file: 44100 Hz 16-bit stereo, exactly what the cursor played in
  // the in-process run, as long as the video to within one block.
  std::vector<uint8_t> wav = read_all(dir + "/a.wav");
  ASSERT_GT(wav.size(), 44u);
  auto u32 = [&](size_t at) { return uint32_t(wav[at] | wav[at + 1] << 8 | wav[at + 2] << 16 | uint32_t(wav[at + 3]) << 24); };
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u32(28), 176400u);
  EXPECT_EQ(u32(40), wav.size() - 44);
  int64_t wav_frames = int64_t(wav.size() - 44) / 4;
  EXPECT_EQ(hash_bytes(hash_start, wav.data() + 44, wav.size() - 44), sound_hash);
  EXPECT_NEAR(double(wav_frames) / output_rate, double(a.frames) / fps, 0.08);
  // 0.64 s of silence: the ring's first pass; the music follows within 2 s.
  const int16_t* samples = reinterpret_cast<const int16_t*>(wav.data() + 44);
  int64_t first_loud = -1;
  for (int64_t i = 0; i < 2 * wav_frames && first_loud < 0; i++) {
    if (samples[i] != 0) first_loud = i / 2;
  }
  EXPECT_GE(first_loud, 28224);
  EXPECT_LT(first_loud, 28224 + 2 * output_rate);

  // A second capture of the same data is the same, byte for byte.
  ASSERT_EQ(run(bin("quorvalen-capture") + " " + dir + "/b.y4m --fps 30", &err), 0) << err;
  EXPECT_EQ(err, "") << "no progress bar where stderr is not a terminal";
  std::vector<std::vector<uint8_t>> unused;
  Y4m b = read_y4m(dir + "/b.y4m", {}, &unused);
  EXPECT_EQ(b.frames, a.frames);
  EXPECT_EQ(b.hash, a.hash);
  EXPECT_EQ(read_all(dir + "/b.wav"), wav);
}

}  // namespace
