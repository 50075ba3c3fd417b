// quorvalen-mod info: loads one module and prints what its headers say, what
// the loader assumed of a cut file, and the levels of one pass, as "key: value"
// lines or as one JSON object with the same keys.
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "music/player.h"
#include "music/song.h"
#include "shell/messages.h"
#include "tools/mod/mod_tool.h"

namespace {

std::string fixed(double value, int32_t decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string json_string(const char* text) {
  std::string quoted = "\"";
  for (const char* c = text; *c != '\0'; c++) {
    if (*c == '"' || *c == '\\') quoted += '\\';
    quoted += *c;
  }
  return quoted + "\"";
}

}  // namespace

int mod_info(const ModRequest& request) {
  reset_song_list();
  int32_t index = load_song(request.file.c_str());
  if (index < 0) {
    print_failure(song_error());
    return 1;
  }
  const Song* song = song_list.songs[index];
  // Every value is a number but the format and the note; each is kept as its
  // printed text, and the text ones also as JSON.
  struct Fact {
    const char* key;
    std::string text;
    std::string json;
  };
  std::vector<Fact> facts;
  auto number = [&facts](const char* key, const std::string& text) { facts.push_back({key, text, text}); };
  facts.push_back({"format", song->is_xm ? "XM" : "MOD", song->is_xm ? "\"XM\"" : "\"MOD\""});
  number("channels", std::to_string(song->channel_count));
  number("song_length", std::to_string(song->song_length));
  number("patterns", std::to_string(song->pattern_count));
  if (song->is_xm) {
    number("instruments", std::to_string(song->instrument_count));
  } else {
    int32_t with_data = 0;
    for (int32_t s = 1; s <= 31; s++) with_data += song->mod_samples[s].data != nullptr;
    number("samples", std::to_string(with_data));
  }
  if (song->load_note[0] != '\0') facts.push_back({"note", song->load_note, json_string(song->load_note)});
  int64_t frames = measure_song_pass();
  number("duration", fixed(static_cast<double>(frames) / output_rate, 3));

  Levels levels = measure_levels(frames, 1.0f);
  number("peak", fixed(levels.peak / 32767.0, 4));
  double rms = rms_db(levels);
  facts.push_back({"rms_db", std::isinf(rms) ? "-inf" : fixed(rms, 2), std::isinf(rms) ? "null" : fixed(rms, 2)});
  number("clipped_percent", fixed(clipped_percent(levels), 4));
  number("safe_volume", fixed(safe_volume(frames, levels), 2));
  free_song_list();

  if (request.json) {
    const char* separator = "{";
    for (const Fact& fact : facts) {
      std::printf("%s\"%s\": %s", separator, fact.key, fact.json.c_str());
      separator = ", ";
    }
    std::printf("}\n");
  } else {
    for (const Fact& fact : facts) std::printf("%s: %s\n", fact.key, fact.text.c_str());
  }
  return 0;
}
