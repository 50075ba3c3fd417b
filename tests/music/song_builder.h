// Tiny Songs built in the tests: patterns of cells, XM Instruments with one
// Sample each, MOD Samples, and helpers that run replay ticks one at a time.
#pragma once
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "music/periods.h"
#include "music/effects.h"
#include "music/player.h"
#include "music/position.h"
#include "music/replay.h"
#include "music/voice.h"
#include "music/song.h"

namespace testsong {

inline Song* make_song(int32_t is_xm, int32_t channel_count, int32_t pattern_count, int32_t rows) {
  Song* song = static_cast<Song*>(std::calloc(1, sizeof(Song)));
  song->is_xm = is_xm;
  song->channel_count = channel_count;
  song->pattern_count = pattern_count;
  song->patterns = static_cast<Pattern*>(std::calloc(pattern_count, sizeof(Pattern)));
  for (int32_t p = 0; p < pattern_count; ++p) {
    song->patterns[p].row_count = rows;
    for (int32_t c = 0; c < channel_count; ++c) {
      PatternCell* cells = static_cast<PatternCell*>(std::calloc(rows, sizeof(PatternCell)));
      for (int32_t r = 0; r < rows; ++r) cells[r].note = -1;
      song->patterns[p].channel_cells[c] = cells;
    }
  }
  song->song_length = pattern_count;
  for (int32_t i = 0; i < pattern_count; ++i) song->order_table[i] = i;
  song->default_bpm = 125;
  song->default_speed = 6;
  // Finished as the loaders finish a Song; start() finishes it again after a
  // test has changed its orders or envelopes.
  finish_song(song);
  return song;
}

inline void set_cell(Song* song, int32_t pattern, int32_t row_index, int32_t channel, int32_t note,
                     int32_t instrument = 0, int32_t effect = 0, int32_t param = 0, int32_t volume_column = 0) {
  PatternCell& cell = song->patterns[pattern].channel_cells[channel][row_index];
  cell.note = static_cast<int16_t>(note);
  cell.instrument = static_cast<uint8_t>(instrument);
  cell.effect = static_cast<uint8_t>(effect);
  cell.effect_param = static_cast<uint8_t>(param);
  cell.volume_column = static_cast<uint8_t>(volume_column);
}

// Sample data of `length` frames, value(i) for frame i, and nothing after
// them: a read past the data shows under the address sanitizer.
template <typename F>
inline int16_t* make_data(int32_t length, F value) {
  int16_t* data = static_cast<int16_t*>(std::calloc(length, sizeof(int16_t)));
  for (int32_t i = 0; i < length; ++i) data[i] = static_cast<int16_t>(value(i));
  return data;
}

// XM Instrument `number` with one Sample of constant value 16384, volume 64.
inline Sample* add_instrument(Song* song, int32_t number, int32_t length = 1000, int32_t loop_type = 1) {
  Instrument& ins = song->instruments[number];
  ins.sample_count = 1;
  ins.samples = static_cast<Sample*>(std::calloc(1, sizeof(Sample)));
  Sample& s = ins.samples[0];
  s.length = length;
  s.volume = 64;
  s.loop_start = 0;
  s.loop_length = length;
  s.loop_type = loop_type;
  s.panning = 128;
  s.data = make_data(length, [](int32_t) { return 16384; });
  if (song->instrument_count < number) song->instrument_count = number;
  return &s;
}

// MOD Sample `number` of constant value 16384, volume 64, looped whole.
inline Sample* add_mod_sample(Song* song, int32_t number, int32_t length = 1000) {
  Sample& s = song->mod_samples[number];
  s.length = length;
  s.volume = 64;
  s.loop_start = 0;
  s.loop_length = length;
  s.data = make_data(length, [](int32_t) { return 16384; });
  return &s;
}

inline void destroy(Song* song) {
  for (PatternCell* column : song->empty_pattern.channel_cells) std::free(column);
  for (int32_t p = 0; p < song->pattern_count; ++p) {
    for (int32_t c = 0; c < 32; ++c) std::free(song->patterns[p].channel_cells[c]);
  }
  std::free(song->patterns);
  for (Instrument& ins : song->instruments) {
    for (int32_t i = 0; i < ins.sample_count; ++i) std::free(ins.samples[i].data);
    std::free(ins.samples);
  }
  for (Sample& s : song->mod_samples) std::free(s.data);
  std::free(song);
}

// Finishes `songs` as the loaders do, makes them the SongList (first one
// playing) and sets the start state.
inline void start(std::vector<Song*> songs) {
  reset_player();
  song_list = SongList{};
  for (Song* song : songs) finish_song(song);
  for (size_t i = 0; i < songs.size(); ++i) song_list.songs[i] = songs[i];
  song_list.count = static_cast<int32_t>(songs.size());
  song_list.playing_index = 0;
  song_list.current = songs[0];
  prepare_music();
}

// Frees the buffers (not the Songs: the tests own them).
inline void finish() {
  int32_t loaded = song_list.loaded;
  song_list.loaded = 0;
  release_music();
  song_list.loaded = loaded;
  song_list.current = nullptr;
  song_list = SongList{};
}

// One replay tick of the current Song at write_pos 0.
inline void run_tick() {
  player.write_pos = 0;
  if (song_list.current->is_xm) {
    xm_tick(song_list.current);
  } else {
    mod_tick(song_list.current);
  }
}

// Plays `count` rows and returns them as order * 1000 + row, each with the
// number of ticks it lasted.
struct PlayedRow {
  int32_t position;
  int32_t ticks;
  bool operator==(const PlayedRow&) const = default;
};

inline void PrintTo(const PlayedRow& r, std::ostream* os) { *os << r.position << "x" << r.ticks; }

inline std::vector<PlayedRow> play_rows(int32_t count) {
  std::vector<PlayedRow> played;
  for (int32_t guard = 0; guard < 10000; ++guard) {
    player.row_started = 0;
    run_tick();
    if (player.row_started) {
      if (static_cast<int32_t>(played.size()) == count) {
        break;
      }
      played.push_back({player.started_row.order_pos * 1000 + player.started_row.row, 0});
    }
    played.back().ticks += 1;
  }
  return played;
}

}  // namespace testsong
