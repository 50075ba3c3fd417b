// The show's playback: run_show plays current_show (show/show_file.h), its modules,
// music cues and clips, once or over and over, and keeps the ShowCounters of its
// own pacing that tests and benchmarks read.
#pragma once
#include <cstdint>
#include <vector>

#include "audio/virtual_music.h"
#include "platform/memory_platform.h"
#include "show/playback.h"

// One movie load: which file, how long it took, and the passes shown and frames
// skipped while its clip played. The show's totals are in playback_counters.
struct ShowLoad {
  int32_t file;  // index into current_show.files
  int32_t frame_period;  // the period the load ran under (its first, for a clip with several)
  int64_t load_us;
  int32_t passes;
  int32_t skipped;
  PassTimes longest;    // the clip's pass with the longest wall time
  int64_t most_cpu_us;  // the largest CPU time of any of the clip's passes
  int64_t first_cpu_us; // CPU time of the clip's first pass
  int64_t cpu_us;       // CPU time of all the clip's passes
  int32_t over_quarter; // passes whose CPU time was above a quarter of the pass budget
};

struct ShowCounters {
  int32_t load_count;
  std::vector<ShowLoad> loads;  // load_count of them, room for every load of the show
};

extern ShowCounters show_counters;

// Plays current_show from its black opening screen to its last clip. Returns false,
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
// state: the set-up of a show run on the virtual clock by tests and tools. The
// show to play (current_show) stays as it is.
void select_memory_show();
// select_memory_show, then the window, the display and the FrameBuffer opened on
// the in-memory back end: the set-up of tests and benchmarks that draw and flip
// without running the show. False when the window or the display did not open.
bool open_memory_display();

// A show run on the in-memory back ends, as the capture tool, tests and
// benchmarks make it.
struct MemoryShow {
  int64_t start_ticks = 0;               // the virtual clock at the start
  bool virtual_music = false;            // the music threads run on the virtual clock
  PlayedSoundSink sound_sink = nullptr;  // with virtual_music: the sound as the device plays it
  FlipHook flip_hook = nullptr;          // called at every flip
  int64_t end_ticks = 0;                 // out: the virtual clock when run_show returned
};
// Everything the program does around run_show, on the in-memory back ends:
// select_memory_show (no record of the written sound is kept), the hooks, the
// window, display and sound opened, the SongList emptied, the show, everything
// closed and the hooks and virtual music put back. The in-memory back ends stay
// selected. False, with the reason in show_error(), when a device cannot be
// opened or the show fails.
bool run_memory_show(MemoryShow* show);
