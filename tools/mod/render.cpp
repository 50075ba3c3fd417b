// quorvalen-mod render: plays a module through the block renderer and writes
// the output as a WAV file (tools/common/wav_file.h).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "music/player.h"
#include "music/song.h"
#include "tools/common/wav_file.h"
#include "tools/mod/mod_tool.h"

namespace {

// Writes `frames` frames of the current Song's music at `volume` to `out`,
// counting their levels.
bool write_music(FILE* out, int64_t frames, float volume, Levels* levels) {
  start_render(volume);
  bool ok = true;
  for (int64_t done = 0; done < frames && ok;) {
    const int16_t* block = render_block(mix_block_frames);
    int64_t count = frames - done < mix_block_frames ? frames - done : mix_block_frames;
    ok = write_wav_frames(out, block, count);
    add_levels(levels, block, 2 * count);
    done += count;
  }
  release_music_buffers();
  return ok;
}

}  // namespace

int mod_render(const ModRequest& request) {
  const char* file = request.file.c_str();
  if (!load_only(file)) return 1;
  int64_t frames;
  if (request.seconds > 0.0) {
    frames = static_cast<int64_t>(request.seconds * output_rate);
  } else {
    frames = measure_song_pass();
  }
  bool to_stdout = request.out == "-";
  const char* out_name = to_stdout ? "standard output" : request.out.c_str();
  FILE* out = to_stdout ? stdout : std::fopen(out_name, "wb");
  if (!out) {
    std::fprintf(stderr, "%s: cannot open for writing: %s\n", out_name, std::strerror(errno));
    free_song_list();
    return 1;
  }
  Levels levels;
  float volume = static_cast<float>(request.volume);
  bool ok = begin_wav(out, frames) && write_music(out, frames, volume, &levels);
  ok = (to_stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
  if (!ok) {
    free_song_list();
    std::fprintf(stderr, "%s: write failed\n", out_name);
    return 1;
  }
  warn_if_clipping(file, levels, volume, frames);
  free_song_list();
  return 0;
}
