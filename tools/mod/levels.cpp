// quorvalen-mod levels: the --volume value, the levels of a render (peak, RMS,
// full-scale values), the volume that keeps a pass under the clipping limit, and
// the one warning a render that clips gives.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "music/player.h"
#include "music/song.h"
#include "shell/messages.h"
#include "tools/mod/mod_tool.h"

CLI::Validator volume_value() {
  return CLI::Validator(
      [](std::string& value) {
        const std::string wrong = "must be a number from 0 to 1, or a level in dB from -100dB to 0dB (e.g. -6dB)";
        char* end = nullptr;
        double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str()) return wrong;
        std::string unit(end);
        if (unit.empty()) {
          if (!(number >= 0.0 && number <= 1.0)) return wrong;
          return std::string();
        }
        if ((unit != "dB" && unit != "db" && unit != "DB") || !(number >= -100.0 && number <= 0.0)) return wrong;
        char linear[32];
        std::snprintf(linear, sizeof linear, "%.17g", std::pow(10.0, number / 20.0));
        value = linear;
        return std::string();
      },
      "", "volume_value");
}

void add_levels(Levels* levels, const int16_t* values, int64_t count) {
  for (int64_t i = 0; i < count; i++) {
    int32_t v = values[i];
    int32_t magnitude = v < 0 ? -v : v;
    if (magnitude > levels->peak) levels->peak = magnitude;
    // The mix-down holds every value to -32767..32767: a value there was clamped,
    // or stood exactly at full scale, which sounds the same.
    if (magnitude >= 32767) levels->clipped++;
    levels->sum_squares += static_cast<double>(v) * v;
  }
  levels->values += count;
}

double clipped_percent(const Levels& levels) {
  return levels.values > 0 ? 100.0 * static_cast<double>(levels.clipped) / static_cast<double>(levels.values) : 0.0;
}

double rms_db(const Levels& levels) {
  if (levels.values == 0 || levels.sum_squares == 0.0) return -INFINITY;
  return 20.0 * std::log10(std::sqrt(levels.sum_squares / static_cast<double>(levels.values)) / 32767.0);
}

void start_render(float volume) {
  reset_player();
  set_master_volume(volume);
  prepare_music();
}

Levels measure_levels(int64_t frames, float volume) {
  Levels levels;
  start_render(volume);
  for (int64_t done = 0; done < frames; done += mix_block_frames) {
    const int16_t* block = render_block(mix_block_frames);
    int64_t count = frames - done < mix_block_frames ? frames - done : mix_block_frames;
    add_levels(&levels, block, 2 * count);
  }
  release_music_buffers();
  return levels;
}

float safe_volume(int64_t frames, const Levels& at_full) {
  if (clipped_percent(at_full) < safe_clipped_percent) return 1.0f;
  // The share of clipped values falls as the volume does: the largest volume
  // under the limit lies between lo (under) and hi (over).
  double lo = 0.0, hi = 1.0;
  for (int32_t step = 0; step < 10; step++) {
    double middle = (lo + hi) / 2;
    if (clipped_percent(measure_levels(frames, static_cast<float>(middle))) < safe_clipped_percent) {
      lo = middle;
    } else {
      hi = middle;
    }
  }
  // Rounded down to the hundredth that is printed, and that one measured too.
  double volume = std::floor(lo * 100.0) / 100.0;
  while (volume > 0.0 && clipped_percent(measure_levels(frames, static_cast<float>(volume))) >= safe_clipped_percent) {
    volume -= 0.01;
  }
  return static_cast<float>(volume > 0.0 ? volume : 0.0);
}

void warn_if_clipping(const char* file, const Levels& levels, float volume, int64_t frames) {
  double percent = clipped_percent(levels);
  if (percent <= warn_clipped_percent) return;
  float safe = safe_volume(frames, volume == 1.0f ? levels : measure_levels(frames, 1.0f));
  char text[160];
  std::snprintf(text, sizeof text, ": %.2f %% of the samples clip at volume %.3g; --volume %.2f keeps it under %g %%",
                percent, volume, safe, safe_clipped_percent);
  print_failure(file + std::string(text));
}
