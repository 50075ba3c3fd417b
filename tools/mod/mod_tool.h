// quorvalen-mod: command-line tool over the music engine. Each subcommand is
// one function in its own file, listed once in the table in main.cpp.
#pragma once

struct ModCommand {
  const char* name;
  int (*run)(int argc, char** argv);  // argv[0] is the subcommand's name; returns the exit code
  const char* usage;                  // one line: arguments and what it does
};

// info FILE: prints what the module's headers say, one "key: value" a line.
int mod_info(int argc, char** argv);
// render FILE OUT.wav [--seconds S]: writes the music as a 44100 Hz 16-bit stereo WAV.
int mod_render(int argc, char** argv);
// play FILE [--seconds S] [--stats]: plays the module through the sound device.
int mod_play(int argc, char** argv);
