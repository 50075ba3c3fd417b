// quorvalen-mod: command-line tool over the music engine. Each subcommand is
// one function in its own file; main.cpp declares the command line they share,
// levels.cpp the levels and volume that info, render and play share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

// What the command line asked for; each subcommand reads the fields it owns.
struct ModRequest {
  std::string file;                // info, render: the module
  std::vector<std::string> files;  // play: the modules, in the order given
  std::string out;                 // render: the WAV or FLAC file, "-" for WAV on standard output
  double seconds = -1.0;           // render, play: the length asked for; below 0 for one pass
  double volume = 1.0;             // render, play: the master volume, 0..1
  bool stats = false;              // play: print the music threads' figures at the end
  bool loop = false;               // play: start the list again after its last file
  bool shuffle = false;            // play: play the list in a random order
  bool json = false;               // info: one JSON object instead of "key: value" lines
};

// Loads path as the only Song (the ones loaded before are freed); false, with
// the loader's one line on stderr (print_failure), when it is refused.
bool load_only(const char* path);

// Each returns the exit status: 0 done, 1 after one line on stderr naming the failure.
// info: prints what the module's headers say and the levels of one pass, one
// "key: value" a line or one JSON object.
int mod_info(const ModRequest& request);
// render: writes the music as a 44100 Hz 16-bit stereo WAV or FLAC file.
int mod_render(const ModRequest& request);
// play: plays the modules through the sound device, with a terminal display
// and keys when standard input and output are a terminal.
int mod_play(const ModRequest& request);

// ---- Levels (levels.cpp) ----
// A check for --volume: a number from 0 to 1, or a level such as -6dB, which it
// turns into the number (10^(dB/20)).
CLI::Validator volume_value();

// What a render made: every value of both channels counted.
struct Levels {
  int64_t values = 0;
  int64_t clipped = 0;  // values at full scale (+-32767), where the mix-down clamps
  int32_t peak = 0;     // the largest magnitude, 0..32767
  double sum_squares = 0.0;
};
// Clipping above this share (percent of the values) is warned of; the safe
// volume keeps it under the second.
const double warn_clipped_percent = 0.1;
const double safe_clipped_percent = 0.01;

void add_levels(Levels* levels, const int16_t* values, int64_t count);
double clipped_percent(const Levels& levels);
// The RMS of all values in dB of full scale; -infinity for silence.
double rms_db(const Levels& levels);
// reset_player, the master volume, prepare_music: the start of every render of
// the current Song.
void start_render(float volume);
// The levels of the first `frames` frames of the current Song at a master volume.
Levels measure_levels(int64_t frames, float volume);
// The largest volume, in hundredths, whose render of `frames` frames clips under
// safe_clipped_percent (each tried is rendered); 1 when full volume does
// (`at_full`: the levels at 1.0).
float safe_volume(int64_t frames, const Levels& at_full);
// One line on stderr when more than warn_clipped_percent of the values clipped
// in a render of `frames` frames at `volume`, with the volume that would not.
void warn_if_clipping(const char* file, const Levels& levels, float volume, int64_t frames);
