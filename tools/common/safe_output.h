// Outputs written safely, for every tool: each goes into a temporary file beside
// its destination and is flushed to the disk and renamed over the destination
// only when complete, so a failure, a full disk or an interruption leaves the
// destination as it was. Owns the record of the temporaries and helper processes
// in progress, which SIGINT, SIGTERM and SIGHUP remove and kill before the tool ends.
#pragma once
#include <spawn.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One output in progress.
struct SafeOutput {
  std::string name;      // the destination as given, for messages; "-" is standard output
  std::string target;    // the file it becomes (a symbolic link's target); empty for "-"
  std::string temp;      // the temporary beside target while open; empty for "-"
  FILE* file = nullptr;  // the temporary (or stdout for "-"); null when not open
  int32_t slot = -1;     // its entry among the temporaries an interruption removes
};

// Checks name as a destination and opens a temporary beside it (its name keeps
// name's ending, for programs that choose a format by it). Refused, with
// "NAME: reason" in *error and nothing made or touched: a destination that
// exists but is not a regular file (a folder, a device, a FIFO) unless name is
// "-"; a destination, or for "-" the file standard output goes to, that is the
// same file (device and inode) as one of inputs; a folder where no file can be
// made (the system's reason). A symbolic link is followed: its target is what
// gets replaced. The temporary gets the mode and owner of the file it replaces,
// or 0666 less the umask.
bool open_output(SafeOutput* out, const std::string& name, const std::vector<std::string>& inputs,
                 std::string* error);

// Opens a scratch file for an intermediate result in the folder of beside, its
// name ending in ".ending"; it is removed by abandon_output or an interruption
// and never committed.
bool open_scratch(SafeOutput* out, const std::string& beside, const char* ending, std::string* error);

// Flushes the temporary and writes it to the disk, leaving it open and in its
// place: for several outputs that must all be complete before any is renamed.
// False with "NAME: cannot be written: REASON" in *error; the caller abandons it.
bool flush_output(SafeOutput* out, std::string* error);

// Flushes the temporary, writes it to the disk and renames it over the
// destination (for "-" flushes standard output); the output is then closed. On
// failure removes the temporary, leaves the destination as it was and puts
// "NAME: cannot be written: REASON" in *error.
bool commit_output(SafeOutput* out, std::string* error);

// Closes and removes the temporary; the destination stays as it was. Does
// nothing for an output that is not open, and leaves standard output open.
void abandon_output(SafeOutput* out);

// "NAME: cannot be written: REASON" for a write to out that failed with
// error_number.
std::string write_failure(const SafeOutput& out, int error_number);

// Makes SIGINT, SIGTERM and SIGHUP end the tool cleanly from any thread: the
// helper processes are killed, every open output's temporary removed, one line
// "program: stopped by SIGINT; NAME was not written" printed on stderr, and the
// tool ends by the same signal (a shell sees status 128 + the signal's number).
// A signal ignored when the tool started (nohup) stays ignored. Call once,
// before the first output is opened.
void catch_interruptions();

// Starts program with args (argv[0] first, null at the end) and the file
// actions (may be null), in a process group of its own, so a Ctrl-C at the
// terminal reaches only the tool, which stops it; it starts with no signal
// blocked. An interruption kills it before the temporaries go. False, with
// errno set, when it cannot be started.
bool spawn_helper(const char* program, const char* const* args, const posix_spawn_file_actions_t* actions,
                  int* pid);
// Waits for a helper started by spawn_helper to end; returns its wait status
// (as waitpid gives it), or -1 when it cannot be waited for.
int wait_helper(int pid);
