// quorvalen-mod render: plays a module through the block renderer and writes
// the output as a 44100 Hz 16-bit stereo PCM WAV file.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "music/player.h"
#include "music/song.h"
#include "tools/mod/mod_tool.h"

namespace {

void put_u32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

void put_u16(unsigned char* at, uint16_t v) {
  at[0] = static_cast<unsigned char>(v);
  at[1] = static_cast<unsigned char>(v >> 8);
}

void wav_header(unsigned char* h, uint32_t frames) {
  uint32_t data_bytes = frames * 4;
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 2);
  put_u32(h + 24, 44100);
  put_u32(h + 28, 44100 * 4);
  put_u16(h + 32, 4);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
}

// Loads FILE as the only Song; prints the reason and returns false when refused.
bool load_only(const char* path) {
  free_song_list();
  if (load_song(path) < 0) {
    std::fprintf(stderr, "%s\n", song_error());
    return false;
  }
  return true;
}

// Writes `frames` frames of the current Song's music to `out`.
bool write_music(FILE* out, int64_t frames) {
  reset_player();
  set_fade_mode(4);
  prepare_music();
  bool ok = true;
  for (int64_t done = 0; done < frames && ok;) {
    const int16_t* block = render_block(mix_block_frames);
    int64_t count = frames - done < mix_block_frames ? frames - done : mix_block_frames;
    unsigned char bytes[4 * mix_block_frames];
    for (int64_t i = 0; i < 2 * count; ++i) put_u16(bytes + 2 * i, static_cast<uint16_t>(block[i]));
    ok = std::fwrite(bytes, 4, count, out) == static_cast<size_t>(count);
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
    // The measuring run may have changed the Song (E5x): play a fresh copy.
    if (!load_only(file)) return 1;
  }
  bool to_stdout = request.out == "-";
  const char* out_name = to_stdout ? "standard output" : request.out.c_str();
  FILE* out = to_stdout ? stdout : std::fopen(out_name, "wb");
  if (!out) {
    std::fprintf(stderr, "%s: cannot open for writing: %s\n", out_name, std::strerror(errno));
    free_song_list();
    return 1;
  }
  unsigned char header[44];
  wav_header(header, static_cast<uint32_t>(frames));
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header && write_music(out, frames);
  ok = (to_stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
  free_song_list();
  if (!ok) {
    std::fprintf(stderr, "%s: write failed\n", out_name);
    return 1;
  }
  return 0;
}
