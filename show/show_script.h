// The show: the fixed sequence of music cues and movie clips, played once, and
// the counters of its own pacing that tests and benchmarks read.
#pragma once
#include <cstdint>

#include "audio/virtual_music.h"
#include "platform/memory_platform.h"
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

enum ShowFileIndex : int32_t {
  file_music, file_bird4, file_bird1, file_bird2, file_chat1, file_chat3,
  file_orties, file_suicide2, file_suicide, file_bird3
};

// How a step comes by its clip.
enum ClipSource : int32_t {
  clip_kept,  // plays on over the clip of the step before
  clip_wait,  // loads the file afresh once it has its expected size
  clip_now,   // loads the file afresh as it is
};
// What a step tells the music before its loop.
enum ShowCue : int32_t { cue_none, cue_fade_out };

// One step of the show: the clip (loaded afresh or kept), the frame period, then
// one playback loop over the clip. The music starts before the first step.
struct ShowStep {
  int32_t file;          // index into show_data_files
  int32_t source;        // a ClipSource
  int32_t frame_period;  // set before the load, so the load is charged under it
  int32_t cue;           // a ShowCue
  int32_t loop;          // a LoopKind
  int32_t argument;      // the loop's argument (LoopWalk)
  bool transposed;
};

static const int32_t show_step_count = 33;
// The show's order: where to change which clips play, how, and when the music fades.
extern const ShowStep show_steps[show_step_count];
// The loop step plays.
Loop show_step_loop(int32_t step);
// The passes step makes over a clip of frame_count frames when no frame is late.
int32_t show_step_passes(int32_t step, int32_t frame_count);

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
  int64_t first_cpu_us; // CPU time of the clip's first pass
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
