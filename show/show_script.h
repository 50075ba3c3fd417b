// The show: the fixed sequence of music cues and movie clips, played once, and
// the counters of its own pacing that tests and benchmarks read.
#pragma once
#include <cstdint>

#include "show/playback.h"

// One file the show reads, by its name in the data folder, and the size it must
// reach before it is read.
struct DataFile {
  const char* name;
  int32_t expected_size;
};

static const int32_t show_data_file_count = 10;
// The music file first, then the nine movie files.
extern const DataFile show_data_files[show_data_file_count];

// Makes the show read its files from folder; "data" (in the current folder) until
// then. The expected sizes hold wherever the folder is.
void set_show_data_folder(const char* folder);
const char* show_data_folder();
// The path of show_data_files[file] in the data folder, e.g. "data/music.zik".
const char* show_data_path(int32_t file);

static const int32_t max_show_loads = 40;

// One movie load: which file, how long it took, and the passes shown and frames
// skipped while its clip played. The show's totals are in playback_counters.
struct ShowLoad {
  int32_t file;  // index into show_data_files
  int32_t frame_period;  // the period the load ran under (its first, for a clip with several)
  int64_t load_us;
  int32_t passes;
  int32_t skipped;
  PassTimes longest;    // the clip's pass with the longest wall time
  int64_t most_cpu_us;  // the largest CPU time of any of the clip's passes
  int64_t cpu_us;       // CPU time of all the clip's passes
  int32_t over_quarter; // passes whose CPU time was above a quarter of the pass budget
};

struct ShowCounters {
  int32_t load_count;
  ShowLoad loads[max_show_loads];
};

extern ShowCounters show_counters;

// Plays the show from its black opening screen to its last clip. Returns false,
// with the reason in show_error(), when a file is missing, refused or never
// complete, or the music cannot start; the music is stopped and the frame buffer
// freed in every case. Escape ends it early, as a success.
bool run_show();
const char* show_error();
// Plays the show once, or, with again_and_again, over and over until a quit or a
// failure; every run starts from an empty SongList, with the music and each clip
// afresh. With print_stats, each run ends with one line on stderr: its frame
// passes, frames skipped, passes over a quarter of their budget and CPU per pass.
// Returns what the last run_show returned.
bool run_shows(bool again_and_again, bool print_stats);
void reset_show_counters();
// Selects the in-memory back ends and puts the display, window, frame clock,
// movie, audio, virtual music, player and show counters back to their start
// state: the set-up of a show run on the virtual clock by tests and tools.
void select_memory_show();
