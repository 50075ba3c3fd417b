// ffmpeg as a helper process of the tools: found on PATH, fed through a pipe or
// read from one, its standard error kept in memory to be reported after the
// tool's own line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

// The full path of ffmpeg found on PATH, or empty when there is none.
std::string find_ffmpeg();

// One run of ffmpeg as a helper process.
struct FfmpegRun {
  int pid = -1;
  FILE* input = nullptr;   // the pipe into its standard input, when it has one
  FILE* second_input = nullptr;  // the pipe into its descriptor 3 ("pipe:3"), when it has one
  FILE* output = nullptr;  // the pipe from its standard output, when it has one
  int said = -1;           // the file in memory that holds its standard error
};
// Which of ffmpeg's standard streams come to the tool through a pipe.
enum FfmpegPipe : int32_t { ffmpeg_no_pipe, ffmpeg_input_pipe, ffmpeg_output_pipe, ffmpeg_two_input_pipes };
// Starts ffmpeg with the arguments (null-terminated, argv[0] included), its
// standard input on a pipe (run->input) for ffmpeg_input_pipe, and besides on
// its descriptor 3 on a second pipe (run->second_input, which ffmpeg reads as
// "pipe:3") for ffmpeg_two_input_pipes; its standard output on a pipe
// (run->output) for ffmpeg_output_pipe and thrown away otherwise; its standard
// error kept. Every input pipe holds a megabyte where the system allows it.
// False (errno set) when it cannot start.
bool start_ffmpeg(const std::string& program, const char* const* args, int32_t pipes, FfmpegRun* run);
// Closes the pipes (when open) and waits for ffmpeg; true when it ended with 0.
// *said (when not null) gets what it wrote on its standard error.
bool finish_ffmpeg(FfmpegRun* run, std::string* said);
// Kills ffmpeg (when running) and waits for it; *said (when not null) gets
// what it wrote on its standard error until then.
void stop_ffmpeg(FfmpegRun* run, std::string* said);
