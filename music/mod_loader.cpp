// The MOD loader: 31-sample MOD files of 4, 6 or 8 channels, cells matched to
// PeriodTable notes, 8-bit sample data held at value x 128.
// Files whose signature or header music/module_kind.cpp takes for a MOD arrive
// here; a refused file leaves its reason in song_error().
#include <cstdio>
#include <cstdlib>

#include "music/file_reader.h"
#include "music/module_kind.h"
#include "music/periods.h"
#include "music/song.h"

namespace {

// Loader state for the one file being read.
FileReader* mod_file;  // the file's bytes, held by the caller
const char* mod_path;
int64_t mod_missing_frames;  // sample frames announced but not in the file

const size_t mod_header_size = 1084;

void read_mod_sample_header(int32_t number, Song* song) {
  Sample& sample = song->mod_samples[number];
  read_bytes(mod_file, song->names[number], 22);
  sample.length = read_u16be(mod_file) * 2;
  // Deviation: only the low nibble of the finetune byte counts, as players
  // read it; a larger byte would select a PeriodTable row that does not exist.
  // (tests/music/loader_mod_test.cpp: SampleHeaders)
  int32_t finetune = read_u8(mod_file) & 0x0F;
  sample.finetune = finetune < 8 ? finetune : finetune - 16;
  sample.volume = static_cast<int8_t>(read_u8(mod_file));
  sample.loop_start = read_u16be(mod_file) * 2;
  sample.loop_length = read_u16be(mod_file) * 2;
}

// The first note index whose finetune-0 period lies within 2 of period; -1 for none.
int16_t match_note(int32_t period) {
  if (period == 0) return -1;
  for (int16_t e = 0; e < 108; e++) {
    int32_t difference = period - period_table[8][e] / 2;
    if (difference >= -2 && difference <= 2) return e;
  }
  return -1;
}

int32_t read_mod_pattern(int32_t number, Song* song, int32_t channel_count) {
  Pattern& pattern = song->patterns[number];
  for (int32_t channel = 0; channel < channel_count; channel++) {
    pattern.channel_cells[channel] = static_cast<PatternCell*>(std::calloc(64, sizeof(PatternCell)));
    if (pattern.channel_cells[channel] == nullptr) {
      set_song_error(mod_path, "out of memory");
      return -1;
    }
  }
  for (int32_t row = 0; row < 64; row++) {
    for (int32_t channel = 0; channel < channel_count; channel++) {
      PatternCell& cell = pattern.channel_cells[channel][row];
      uint8_t b0 = read_u8(mod_file);
      uint8_t b1 = read_u8(mod_file);
      uint8_t b2 = read_u8(mod_file);
      uint8_t b3 = read_u8(mod_file);
      cell.instrument = static_cast<uint8_t>((b0 & 0xF0) | (b2 >> 4));
      cell.period = static_cast<int16_t>(((b0 & 0x0F) << 8) | b1);
      cell.effect = b2 & 0x0F;
      cell.effect_param = b3;
      cell.note = match_note(cell.period);
    }
  }
  pattern.row_count = 64;
  return 0;
}

int32_t read_mod_sample_data(int32_t number, Song* song) {
  Sample& sample = song->mod_samples[number];
  // Deviation: a loop reaching past the end of the data is clamped to it; one
  // that starts past the end plays as no loop (length 0). The voice renderer
  // relies on loops of positive length inside the data.
  // (tests/music/loader_mod_test.cpp: SampleLoopsAreMadeSafe)
  if (sample.loop_start > sample.length) sample.loop_start = sample.length;
  if (sample.loop_length > sample.length - sample.loop_start) {
    sample.loop_length = sample.length - sample.loop_start;
  }
  if (sample.length == 0) return 0;
  sample.data = static_cast<int16_t*>(std::calloc(sample.length, sizeof(int16_t)));
  if (sample.data == nullptr) {
    set_song_error(mod_path, "out of memory");
    return -1;
  }
  // Deviation: data cut short by the end of the file loads with the missing
  // frames as 0. (tests/music/loader_mod_test.cpp: TruncatedSampleDataIsZeroFilled)
  size_t present = bytes_left(mod_file);
  if (present > static_cast<size_t>(sample.length)) present = sample.length;
  mod_missing_frames += sample.length - static_cast<int64_t>(present);
  for (size_t i = 0; i < present; i++) {
    sample.data[i] = static_cast<int16_t>(static_cast<int8_t>(read_u8(mod_file)) * 128);
  }
  return 0;
}

}  // namespace

int32_t read_mod_file(FileReader* reader, const char* path, Song* song) {
  mod_file = reader;
  mod_path = path;
  song->is_xm = 0;
  read_bytes(mod_file, song->title, 20);
  for (int32_t s = 1; s <= 31; s++) read_mod_sample_header(s, song);
  int32_t song_length = read_u8(mod_file);
  read_u8(mod_file);  // restart byte
  for (int32_t i = 0; i < 128; i++) song->order_table[i] = read_u8(mod_file);
  uint8_t signature[4];
  read_bytes(mod_file, signature, 4);
  // Deviation: the 8-channel signatures CD81, OCTA and OKTA give 8 channels
  // like 8CHN, where the first byte alone would give 4 and misread every
  // pattern. (tests/music/loader_mod_test.cpp: SignatureGivesChannelsAndPatternSize)
  int32_t channel_count = mod_signature_channels(signature);

  int32_t pattern_count = 1;
  for (int32_t i = 0; i < song_length && i < 128; i++) {
    if (song->order_table[i] + 1 > pattern_count) pattern_count = song->order_table[i] + 1;
  }
  size_t pattern_bytes = static_cast<size_t>(pattern_count) * 64 * channel_count * 4;
  int32_t result = -1;
  if (mod_file->overrun) {
    set_song_error(path, "file ends inside the MOD header (%zu bytes, %zu needed)", mod_file->size, mod_header_size);
  } else if (channel_count != 4 && channel_count != 6 && channel_count != 8) {
    set_song_error(path, "the signature names %d channels; MOD modules play with 4, 6 or 8", channel_count);
  } else if (song_length > 128) {
    // Deviation: the file holds 128 order entries; a longer song would play
    // entries it does not hold. A song length of 0 loads with one pattern and
    // plays order entry 0. (tests/music/loader_mod_test.cpp: RefusedFiles, SongLengthZero)
    set_song_error(path, "song length %d is above 128", song_length);
  } else if (pattern_bytes > bytes_left(mod_file)) {
    set_song_error(path, "file ends inside the patterns (%zu bytes, %zu needed for %d patterns)", mod_file->size,
                   mod_header_size + pattern_bytes, pattern_count);
  } else {
    song->song_length = song_length;
    song->patterns = static_cast<Pattern*>(std::calloc(pattern_count, sizeof(Pattern)));
    if (song->patterns == nullptr) {
      set_song_error(path, "out of memory");
    } else {
      song->pattern_count = pattern_count;
      result = 0;
    }
  }
  for (int32_t p = 0; p < song->pattern_count && result == 0; p++) {
    result = read_mod_pattern(p, song, channel_count);
  }
  mod_missing_frames = 0;
  for (int32_t s = 1; s <= 31 && result == 0; s++) result = read_mod_sample_data(s, song);
  if (result == 0 && mod_missing_frames > 0) {
    std::snprintf(song->load_note, sizeof song->load_note,
                  "the file ends %lld sample frames before its sample data does; they play as silence",
                  static_cast<long long>(mod_missing_frames));
  }
  mod_file = nullptr;
  song->channel_count = channel_count;
  return result;
}
