// The show as data: the Show record (`current_show`: the files it reads, its
// modules, its steps with their loops and music cues) read from a TOML show file
// and checked against the files it names before anything opens. A refusal is one
// line, FILE:LINE:COLUMN: what is wrong. The file format is quorvalen.show(5).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "show/loop_step.h"

// The format version a show file declares (format = 1).
const int32_t show_format_version = 1;
// The built-in show's file in the show's data folder.
extern const char* const builtin_show_name;

// Limits of the numbers a show file may give.
// Decided: frame periods from 10 to 10000 ms (the built-in show's are 76 to 280),
// at most a million steps for a first or ping-pong loop and ten thousand steps;
// a fade step above 0 and at most 1. (tests/show/show_file_test.cpp:
// RefusalsNameTheLineTheColumnAndWhatIsWrong)
const int32_t min_frame_period = 10;     // ms per frame
const int32_t max_frame_period = 10000;
const int32_t max_loop_steps = 1000000;  // of first and ping-pong
const int32_t max_show_steps = 10000;

// A file the show reads, module or clip, each once however often it is loaded.
struct ShowDataFile {
  std::string name;      // as the show file writes it
  std::string path;      // the show file's folder joined with name
  int32_t wait_size;     // bytes a load waits for ([sizes]); -1: none
  bool is_module;
  int64_t size;          // bytes when checked
  int32_t frame_count;   // clips: records that lie wholly inside the file (or that
                         // its header declares, while it has not reached wait_size)
  int32_t line, column;  // where the show file first names it
};

// How a step comes by its clip.
enum ClipSource : int32_t {
  clip_kept,  // plays on over the clip of the step before
  clip_wait,  // loads the file afresh once it has its wait size
  clip_now,   // loads the file afresh as it is
};

// A music cue, given before a step's first loop.
enum CueKind : int32_t { cue_fade_out, cue_full_volume, cue_switch };
struct ShowCue {
  int32_t kind;      // a CueKind
  float fade_step;   // cue_fade_out: the volume change per tick (full volume is 1)
  int32_t module;    // cue_switch: index into Show::modules
};

struct ShowLoop {
  Loop loop;
  int32_t frame_period;  // set before the loop's first pass
};

struct ShowStep {
  int32_t file;    // index into Show::files of the clip it plays (for clip_kept, the clip in hand)
  int32_t source;  // a ClipSource
  std::vector<ShowCue> cues;
  std::vector<ShowLoop> loops;
};

struct Show {
  std::string path;                 // the show file
  std::vector<ShowDataFile> files;  // modules and clips
  std::vector<int32_t> modules;     // indices into files, loaded in this order before the first step
  int32_t start_module;             // index into modules: the one that plays first
  bool repeat;                      // a module that ends starts again
  std::vector<ShowStep> steps;
};

// The show run_show plays, owned by show/show_file.cpp.
extern Show current_show;

// Reads and checks the show file at path into *show: the format, every key
// (unknown keys are refused), the files it names (present, each wait size one
// the file can still reach, every module loading), every loop's frames inside
// its clip, frame periods and fade steps in range. False with the one-line
// refusal "PATH:LINE:COLUMN: what is wrong" in *error. Loads and frees the
// modules through the SongList (empty before and after).
bool read_show(const char* path, Show* show, std::string* error);
// read_show without looking at the files: the format, the keys and the numbers
// alone (sizes 0, frame counts 0). For the data generator, which makes the files.
bool parse_show(const char* path, Show* show, std::string* error);
// The built-in show's file: data_folder/quorvalen.show when data_folder is not
// empty (--data), else the first found by the data search (shell/data_search.h).
// False with the line naming every place tried in *error.
bool find_builtin_show(const std::string& data_folder, std::string* path, std::string* error);
// read_show into current_show.
bool load_show(const char* path, std::string* error);
// Empties current_show.
void reset_show();

// The passes loop l of step s makes when no frame is late.
int32_t show_loop_passes(const Show* show, int32_t step, int32_t loop);
// The show's length in milliseconds when no frame is late: every pass takes its
// budget (loads take no time).
int64_t show_length_ms(const Show* show);
