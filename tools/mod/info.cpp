// quorvalen-mod info: loads one module and prints what its headers say, as
// "key: value" lines or as one JSON object with the same keys.
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "music/player.h"
#include "music/song.h"
#include "shell/messages.h"
#include "tools/mod/mod_tool.h"

int mod_info(const ModRequest& request) {
  reset_song_list();
  int32_t index = load_song(request.file.c_str());
  if (index < 0) {
    print_failure(song_error());
    return 1;
  }
  const Song* song = song_list.songs[index];
  // Every value is a number but the format; each is kept as its printed text.
  std::vector<std::pair<const char*, std::string>> facts;
  facts.emplace_back("channels", std::to_string(song->channel_count));
  facts.emplace_back("song_length", std::to_string(song->song_length));
  facts.emplace_back("patterns", std::to_string(song->pattern_count));
  if (song->is_xm) {
    facts.emplace_back("instruments", std::to_string(song->instrument_count));
  } else {
    int32_t with_data = 0;
    for (int32_t s = 1; s <= 31; s++) with_data += song->mod_samples[s].data != nullptr;
    facts.emplace_back("samples", std::to_string(with_data));
  }
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3f", static_cast<double>(measure_song_pass()) / output_rate);
  facts.emplace_back("duration", duration);
  const char* format = song->is_xm ? "XM" : "MOD";
  free_song_list();

  if (request.json) {
    std::printf("{\"format\": \"%s\"", format);
    for (const auto& fact : facts) std::printf(", \"%s\": %s", fact.first, fact.second.c_str());
    std::printf("}\n");
  } else {
    std::printf("format: %s\n", format);
    for (const auto& fact : facts) std::printf("%s: %s\n", fact.first, fact.second.c_str());
  }
  return 0;
}
