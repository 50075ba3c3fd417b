// The SongList (`song_list`): loading a module from a file or from memory
// into a new Song (XM or MOD by its signature), finishing a Song so the replay
// can trust it, releasing Songs, and the one-line reason of a refused load.
#include "music/song.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "music/file_reader.h"
#include "music/module_kind.h"
#include "music/periods.h"
#include "music/player.h"

SongList song_list;

namespace {

char error_line[512];

using ReadSong = int32_t (*)(FileReader* reader, const char* name, Song* song);

// Refuses a load into a full SongList (before anything is read).
bool list_is_full(const char* name) {
  if (song_list.count < max_songs) return false;
  set_song_error(name, "the song list already holds %d songs", max_songs);
  return true;
}

bool starts_as_xm(const uint8_t* bytes, size_t size) { return size >= 10 && std::memcmp(bytes, "Extended M", 10) == 0; }

// The loader for the reader's bytes by what they are; null, with the refusal in
// song_error(), for another tracker's module or a file that is no module.
// Deviation: only XM files and MODs whose signature or header says so reach a
// loader; every other file is refused naming its format, where it would be read
// as a 4-channel MOD. (tests/music/module_kind_test.cpp: ForeignFormatsAreRefused)
ReadSong choose_loader(const FileReader* reader, const char* name) {
  ModuleKind kind = identify_module(reader->data, reader->size);
  if (kind.tag == kind_xm) return read_xm_file;
  if (kind.tag == kind_mod) return read_mod_file;
  if (kind.tag == kind_foreign) {
    set_song_error(name, "is %s; Quorvalen plays XM and MOD modules", kind.name);
  } else if (kind.tag == kind_mod_channels) {
    set_song_error(name, "is a %d-channel MOD module; Quorvalen plays XM modules and MOD modules of 4, 6 or 8 channels",
                   kind.channels);
  } else {
    set_song_error(name, "is not a module; Quorvalen plays XM and MOD modules");
  }
  return nullptr;
}

// Appends a Song read by read from the reader's bytes to the SongList; on
// refusal frees it, appends nothing and returns -1.
int32_t load_into_list(FileReader* reader, const char* name, ReadSong read) {
  if (list_is_full(name)) return -1;
  if (reader->size > max_file_size) {
    set_song_error(name, "file is larger than 256 MiB");
    return -1;
  }
  // Zeroed, so fields a format leaves unset read as 0 and a half-read Song frees cleanly.
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  if (song == nullptr) {
    set_song_error(name, "out of memory");
    return -1;
  }
  if (read(reader, name, song) != 0) {
    free_song(song);
    return -1;
  }
  if (finish_song(song) != 0) {
    set_song_error(name, "out of memory");
    free_song(song);
    return -1;
  }
  int32_t index = song_list.count;
  song_list.songs[index] = song;
  song_list.count = index + 1;
  song_list.current = song_list.songs[0];
  song_list.loaded = 1;
  // A Song that is loaded has not ended, whatever the player played before.
  player.song_ended = 0;
  return index;
}

// Reads the file at path whole and loads it with read (or, for a null read,
// by its signature).
int32_t load_file(const char* path, ReadSong read) {
  if (list_is_full(path)) return -1;
  FileReader reader;
  const char* fault = nullptr;
  if (open_file_reader(&reader, path, &fault) != 0) {
    set_song_error(path, "%s", fault);
    return -1;
  }
  if (read == nullptr) read = choose_loader(&reader, path);
  int32_t index = read != nullptr ? load_into_list(&reader, path, read) : -1;
  close_file_reader(&reader);
  return index;
}

}  // namespace

void set_song_error(const char* path, const char* format, ...) {
  int used = std::snprintf(error_line, sizeof error_line, "%s: ", path);
  if (used < 0 || used >= static_cast<int>(sizeof error_line)) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_line + used, sizeof error_line - used, format, args);
  va_end(args);
}

const char* song_error() { return error_line; }

int32_t is_xm_file(const char* path) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return 0;
  uint8_t id[17] = {};
  size_t got = std::fread(id, 1, sizeof id, file);
  std::fclose(file);
  return starts_as_xm(id, got) ? 1 : 0;
}

int32_t load_song(const char* path) { return load_file(path, nullptr); }

int32_t load_song_from_memory(const void* bytes, size_t size, const char* name) {
  FileReader reader;
  open_memory_reader(&reader, bytes, size);
  if (list_is_full(name)) return -1;
  ReadSong read = choose_loader(&reader, name);
  return read != nullptr ? load_into_list(&reader, name, read) : -1;
}

int32_t load_xm_song(const char* path) { return load_file(path, read_xm_file); }

int32_t load_mod_song(const char* path) { return load_file(path, read_mod_file); }

namespace {

// Envelope point numbers are bytes in the file; only 0..11 name points.
void finish_envelope(Envelope* envelope) {
  // Deviation: loop points outside the twelve points play as no loop (both
  // become point 0, so the loop's end does not lie after its start and the
  // position is not folded); a sustain point outside them has no value to hold
  // and the envelope plays as the plain one (type 1). A loop whose end does not
  // lie after its start is left unfolded where it is evaluated.
  // (tests/music/envelope_test.cpp: MalformedEnvelopesStaySafe)
  if (envelope->loop_start < 0 || envelope->loop_start > 11 || envelope->loop_end < 0 || envelope->loop_end > 11) {
    envelope->loop_start = 0;
    envelope->loop_end = 0;
  }
  if (envelope->sustain_point < 0 || envelope->sustain_point > 11) {
    if (envelope->type & 2) envelope->type = 1;
    envelope->sustain_point = 0;
  }
}

// Decided: an order entry naming a pattern the file does not hold plays 64
// empty rows. (tests/music/replay_xm_test.cpp: PositionCommands/MissingPatternPlaysEmptyRows)
int32_t finish_orders(Song* song) {
  bool needs_empty = false;
  for (int32_t at = 0; at < 256; at++) {
    int32_t index = song->order_table[at];
    if (index >= 0 && index < song->pattern_count && song->patterns != nullptr) {
      song->order_patterns[at] = &song->patterns[index];
    } else {
      song->order_patterns[at] = &song->empty_pattern;
      needs_empty = true;
    }
  }
  Pattern& empty = song->empty_pattern;
  if (!needs_empty || empty.row_count != 0) return 0;
  empty.row_count = 64;
  for (int32_t channel = 0; channel < song->channel_count; channel++) {
    PatternCell* column = static_cast<PatternCell*>(std::calloc(64, sizeof(PatternCell)));
    if (column == nullptr) return -1;
    for (int32_t row = 0; row < 64; row++) column[row].note = -1;
    empty.channel_cells[channel] = column;
  }
  return 0;
}

}  // namespace

int32_t finish_song(Song* song) {
  for (int32_t i = 1; i <= song->instrument_count && i < cell_numbers; i++) {
    finish_envelope(&song->instruments[i].volume_envelope);
    finish_envelope(&song->instruments[i].panning_envelope);
  }
  return finish_orders(song);
}

void free_song(Song* song) {
  if (song == nullptr) return;
  for (PatternCell* column : song->empty_pattern.channel_cells) std::free(column);
  if (song->patterns != nullptr) {
    for (int32_t p = 0; p < song->pattern_count; p++) {
      for (PatternCell* column : song->patterns[p].channel_cells) std::free(column);
    }
    std::free(song->patterns);
  }
  if (song->is_xm) {
    for (int32_t i = 1; i <= song->instrument_count && i < cell_numbers; i++) {
      Instrument& ins = song->instruments[i];
      if (ins.samples == nullptr) continue;
      for (int32_t s = 0; s < ins.sample_count; s++) std::free(ins.samples[s].data);
      std::free(ins.samples);
    }
  } else {
    for (int32_t s = 1; s <= 31; s++) std::free(song->mod_samples[s].data);
  }
  std::free(song);
}

void reset_song_list() {
  song_list = SongList{};
  player.song_ended = 0;
  error_line[0] = '\0';
  build_period_table();
}

void free_song_list() {
  for (int32_t i = 0; i < song_list.count; i++) free_song(song_list.songs[i]);
  reset_song_list();
}
