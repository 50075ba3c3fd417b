// Fuzz target: bytes as a module file through load_song_from_memory and, when it
// loads, the music start state and render_block for a bounded stretch of sound.
#include <cstddef>
#include <cstdint>

#include "music/player.h"
#include "music/song.h"

// Two seconds of output per input keep one run in milliseconds while reaching
// several rows at any tempo the loader accepts.
static const int32_t rendered_blocks = 25;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  reset_player();
  reset_song_list();
  int32_t index = load_song_from_memory(data, size, "input.mod");
  if (index < 0) {
    // A refusal must still leave a one-line reason behind.
    if (song_error()[0] == 0) __builtin_trap();
    free_song_list();
    return 0;
  }
  song_list.current = song_list.songs[index];
  song_list.playing_index = index;
  prepare_music();
  for (int32_t i = 0; i < rendered_blocks; i++) render_block(mix_block_frames);
  release_music();
  free_song_list();
  song_list.current = nullptr;
  return 0;
}
