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
  FILE* output = nullptr;  // the pipe from its standard output, when it has one
  int said = -1;           // the file in memory that holds its standard error
};
// Which of ffmpeg's standard streams come to the tool through a pipe.
enum FfmpegPipe : int32_t { ffmpeg_no_pipe, ffmpeg_input_pipe, ffmpeg_output_pipe };
// Starts ffmpeg with the arguments (null-terminated, argv[0] included), its
// standard input on a pipe (run->input) for ffmpeg_input_pipe, its standard
// output on one (run->output) for ffmpeg_output_pipe and thrown away otherwise,
// and its standard error kept; false (errno set) when it cannot start.
bool start_ffmpeg(const std::string& program, const char* const* args, int32_t pipes, FfmpegRun* run);
// Closes the pipes (when open) and waits for ffmpeg; true when it ended with 0.
// *said (when not null) gets what it wrote on its standard error.
bool finish_ffmpeg(FfmpegRun* run, std::string* said);
// Kills ffmpeg (when running) and waits for it; *said (when not null) gets
// what it wrote on its standard error until then.
void stop_ffmpeg(FfmpegRun* run, std::string* said);
