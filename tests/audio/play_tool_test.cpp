// quorvalen-mod play through real SDL audio (the disk driver records what the
// device is fed) against quorvalen-mod render of the same module: after the
// leading silence the recording is the render sample for sample, however much was
// recorded, but for stretches of silence where a busy machine held the music's
// threads back and the device caught up with them (nothing lost, repeated or torn).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sound_format.h"
#include "tests/music/real_modules.h"

namespace {

const char* module_path = QV_TESTDATA_DIR "/usr/share/games/bomberclone/music/slice_me_nice.xm";
const std::string tool = QV_BINARY_DIR "/bin/quorvalen-mod";

std::vector<int16_t> read_values(const std::string& path, size_t skip_bytes) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> values;
  for (size_t i = skip_bytes; i + 1 < bytes.size(); i += 2) {
    values.push_back((int16_t)(uint16_t)((uint8_t)bytes[i] | (uint8_t)bytes[i + 1] << 8));
  }
  return values;
}

size_t first_sound(const std::vector<int16_t>& values) {
  size_t i = 0;
  while (i < values.size() && values[i] == 0) i++;
  return i;
}

TEST(PlayTool, DiskRecordingEqualsOfflineRender) {
  if (!std::ifstream(module_path)) {
    if (offline_tests()) GTEST_SKIP() << "no test module at " << module_path << " (offline run)";
    FAIL() << "no test module at " << module_path << "; the set-up's fetch-testdata failed";
  }
  std::string recording = QV_BINARY_DIR "/play_tool_recording.raw";
  std::string rendered = QV_BINARY_DIR "/play_tool_render.wav";
  std::remove(recording.c_str());
  std::string play = "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=" + recording + " " + tool + " play " +
                     module_path + " --seconds 20 2>/dev/null";
  ASSERT_EQ(std::system(play.c_str()), 0) << play;
  // More than the recording can hold: the disk driver's pace is only roughly real time.
  std::string render = tool + " render " + module_path + " " + rendered + " --seconds 40";
  ASSERT_EQ(std::system(render.c_str()), 0) << render;

  std::vector<int16_t> heard = read_values(recording, 0);
  std::vector<int16_t> made = read_values(rendered, 44);
  size_t heard_at = first_sound(heard);
  size_t made_at = first_sound(made);
  // The music starts after the stream's own delay of 0.64 s of silence at least.
  ASSERT_GE(heard_at, made_at + 28224 * 2);
  // The disk driver paces itself by sleeping, slower than the wall clock on a busy
  // machine: whatever it recorded is compared, and 20 s asked gives at least 2 s
  // (about 19 s on an idle machine).
  size_t count = heard.size() - heard_at;
  ASSERT_GE(count, (size_t)2 * output_rate * output_frame_bytes) << "recorded " << count / 88200.0 << " s after the silence";
  ASSERT_GE(made.size(), made_at + count) << "recorded " << count / 88200.0 << " s after the silence";
  // Walks both: equal values go together; a 0 heard where the render has sound is
  // inserted silence (any 0 may stand for any other, so taking each equal pair at
  // once never misses a match). Anything else is a difference.
  size_t h = heard_at, m = made_at, inserted = 0;
  while (h < heard.size()) {
    if (heard[h] == made[m]) {
      h++;
      m++;
    } else if (heard[h] == 0) {
      h++;
      inserted++;
    } else {
      FAIL() << "first difference at frame " << (m - made_at) / 2 << " of the render, " << (h - heard_at) / 2
             << " of the recording after the silence: " << heard[h] << " heard, " << made[m] << " made";
    }
  }
  ASSERT_GE(m - made_at, (size_t)2 * output_rate * output_frame_bytes) << "little but silence was recorded";
  std::printf("recorded %.2f s after the leading silence, %.3f s of it silence the device played waiting\n",
              count / 88200.0, inserted / 88200.0);
  std::remove(recording.c_str());
  std::remove(rendered.c_str());
}

}  // namespace
