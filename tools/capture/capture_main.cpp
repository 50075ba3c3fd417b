// quorvalen-capture: plays the whole show on the in-memory display and sound with
// the virtual clock and virtual-time music, and records every picture and every
// sound it makes into a video file.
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
#include "shell/window.h"
#include "show/decode.h"
#include "show/frame_cache.h"
#include "show/show_file.h"
#include "show/show_script.h"
#include "show/movie_format.h"

// The outputs: the picture stream (a file or ffmpeg's pipe) and the sound file.
static FILE* video_out = nullptr;
static FILE* wav_out = nullptr;
static int ffmpeg_pid = -1;
static std::vector<std::string> made_files;  // removed again on failure
static bool write_failed = false;

// The frame rate of the picture stream, which a thread of its own converts and
// writes (picture_writer.cpp).
static int32_t fps = 60;

// The sound: frames written, with the silence before Play counted in.
static int64_t wav_frames = 0;
static bool sound_started = false;

// --seconds: the virtual time at which the recording ends (-1: the show's end),
// and whether the show was stopped there.
static int64_t limit_ticks = -1;
static bool limit_reached = false;

// Progress: the show's estimated length, and the wall clock at the start.
static int64_t estimated_total_ticks = 0;
static std::chrono::steady_clock::time_point wall_start;
static std::chrono::steady_clock::time_point last_report;

// True while the progress bar's line is open on stderr.
static bool progress_open = false;

static int fail(const std::string& line) {
  if (progress_open) std::fputc('\n', stderr);
  progress_open = false;
  std::fprintf(stderr, "quorvalen-capture: %s\n", line.c_str());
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
  auto wall = std::chrono::steady_clock::now();
  if (!last && wall - last_report < std::chrono::milliseconds(250)) return;
  last_report = wall;
  double seconds = std::chrono::duration<double>(wall - wall_start).count();
  double speed = seconds > 0 ? (double)now_ticks / virtual_frequency / seconds : 0.0;
  int64_t total = now_ticks > estimated_total_ticks || last ? now_ticks : estimated_total_ticks;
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
  progress_open = !last;
}

// A picture of another size leaves the last one on screen. A write error ends the
// show at its next pass.
static void on_flip(const uint32_t* pixels, int32_t width, int32_t height, int64_t ticks, int32_t) {
  if (limit_ticks >= 0 && ticks >= limit_ticks) {
    // The rest of the show is not recorded: it ends after this pass, and the
    // frames up to the limit show the picture before this one.
    limit_reached = true;
    show_window.quit_requested = true;
    return;
  }
  bool right_size = width == capture_width && height == capture_height;
  if (!write_failed && !queue_picture(right_size ? pixels : nullptr, ticks)) {
    write_failed = true;
    show_window.quit_requested = true;
  }
  report_progress(ticks, false);
}

static void write_silence(int64_t frames) {
  static const int16_t zeros[2 * 1024] = {};
  while (frames > 0 && !write_failed) {
    int64_t run = frames < 1024 ? frames : 1024;
    if (!write_wav_frames(wav_out, zeros, run)) write_failed = true;
    wav_frames += run;
    frames -= run;
  }
}

static void on_sound(const int16_t* samples, int32_t frames) {
  if (!sound_started) {
    // The sound file starts with the show, the music at its Play.
    sound_started = true;
    write_silence(virtual_play_ticks() * output_rate / virtual_frequency);
  }
  if (write_failed) return;
  if (limit_ticks >= 0) {
    int64_t room = limit_ticks * output_rate / virtual_frequency - wav_frames;
    if (room <= 0) return;
    if (frames > room) frames = static_cast<int32_t>(room);
  }
  if (!write_wav_frames(wav_out, samples, frames)) {
    write_failed = true;
    show_window.quit_requested = true;
  }
  wav_frames += frames;
}

// The show's length on the virtual clock when no frame is late: every pass of
// every step takes its budget. Only the progress bar uses it.
static int64_t estimate_show_ticks() { return show_length_ms(&current_show) * (virtual_frequency / 1000); }

static bool ends_with(const std::string& s, const char* tail) {
  size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

static FILE* create_file(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) made_files.push_back(path);
  return f;
}

static void remove_made_files() {
  for (const std::string& path : made_files) std::remove(path.c_str());
  made_files.clear();
}

// Gives everything back and removes what was made after a failure.
static int abandon(const std::string& line) {
  if (ffmpeg_pid > 0) finish_ffmpeg(video_out, ffmpeg_pid);
  else if (video_out) std::fclose(video_out);
  if (wav_out) std::fclose(wav_out);
  video_out = wav_out = nullptr;
  ffmpeg_pid = -1;
  remove_made_files();
  return fail(line);
}

// Runs the show on the in-memory back ends into the open outputs; false with
// the reason in *error.
static bool capture_show(std::string* error) {
  // No pass is ever late on the virtual clock: the passes decode beside the
  // decoder thread rather than wait for it.
  set_shared_decoding(true);
  // One run, where only its time counts: the pictures a clip frees serve the next.
  keep_pictures_between_clips(true);
  if (!start_picture_writer(video_out, fps, virtual_frequency)) {
    *error = "cannot set up the picture writer (no memory, or no thread)";
    return false;
  }
  MemoryShow show;
  show.virtual_music = true;
  show.sound_sink = on_sound;
  show.flip_hook = on_flip;
  wall_start = last_report = std::chrono::steady_clock::now();
  bool ok = run_memory_show(&show);
  // A show stopped at --seconds ends early on purpose.
  if (!ok && limit_reached && !write_failed) ok = true;
  if (!ok) *error = show_error();
  int64_t end = limit_reached ? limit_ticks : show.end_ticks;
  // The frames up to the end of the show, with its last picture.
  if (!finish_picture_writer(ok ? end : -1)) write_failed = true;
  if (!ok) return false;
  // Sound up to the end of the show; the music stopped just before it.
  if (!sound_started) on_sound(nullptr, 0);
  write_silence(end * output_rate / virtual_frequency - wav_frames);
  if (write_failed) {
    *error = "cannot write the output (disk full?)";
    return false;
  }
  report_progress(end, true);
  return true;
}

int main(int argc, char** argv) {
  CLI::App app("Plays the show from data/ in the current folder off-screen, on a virtual clock\n"
               "(no frame is ever late), and records every picture and every sound it makes.");
  setup_command_line(app, "quorvalen-capture");
  app.footer(
      "OUT.y4m writes YUV4MPEG2 4:2:0 640x480 video with the sound beside it as OUT.wav;\n"
      "OUT.mp4 and OUT.mov are H.264 + AAC and any other ending (.mkv) lossless FFV1 +\n"
      "FLAC, made through ffmpeg.\n"
      "\n"
      "Options may come before or after OUT. Failures print one line on stderr, exit with\n"
      "status 1 and leave no partial output; usage errors exit with 2.");
  std::string out;
  app.add_option("OUT", out, "The video file to write")->required();
  app.add_option("--fps", fps, "Frames per second of the video")->type_name("N")->check(whole_number_from(1, 120));
  long seconds = 0;
  app.add_option("--seconds", seconds, "Record only the show's first S seconds")
      ->type_name("S")
      ->default_str("")
      ->check(whole_number_from(1, 24 * 3600));
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  if (seconds > 0) limit_ticks = (int64_t)seconds * virtual_frequency;
  // A dead ffmpeg shows up as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  bool y4m = ends_with(out, ".y4m");
  std::string wav_path = y4m ? out.substr(0, out.size() - 4) + ".wav" : out + ".sound.wav";
  std::string video_temp = out + ".video.mkv";
  std::string ffmpeg;
  if (!y4m) {
    ffmpeg = find_ffmpeg();
    if (ffmpeg.empty()) return fail("ffmpeg is not installed; it is needed for '" + out + "' (.y4m needs none)");
  }
  std::string show_error_line;
  if (!load_show((std::string("data/") + builtin_show_name).c_str(), &show_error_line)) return fail(show_error_line);
  estimated_total_ticks = estimate_show_ticks();
  if (limit_ticks >= 0 && limit_ticks < estimated_total_ticks) estimated_total_ticks = limit_ticks;

  wav_out = create_file(wav_path);
  if (!wav_out || !begin_wav(wav_out, 0)) return abandon("cannot write " + wav_path + ": " + std::strerror(errno));
  bool mp4 = ends_with(out, ".mp4") || ends_with(out, ".mov");
  if (y4m) {
    video_out = create_file(out);
    if (!video_out) return abandon("cannot write " + out + ": " + std::strerror(errno));
  } else {
    // Pictures first into a video-only file, lossless FFV1 for .mkv and other
    // endings, high-quality H.264 (constant quality 14, plain 4:2:0 that every
    // player takes) for .mp4 and .mov; the sound is joined to it once complete.
    const char* codec_args[] = {"-c:v", "ffv1", "-level", "3"};
    const char* h264_args[] = {"-c:v", "libx264", "-crf", "14"};
    const char** c = mp4 ? h264_args : codec_args;
    const char* args[] = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "yuv4mpegpipe", "-i", "-",
                          c[0], c[1], c[2], c[3], "-fflags", "+bitexact", "-flags:v", "+bitexact",
                          video_temp.c_str(), nullptr};
    made_files.push_back(video_temp);
    if (!start_ffmpeg(ffmpeg, args, &video_out, &ffmpeg_pid)) return abandon("cannot start " + ffmpeg);
  }
  if (!write_y4m_header(video_out, fps)) return abandon("cannot write the video stream");

  std::string error;
  if (!capture_show(&error)) return abandon(error);
  bool closed = true;
  if (ffmpeg_pid > 0) {
    closed = finish_ffmpeg(video_out, ffmpeg_pid);
    ffmpeg_pid = -1;
  } else {
    closed = std::fclose(video_out) == 0;
  }
  video_out = nullptr;
  if (!closed) return abandon(y4m ? "cannot write " + out : "ffmpeg could not encode the video");
  bool wav_ok = finish_wav(wav_out, wav_frames);
  wav_ok = std::fclose(wav_out) == 0 && wav_ok;
  wav_out = nullptr;
  if (!wav_ok) return abandon("cannot write " + wav_path);
  if (!y4m) {
    // Joins the pictures (copied as they are) and the sound into OUT.
    const char* audio_codec = mp4 ? "aac" : "flac";
    const char* audio_rate = mp4 ? "320k" : "0";
    const char* args[] = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", video_temp.c_str(), "-i",
                          wav_path.c_str(), "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", audio_codec,
                          mp4 ? "-b:a" : "-compression_level", audio_rate, "-fflags", "+bitexact",
                          "-flags:a", "+bitexact", out.c_str(), nullptr};
    FILE* none = nullptr;
    int pid = -1;
    made_files.push_back(out);
    if (!start_ffmpeg(ffmpeg, args, &none, &pid) || !finish_ffmpeg(none, pid)) {
      return abandon("ffmpeg could not join the pictures and the sound into " + out);
    }
    std::remove(video_temp.c_str());
    std::remove(wav_path.c_str());
  }
  return 0;
}
