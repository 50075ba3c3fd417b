// The SongList and its globals: loading a module into a new Song (XM or MOD by
// its signature), releasing Songs, and the one-line reason of a refused load.
#include "music/song.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "music/file_reader.h"
#include "music/periods.h"
#include "music/player.h"

SongList song_list;
Song* current_song;
int32_t songs_loaded;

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
  int32_t index = song_list.count;
  song_list.songs[index] = song;
  song_list.count = index + 1;
  current_song = song_list.songs[0];
  songs_loaded = 1;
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
  if (read == nullptr) read = starts_as_xm(reader.data, reader.size) ? read_xm_song : read_mod_song;
  int32_t index = load_into_list(&reader, path, read);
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
  char id[17] = {};
  size_t got = std::fread(id, 1, sizeof id, file);
  std::fclose(file);
  return got >= 10 && std::memcmp(id, "Extended M", 10) == 0 ? 1 : 0;
}

int32_t load_song(const char* path) { return load_file(path, nullptr); }

int32_t load_song_from_memory(const void* bytes, size_t size, const char* name) {
  FileReader reader;
  open_memory_reader(&reader, bytes, size);
  ReadSong read = starts_as_xm(reader.data, reader.size) ? read_xm_song : read_mod_song;
  return load_into_list(&reader, name, read);
}

int32_t load_xm_song(const char* path) { return load_file(path, read_xm_song); }

int32_t load_mod_song(const char* path) { return load_file(path, read_mod_song); }

void free_song(Song* song) {
  if (song == nullptr) return;
  if (song->patterns != nullptr) {
    for (int32_t p = 0; p < song->pattern_count; p++) {
      for (PatternCell* column : song->patterns[p].channel_cells) std::free(column);
    }
    std::free(song->patterns);
  }
  if (song->is_xm) {
    for (int32_t i = 1; i <= song->instrument_count && i <= 128; i++) {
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
  current_song = nullptr;
  songs_loaded = 0;
  player.song_ended = 0;
  error_line[0] = '\0';
  build_period_table();
}

void free_song_list() {
  for (int32_t i = 0; i < song_list.count; i++) free_song(song_list.songs[i]);
  reset_song_list();
}
