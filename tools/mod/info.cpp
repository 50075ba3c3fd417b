// quorvalen-mod info: loads one module and prints what its headers say.
#include <cstdio>
#include <cstring>

#include "music/player.h"
#include "music/song.h"
#include "tools/mod/mod_tool.h"

int mod_info(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("usage: quorvalen-mod info FILE\n"
                "Prints format, channels, song_length, patterns and instruments (XM) or\n"
                "samples with data (MOD), one \"key: value\" a line.\n");
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "quorvalen-mod info: expected one FILE (try quorvalen-mod info --help)\n");
    return 1;
  }
  reset_song_list();
  int32_t index = load_song(argv[1]);
  if (index < 0) {
    std::fprintf(stderr, "%s\n", song_error());
    return 1;
  }
  const Song* song = song_list.songs[index];
  std::printf("format: %s\n", song->is_xm ? "XM" : "MOD");
  std::printf("channels: %d\n", song->channel_count);
  std::printf("song_length: %d\n", song->song_length);
  std::printf("patterns: %d\n", song->pattern_count);
  if (song->is_xm) {
    std::printf("instruments: %d\n", song->instrument_count);
  } else {
    int32_t with_data = 0;
    for (int32_t s = 1; s <= 31; s++) with_data += song->mod_samples[s].data != nullptr;
    std::printf("samples: %d\n", with_data);
  }
  std::printf("duration: %.3f\n", static_cast<double>(measure_song_pass()) / 44100.0);
  free_song_list();
  return 0;
}
