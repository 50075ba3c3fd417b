// The Song record (one loaded module, XM or MOD, with all sample data as signed
// 16-bit frames) and the SongList of loaded Songs.
#pragma once
#include <cstddef>
#include <cstdint>

struct FileReader;

struct PatternCell {
  int16_t note;           // XM: -1 no note byte, 0 none, 1..96 notes, 97 key-off; MOD: PeriodTable index or -1
  uint8_t instrument;     // 0 none
  int16_t period;         // MOD only: the 12-bit Amiga period as stored
  uint8_t volume_column;  // XM only
  uint8_t effect;
  uint8_t effect_param;
};

struct Pattern {
  PatternCell* channel_cells[32];  // one column of row_count cells per channel below channel_count
  int32_t row_count;
};

struct EnvelopePoint {
  uint16_t x;  // ticks since the note started
  int16_t y;   // 0..64
};

struct Envelope {
  EnvelopePoint points[12];
  int32_t sustain_point;
  int32_t loop_start;
  int32_t loop_end;
  int32_t type;  // bit 0 on, bit 1 sustain, bit 2 loop
};

struct Sample {
  int32_t length;         // frames
  int32_t finetune;       // XM -128..127, MOD -8..7
  int32_t volume;         // 0..64
  int32_t loop_start;     // frames
  int32_t loop_length;    // frames
  int32_t relative_note;  // XM only
  int32_t loop_type;      // XM only: 0 none, 1 forward, 2 ping-pong
  int32_t panning;        // XM only: 0..255
  int16_t* data;          // length frames; null when length is 0
  int32_t is_16bit;       // XM only, used while loading
};

struct Instrument {
  int32_t sample_count;
  int32_t sample_map[120];
  Envelope volume_envelope;
  Envelope panning_envelope;
  int32_t fadeout;
  Sample* samples;  // sample_count Samples, null when there are none
};

// Instrument and Sample numbers a cell's byte can hold.
constexpr int32_t cell_numbers = 256;

// A loaded Song is finished (finish_song) before it plays, so the replay
// trusts it: every order entry has a Pattern, every Pattern a column for each
// channel, every cell's instrument number an Instrument (or MOD Sample),
// every envelope point number one of the twelve, every loop lies inside its
// sample's data, and a Sample has data exactly when its length is above 0.
struct Song {
  int32_t is_xm;
  int32_t channel_count;  // 1..32
  int32_t order_table[256];
  int32_t pattern_count;
  Pattern* patterns;
  int32_t song_length;
  // 1..instrument_count from the file; slot 0 and the numbers past the count
  // stay empty (no Samples).
  // Deviation: an instrument number above the file's count names an empty
  // Instrument, so a note of it leaves its channel silent, and no number a cell
  // can hold reads past the Instruments. (tests/music/replay_xm_test.cpp: NoteHandling)
  Instrument instruments[cell_numbers];
  int32_t instrument_count;
  // MOD: 1..31 from the file; slot 0 and 32 up stay empty.
  Sample mod_samples[cell_numbers];
  int32_t default_bpm;
  int32_t default_speed;
  // Set by finish_song: the Pattern each order entry plays, the file's own or
  // empty_pattern for an entry naming a pattern the file does not hold.
  const Pattern* order_patterns[256];
  Pattern empty_pattern;  // 64 rows of empty cells; no columns when no entry needs it
  // What the loader assumed of a file cut short (instruments taken as empty,
  // sample frames as silence), one line for `quorvalen-mod info`; empty when
  // the file holds everything it announces.
  char load_note[128];
  // The module's name and the names of its Instruments (XM, 1..128) or Samples
  // (MOD, 1..31), as the file has them, up to the first 0 byte.
  // Decided: the loaders keep them for the player's display; nothing that
  // plays reads them. (tests/tools/mod/player_tmux.sh)
  char title[21];
  char names[129][23];
};

struct SongList {
  Song* songs[32];
  int32_t count;
  int32_t playing_index;
  Song* current;   // the Song playing, songs[playing_index]; null before a load
  int32_t loaded;  // 1 once load_song has filled the list: release_music then frees it
};

extern SongList song_list;

// Reads the module at path into a new Song appended to the SongList and returns
// its index, makes the first Song current and clears `player.song_ended`;
// returns -1, appending nothing, when the file is refused (see song_error()).
// The file is read whole and loaded as load_song_from_memory loads its bytes.
// Only XM files and MODs (music/module_kind.h) are loaded: another tracker's
// module is refused naming its format ("PATH: is an S3M module; ..."), any other
// file as "is not a module".
int32_t load_song(const char* path);
// The same for a module held in memory (size bytes), with the same checks and
// refusals; name stands for the file in the refusal line. The bytes are only
// read during the call.
int32_t load_song_from_memory(const void* bytes, size_t size, const char* name);
// load_song for a file taken as XM, or as MOD, whatever its signature.
int32_t load_xm_song(const char* path);
int32_t load_mod_song(const char* path);
// The one-line reason for the last refused load, naming the file.
const char* song_error();
// Releases a Song and everything it owns.
void free_song(Song* song);
// Makes a Song that a loader (or a test) filled safe to play once, as the
// comment above Song says; the loaders call it. Returns -1 when out of memory.
// Calling it again after changing the Song redoes it.
int32_t finish_song(Song* song);
// Empties the SongList (freeing nothing), clears `player.song_ended` and builds
// the PeriodTable.
void reset_song_list();

// Frees every Song of the SongList, then empties it as reset_song_list does.
void free_song_list();
// 1 when the first 10 bytes of the file at path are "Extended M", else 0
// (also when the file cannot be read).
int32_t is_xm_file(const char* path);
// Fill a zeroed Song from the file's bytes in reader (path naming it in
// refusals). Return 0, or -1 with song_error() set; the Song may then be partly
// filled and is freed by the caller.
int32_t read_xm_file(FileReader* reader, const char* path, Song* song);
int32_t read_mod_file(FileReader* reader, const char* path, Song* song);
// Sets the line song_error() returns: "PATH: " followed by the printf-style fault.
void set_song_error(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Load limits checked before anything is allocated.
const int32_t max_songs = 32;
// Sample positions are single-precision floats, exact for whole frames only up
// to 2^24; longer samples are refused.
const int64_t max_sample_frames = 1 << 24;
// Sample data that the file announces but does not hold plays as silence, up
// to this many frames per Song; a file missing more is refused.
const int64_t max_missing_frames = 1 << 24;
