// quorvalen-capture: plays the whole show on the in-memory display and sound with
// the virtual clock and virtual-time music, and records every picture and every
// sound it makes into a video file. Owns the table of what it writes
// (capture_formats) and the Capture record of the one recording.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/sound_device.h"
#include "audio/virtual_music.h"
#include "capture.h"
#include "music/song.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/command_line.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/messages.h"
#include "shell/window.h"
#include "show/decode.h"
#include "show/frame_cache.h"
#include "show/movie_format.h"
#include "show/show_file.h"
#include "show/show_script.h"
#include "tools/common/safe_output.h"

// How an output is made.
enum CaptureWriter : int32_t {
  writer_y4m_wav,  // the picture stream written as it is, the sound beside it as a WAV file
  // The pictures and the sound encoded as the show plays by one ffmpeg, which
  // reads the pictures on its standard input and the sound on a second pipe, and
  // writes the output's temporary itself.
  writer_ffmpeg,
};

// One kind of output, chosen by the ending of its name.
struct CaptureFormat {
  const char* ending;
  CaptureWriter writer;
  const char* container;       // ffmpeg's muxer of the output
  const char* video_args[6];   // ffmpeg's encoding of the pictures
  const char* audio_args[4];   // ffmpeg's encoding of the sound
  const char* what;            // its line in the help
};

// What the capture writes. The help and the refusal of any other ending are
// made from this table. H.264 at constant quality 14 in plain 4:2:0 is high
// quality that every player takes. The encoders' layout is fixed, so that the
// bytes are the same on every machine: FFV1's follow its number of slices and
// x264's its number of threads, which ffmpeg would otherwise choose by the cores
// it finds. 16 slices and 8 threads keep many cores busy and cost little on two.
static const CaptureFormat capture_formats[] = {
    {".y4m", writer_y4m_wav, nullptr, {}, {},
     "YUV4MPEG2 4:2:0 video, with the sound beside it as OUT.wav (needs no ffmpeg)"},
    {".mkv", writer_ffmpeg, "matroska", {"-c:v", "ffv1", "-level", "3", "-slices", "16"},
     {"-c:a", "flac", "-compression_level", "0"}, "Matroska: lossless FFV1 video and FLAC sound, through ffmpeg"},
    {".mp4", writer_ffmpeg, "mp4", {"-c:v", "libx264", "-crf", "14", "-threads", "8"}, {"-c:a", "aac", "-b:a", "320k"},
     "MP4: H.264 video and AAC sound at 320 kb/s, through ffmpeg"},
    {".mov", writer_ffmpeg, "mov", {"-c:v", "libx264", "-crf", "14", "-threads", "8"}, {"-c:a", "aac", "-b:a", "320k"},
     "QuickTime: H.264 video and AAC sound at 320 kb/s, through ffmpeg"},
};
static const int32_t capture_format_count = sizeof capture_formats / sizeof capture_formats[0];

// One recording: what is written where, how far it got, and its progress line.
struct Capture {
  const CaptureFormat* format = nullptr;
  int32_t fps = 60;  // of the picture stream, converted and written by picture_writer.cpp
  // .y4m: video is the stream and sound the WAV beside it. Through ffmpeg: video
  // is the file ffmpeg writes (its temporary; ffmpeg is told its name).
  SafeOutput video;
  SafeOutput sound;
  FILE* stream = nullptr;        // where the picture stream goes: video.file or ffmpeg's standard input
  FILE* sound_stream = nullptr;  // where the sound goes: the WAV (sound.file) or ffmpeg's second pipe
  FfmpegRun encoder;             // ffmpeg encoding the pictures and the sound
  // The first write that failed, as its line; the show stops at its next pass.
  bool write_failed = false;
  std::string failure;
  // The sound: frames written, with the silence before Play counted in.
  int64_t wav_frames = 0;
  // The time of the last picture handed to the picture writer (or of the last
  // mark that the picture on screen stays).
  int64_t queued_ticks = 0;
  // --seconds: the virtual time at which the recording ends (-1: the show's
  // end), and whether the show was stopped there.
  int64_t limit_ticks = -1;
  bool limit_reached = false;
  // Progress, drawn only on a terminal: the show's estimated length, the wall
  // clock at the start and at the last report, and whether its line is open.
  bool show_progress = false;
  int64_t estimated_total_ticks = 0;
  std::chrono::steady_clock::time_point wall_start;
  std::chrono::steady_clock::time_point last_report;
  bool progress_open = false;
};

static Capture capture;

static void reset_capture() { capture = Capture(); }

static const CaptureFormat* format_of(const std::string& name) {
  for (const CaptureFormat& format : capture_formats) {
    size_t n = std::strlen(format.ending);
    if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, format.ending) == 0) return &format;
  }
  return nullptr;
}

static std::string ending_list() {
  std::string list;
  for (int32_t i = 0; i < capture_format_count; i++) {
    list += i == 0 ? "" : i == capture_format_count - 1 ? " or " : ", ";
    list += capture_formats[i].ending;
  }
  return list;
}

static std::string formats_help() {
  std::string text = "OUT's ending chooses what is written:\n";
  for (const CaptureFormat& format : capture_formats) {
    text += std::string("  ") + format.ending + "  " + format.what + "\n";
  }
  return text;
}

// Ends the progress line, if open, so that the next line starts on its own.
static void close_progress() {
  if (capture.progress_open) std::fputc('\n', stderr);
  capture.progress_open = false;
}

static int fail(const std::string& line, const std::string& ffmpeg_said = "") {
  close_progress();
  print_failure(line);
  // ffmpeg's own words, after ours.
  size_t start = 0;
  while (start < ffmpeg_said.size()) {
    size_t end = ffmpeg_said.find('\n', start);
    if (end == std::string::npos) end = ffmpeg_said.size();
    std::string said = ffmpeg_said.substr(start, end - start);
    if (!said.empty() && said.back() == '\r') said.pop_back();
    if (!said.empty()) print_failure("ffmpeg: " + said);
    start = end + 1;
  }
  return 1;
}

static std::string clock_text(int64_t ticks) {
  char text[32];
  int64_t tenths = ticks / (virtual_frequency / 10);
  std::snprintf(text, sizeof text, "%02lld:%02lld.%lld", (long long)(tenths / 600),
                (long long)(tenths / 10 % 60), (long long)(tenths % 10));
  return text;
}

static void report_progress(int64_t now_ticks, bool last) {
  if (!capture.show_progress) return;
  auto wall = std::chrono::steady_clock::now();
  if (!last && wall - capture.last_report < std::chrono::milliseconds(250)) return;
  capture.last_report = wall;
  double seconds = std::chrono::duration<double>(wall - capture.wall_start).count();
  double speed = seconds > 0 ? (double)now_ticks / virtual_frequency / seconds : 0.0;
  int64_t total = now_ticks > capture.estimated_total_ticks || last ? now_ticks : capture.estimated_total_ticks;
  const int32_t bar_width = 30;
  int32_t filled = total > 0 ? (int32_t)(now_ticks * bar_width / total) : bar_width;
  std::string bar(filled, '#');
  bar.append(bar_width - filled, '-');
  const char* clip = "";
  if (show_counters.load_count > 0) {
    clip = current_show.files[size_t(show_counters.loads[show_counters.load_count - 1].file)].path.c_str();
    if (const char* slash = std::strrchr(clip, '/')) clip = slash + 1;
  }
  std::fprintf(stderr, "\r[%s] %s / %s  %-16s %5.1fx realtime%s", bar.c_str(),
               clock_text(now_ticks).c_str(), clock_text(total).c_str(), clip, speed, last ? "\n" : "");
  std::fflush(stderr);
  capture.progress_open = !last;
}

// Records the first failed write; the show ends at its next pass.
static void write_failed(const std::string& line) {
  if (!capture.write_failed) capture.failure = line;
  capture.write_failed = true;
  show_window.quit_requested = true;
}

// The line for a failed write into the picture stream.
static std::string stream_failure(int error_number) {
  if (capture.format->writer == writer_ffmpeg) return "ffmpeg stopped taking the pictures for " + capture.video.name;
  return write_failure(capture.video, error_number);
}

// The line for a failed write of the sound.
static std::string sound_failure(int error_number) {
  if (capture.format->writer == writer_ffmpeg) return "ffmpeg stopped taking the sound for " + capture.video.name;
  return write_failure(capture.sound, error_number);
}

// Hands a picture (null: the one before stays) to the picture writer from time
// ticks on; a failed write ends the show at its next pass.
static void queue_for_writer(const uint32_t* pixels, int64_t ticks) {
  if (capture.write_failed) return;
  // The sound up to now goes out first: ffmpeg takes the two streams side by
  // side in time, so no picture may reach it before the sound of its time.
  if (std::fflush(capture.sound_stream) != 0) {
    write_failed(sound_failure(errno));
    return;
  }
  capture.queued_ticks = ticks;
  if (!queue_picture(pixels, ticks)) write_failed(stream_failure(picture_write_error()));
}

// Sound runs between pictures (music between two flips, silence after the show)
// longer than this are followed by a mark that the picture on screen stays, so
// that the pictures written keep up with the sound.
static const int64_t mark_ticks = virtual_frequency / 20;

// After sound was written: marks that the picture on screen stays up to the
// sound's time, when the last picture handed over is mark_ticks older. The play
// cursor never runs ahead of the virtual clock, so every flip before that time
// has already been handed over.
static void mark_sound_time() {
  int64_t sound_ticks = capture.wav_frames * virtual_frequency / output_rate;
  if (sound_ticks - capture.queued_ticks >= mark_ticks) queue_for_writer(nullptr, sound_ticks);
}

// The frames of the sound, as the WAV file's data or, through ffmpeg, as raw
// 16-bit stereo, the same bytes.
static void write_sound(const int16_t* samples, int64_t frames) {
  if (capture.write_failed) return;
  if (!write_wav_frames(capture.sound_stream, samples, frames)) write_failed(sound_failure(errno));
  capture.wav_frames += frames;
}

// Silence from the sound written so far up to sound frame `until` (or the
// --seconds limit, when sooner).
static void write_silence_until(int64_t until) {
  static const int16_t zeros[2 * 1024] = {};
  if (capture.limit_ticks >= 0 && until > capture.limit_ticks * output_rate / virtual_frequency) {
    until = capture.limit_ticks * output_rate / virtual_frequency;
  }
  while (capture.wav_frames < until && !capture.write_failed) {
    int64_t run = until - capture.wav_frames < 1024 ? until - capture.wav_frames : 1024;
    write_sound(zeros, run);
    mark_sound_time();
  }
}

// The sound file starts with the show, the music at its Play: the sound before
// Play and after the music has stopped is silence.
static void on_sound(const int16_t* samples, int32_t frames) {
  // The frame at which these samples start (those played before are counted).
  write_silence_until(virtual_play_ticks() * output_rate / virtual_frequency + virtual_frames_played());
  if (capture.limit_ticks >= 0) {
    int64_t room = capture.limit_ticks * output_rate / virtual_frequency - capture.wav_frames;
    if (room <= 0) return;
    if (frames > room) frames = static_cast<int32_t>(room);
  }
  write_sound(samples, frames);
  mark_sound_time();
}

// A picture of another size leaves the last one on screen. A write error ends the
// show at its next pass.
static void on_flip(const uint32_t* pixels, int32_t width, int32_t height, int64_t ticks, int32_t) {
  if (capture.limit_ticks >= 0 && ticks >= capture.limit_ticks) {
    // The rest of the show is not recorded: it ends after this pass, and the
    // frames up to the limit show the picture before this one.
    capture.limit_reached = true;
    show_window.quit_requested = true;
    return;
  }
  // The sound up to the picture's time: what the music has played, or silence.
  if (virtual_playback_running()) {
    hand_over_played_sound();
  } else {
    write_silence_until(ticks * output_rate / virtual_frequency);
  }
  bool right_size = width == capture_width && height == capture_height;
  queue_for_writer(right_size ? pixels : nullptr, ticks);
  report_progress(ticks, false);
}

// The show's length on the virtual clock when no frame is late: every pass of
// every step takes its budget. Only the progress bar uses it.
static int64_t estimate_show_ticks() { return show_length_ms(&current_show) * (virtual_frequency / 1000); }

// Gives everything back and removes every temporary after a failure; the
// destinations stay as they were.
static int abandon(const std::string& line, const std::string& ffmpeg_said = "") {
  if (capture.encoder.pid > 0) stop_ffmpeg(&capture.encoder, nullptr);
  abandon_output(&capture.video);
  abandon_output(&capture.sound);
  capture.stream = nullptr;
  capture.sound_stream = nullptr;
  return fail(line, ffmpeg_said);
}

// The files the show reads, its show file too: no output may be one of them.
static std::vector<std::string> show_inputs() {
  std::vector<std::string> inputs = {current_show.path};
  for (const ShowDataFile& file : current_show.files) inputs.push_back(file.path);
  return inputs;
}

// Checks the destinations and opens their temporaries, before any work; false
// with the line in *error.
static bool open_outputs(const std::string& out, std::string* error) {
  std::vector<std::string> inputs = show_inputs();
  if (!open_output(&capture.video, out, inputs, error)) return false;
  if (capture.format->writer == writer_ffmpeg) return true;
  std::string wav = out.substr(0, out.size() - std::strlen(capture.format->ending)) + ".wav";
  return open_output(&capture.sound, wav, inputs, error);
}

// Starts the picture stream and the sound: into the .y4m file and its WAV, or
// into one run of ffmpeg, which encodes both as the show plays, into the
// output's temporary.
static bool start_streams(const std::string& ffmpeg, std::string* error) {
  if (capture.format->writer == writer_y4m_wav) {
    capture.stream = capture.video.file;
    capture.sound_stream = capture.sound.file;
    if (begin_wav(capture.sound_stream, 0)) return true;
    *error = write_failure(capture.sound, errno);
    return false;
  }
  // With two inputs ffmpeg reads each on a thread of its own, beside its
  // encoding, and takes them side by side in time. The raw sound needs no
  // probing (-probesize 32): ffmpeg would otherwise wait for seconds of it
  // before its first picture, which the show cannot make without going on.
  // The streams' timestamps (frames, samples) do not depend on when the bytes
  // come, so neither do the output's bytes.
  const char* const* v = capture.format->video_args;
  const char* const* a = capture.format->audio_args;
  const char* args[] = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "yuv4mpegpipe", "-i", "-",
                        "-f", "s16le", "-ar", "44100", "-ac", "2", "-probesize", "32", "-i", "pipe:3", "-map", "0:v", "-map", "1:a",
                        v[0], v[1], v[2], v[3], v[4], v[5], a[0], a[1], a[2], a[3],
                        "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
                        "-f", capture.format->container, capture.video.temp.c_str(), nullptr};
  if (!start_ffmpeg(ffmpeg, args, ffmpeg_two_input_pipes, &capture.encoder)) {
    *error = file_failure(ffmpeg, "cannot be started", errno);
    return false;
  }
  capture.stream = capture.encoder.input;
  capture.sound_stream = capture.encoder.second_input;
  return true;
}

// Runs the show on the in-memory back ends into the open outputs; false with
// the reason in *error.
static bool capture_show(std::string* error) {
  // No pass is ever late on the virtual clock: the passes decode beside the
  // decoder thread rather than wait for it.
  set_shared_decoding(true);
  // One run, where only its time counts: the pictures a clip frees serve the next.
  keep_pictures_between_clips(true);
  if (!start_picture_writer(capture.stream, capture.fps, virtual_frequency)) {
    *error = "cannot set up the picture writer (no memory, or no thread)";
    return false;
  }
  MemoryShow show;
  show.virtual_music = true;
  show.sound_sink = on_sound;
  show.flip_hook = on_flip;
  capture.wall_start = capture.last_report = std::chrono::steady_clock::now();
  bool ok = run_memory_show(&show);
  // A show stopped at --seconds ends early on purpose; one stopped by a failed
  // write ends with that write's line.
  if (!ok && capture.limit_reached && !capture.write_failed) ok = true;
  if (!ok) *error = capture.write_failed ? capture.failure : std::string(show_error());
  int64_t end = capture.limit_reached ? capture.limit_ticks : show.end_ticks;
  // Sound up to the end of the show (the music stopped just before it), with
  // the pictures keeping up, then the frames up to the end with the last picture.
  if (ok) {
    write_silence_until(end * output_rate / virtual_frequency);
    if (std::fflush(capture.sound_stream) != 0) write_failed(sound_failure(errno));
  }
  if (!finish_picture_writer(ok ? end : -1) && !capture.write_failed) {
    capture.write_failed = true;
    capture.failure = stream_failure(picture_write_error());
  }
  if (!ok) return false;
  if (capture.write_failed) {
    *error = capture.failure;
    return false;
  }
  report_progress(end, true);
  return true;
}

// Completes the .y4m and its WAV: both written to the disk before either
// takes its place.
static int finish_y4m_wav() {
  std::string error;
  capture.stream = nullptr;
  capture.sound_stream = nullptr;
  if (!finish_wav(capture.sound.file, capture.wav_frames)) return abandon(write_failure(capture.sound, errno));
  if (!flush_output(&capture.video, &error) || !flush_output(&capture.sound, &error)) return abandon(error);
  if (!commit_output(&capture.video, &error) || !commit_output(&capture.sound, &error)) return abandon(error);
  return 0;
}

// Ends the encoding: once ffmpeg has written the whole output's temporary and
// ended well, the temporary takes the output's place.
static int finish_through_ffmpeg() {
  std::string error, said;
  capture.stream = nullptr;
  capture.sound_stream = nullptr;
  if (!finish_ffmpeg(&capture.encoder, &said)) {
    return abandon("ffmpeg could not encode the pictures and the sound into " + capture.video.name, said);
  }
  if (!commit_output(&capture.video, &error)) return abandon(error);
  return 0;
}

int main(int argc, char** argv) {
  reset_capture();
  CLI::App app("Plays a show off-screen, on a virtual clock (no frame is ever late), and records\n"
               "every picture and every sound it makes. SHOW is a show file (quorvalen.show(5));\n"
               "without it the built-in show is captured, found as the show finds it.");
  setup_command_line(app, "quorvalen-capture");
  app.footer(formats_help() +
             "\n"
             "The built-in show's file, quorvalen.show, is read from the folder given with --data,\n"
             "else from the first of: $QUORVALEN_DATA, data/ in the current folder, " +
             std::string(installed_data_from_bin) +
             "\nfrom the program's folder (where it is installed), ../data from it (the build tree).\n"
             "\n"
             "Options may come before or after the files. Failures print one line on stderr, exit\n"
             "with status 1 and leave what was there before; usage errors exit with 2. The\n"
             "progress bar is drawn only when stderr is a terminal.");
  // SHOW comes first when given; a single file is OUT (sorted out once both are read).
  std::string show, out, data;
  app.add_option("SHOW", show, "The show file to capture (default: the built-in show)");
  app.add_option("OUT", out, "The video file to write (always given: one file alone is OUT)");
  app.add_option("--data", data, "Capture the built-in show from the folder DIR")->type_name("DIR");
  app.add_option("--fps", capture.fps, "Frames per second of the video")
      ->type_name("N")
      ->check(whole_number_from(1, 120));
  long seconds = 0;
  app.add_option("--seconds", seconds, "Record only the show's first S seconds")
      ->type_name("S")
      ->default_str("")
      ->check(whole_number_from(1, 24 * 3600));
  app.callback([&]() {
    if (out.empty()) {
      if (show.empty()) throw CLI::RequiredError("OUT");
      std::swap(show, out);
    }
    if (format_of(out) == nullptr)
      throw CLI::ValidationError("OUT", "'" + escape_controls(out) + "' ends in none of " + ending_list() +
                                            ", the endings the capture writes");
    if (!show.empty() && !data.empty())
      throw CLI::ValidationError("--data", "names the built-in show's folder; it does not go with SHOW");
  });
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  capture.format = format_of(out);
  if (seconds > 0) capture.limit_ticks = (int64_t)seconds * virtual_frequency;
  capture.show_progress = isatty(STDERR_FILENO) == 1;

  // The show, read and checked before any work.
  std::string show_path = show, show_error_line;
  if (show_path.empty() && !find_builtin_show(data, &show_path, &show_error_line)) return fail(show_error_line);
  if (!load_show(show_path.c_str(), &show_error_line)) return fail(show_error_line);

  std::string ffmpeg;
  if (capture.format->writer == writer_ffmpeg) {
    ffmpeg = find_ffmpeg();
    if (ffmpeg.empty()) return fail("ffmpeg is not installed; it is needed for '" + out + "' (.y4m needs none)");
  }
  catch_interruptions();
  // A dead ffmpeg shows up as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::string error;
  if (!open_outputs(out, &error)) return abandon(error);
  capture.estimated_total_ticks = estimate_show_ticks();
  if (capture.limit_ticks >= 0 && capture.limit_ticks < capture.estimated_total_ticks) {
    capture.estimated_total_ticks = capture.limit_ticks;
  }
  if (!start_streams(ffmpeg, &error)) return abandon(error);
  if (!write_y4m_header(capture.stream, capture.fps)) return abandon(stream_failure(errno));
  if (!capture_show(&error)) {
    // What ffmpeg said, when it stopped taking the pictures or the sound.
    std::string said;
    if (capture.encoder.pid > 0) stop_ffmpeg(&capture.encoder, &said);
    return abandon(error, said);
  }
  if (capture.format->writer == writer_y4m_wav) return finish_y4m_wav();
  return finish_through_ffmpeg();
}
