// quorvalen-mod: command-line tool over the music engine. Each subcommand is
// one function in its own file; main.cpp declares the command line they share.
#pragma once
#include <string>

// What the command line asked for; each subcommand reads the fields it owns.
struct ModRequest {
  std::string file;       // the module
  std::string out;        // render: the WAV file, "-" for standard output
  double seconds = -1.0;  // render, play: the length asked for; below 0 for one pass
  bool stats = false;     // play: print the music threads' figures at the end
  bool json = false;      // info: one JSON object instead of "key: value" lines
};

// Loads path as the only Song (the ones loaded before are freed); false, with
// the loader's one line on stderr (print_failure), when it is refused.
bool load_only(const char* path);

// Each returns the exit status: 0 done, 1 after one line on stderr naming the failure.
// info: prints what the module's headers say, one "key: value" a line or one JSON object.
int mod_info(const ModRequest& request);
// render: writes the music as a 44100 Hz 16-bit stereo WAV file.
int mod_render(const ModRequest& request);
// play: plays the module through the sound device.
int mod_play(const ModRequest& request);
