// The show: the table of its steps (show_steps, the one place its order is
// written) and run_show that plays them from the black opening screen to the
// last clip, with the pacing counters kept along the way.
#include "show/show_script.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "audio/virtual_music.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/clock.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/decode.h"
#include "show/frame_cache.h"
#include "show/movie.h"
#include "show/playback.h"

// The files the show plays and the size each must reach before it is read; the
// sizes are those of the files in data/ (tests/content checks them).
const DataFile show_data_files[show_data_file_count] = {
    {"music.zik", 288584},
    {"bird4.movie", 962838},
    {"bird1.movie", 981772},
    {"bird2.movie", 720500},
    {"chat1.movie", 654343},
    {"chat3.movie", 654516},
    {"orties.movie", 1407211},
    {"suicide2.movie", 828264},
    {"suicide.movie", 1652305},
    {"bird3.movie", 1309555},
};

// Loops over the clips in the show's order: bird4 forward, back and forward;
// bird1 and bird2 in turn; chat1 and chat3 in turn at 76 (the last four loads of
// chat3 and chat1 not all waiting for their size); orties there and back twice;
// the two suicide clips in parts, the second time dimming while the music fades;
// bird3 last.
const ShowStep show_steps[show_step_count] = {
    // file          source      period cue          loop            argument transposed
    {file_bird4,    clip_wait, 80,  cue_none,     loop_from,      0,  false},
    {file_bird4,    clip_kept, 80,  cue_none,     loop_backward,  0,  false},
    {file_bird4,    clip_kept, 80,  cue_none,     loop_from,      0,  false},
    {file_bird1,    clip_wait, 80,  cue_none,     loop_from,      0,  false},
    {file_bird2,    clip_wait, 80,  cue_none,     loop_from,      0,  true},
    {file_bird1,    clip_wait, 80,  cue_none,     loop_from,      0,  false},
    {file_bird2,    clip_wait, 80,  cue_none,     loop_from,      0,  true},
    {file_bird2,    clip_wait, 80,  cue_none,     loop_from,      0,  true},
    {file_bird2,    clip_wait, 80,  cue_none,     loop_from,      0,  true},
    {file_chat1,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat3,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat1,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat3,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat1,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat3,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat1,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat3,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat1,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat3,    clip_now,  76,  cue_none,     loop_from,      0,  true},
    {file_chat1,    clip_wait, 76,  cue_none,     loop_from,      0,  true},
    {file_chat3,    clip_now,  76,  cue_none,     loop_from,      0,  true},
    {file_chat1,    clip_now,  76,  cue_none,     loop_from,      0,  true},
    {file_orties,   clip_wait, 76,  cue_none,     loop_from,      0,  false},
    {file_orties,   clip_kept, 76,  cue_none,     loop_backward,  0,  false},
    {file_orties,   clip_kept, 76,  cue_none,     loop_from,      0,  false},
    {file_orties,   clip_kept, 76,  cue_none,     loop_backward,  0,  false},
    {file_suicide2, clip_wait, 230, cue_none,     loop_from,      0,  true},
    {file_suicide,  clip_wait, 230, cue_none,     loop_first,     39, true},
    {file_suicide,  clip_kept, 230, cue_none,     loop_from,      86, true},
    {file_suicide,  clip_wait, 280, cue_none,     loop_first,     38, false},
    {file_suicide,  clip_kept, 90,  cue_none,     loop_ping_pong, 0,  false},
    {file_suicide,  clip_kept, 230, cue_fade_out, loop_fade_out,  0,  false},
    {file_bird3,    clip_wait, 150, cue_none,     loop_from,      0,  true},
};

Loop show_step_loop(int32_t step) {
  const ShowStep& s = show_steps[step];
  switch (s.loop) {
    case loop_backward: return backward_loop(s.transposed);
    case loop_first: return first_loop(s.argument, s.transposed);
    case loop_ping_pong: return ping_pong_loop(39, 88, 45, 562, s.transposed);
    case loop_fade_out: return fade_out_loop(85, s.transposed);
  }
  return from_loop(s.argument, s.transposed);
}

int32_t show_step_passes(int32_t step, int32_t frame_count) {
  const LoopWalk walk = {show_step_loop(step), frame_count};
  return walk_passes(&walk);
}

// The folder the files are read from, and their paths in it.
static std::string data_folder = "data";
static std::string data_paths[show_data_file_count];

void set_show_data_folder(const char* folder) {
  // The paths handed out so far stay valid while the folder stays the same.
  if (data_folder == folder) return;
  data_folder = folder;
  for (int32_t i = 0; i < show_data_file_count; i++) data_paths[i] = data_folder + "/" + show_data_files[i].name;
}

const char* show_data_folder() { return data_folder.c_str(); }

const char* show_data_path(int32_t file) {
  std::string& path = data_paths[file];
  if (path.empty()) path = data_folder + "/" + show_data_files[file].name;
  return path.c_str();
}

ShowCounters show_counters;
// The playback counters when the current clip started.
static PlaybackCounters clip_start;
static char error_line[512];

// How long the show waits for the music file to reach its size.
static const int64_t music_wait_ms = 10000;

const char* show_error() { return error_line; }

void reset_show_counters() {
  show_counters = ShowCounters{};
  reset_playback_counters();
  clip_start = playback_counters;
}

// Loads one clip, recording how long it took; false (with the reason kept) when
// the file is missing, unreadable or never reaches its size.
static bool load_clip(int32_t file, bool wait_for_size) {
  if (show_window.quit_requested) return false;
  const DataFile& f = show_data_files[file];
  int64_t start = perf_counter();
  bool loaded = load_movie(show_data_path(file), wait_for_size ? f.expected_size : -1);
  // Only the ticks elapsed are scaled: a counter in nanoseconds times a million
  // overflows once the machine has been up for a few hours.
  int64_t load_us = (perf_counter() - start) * 1000000 / perf_frequency();
  int32_t n = show_counters.load_count;
  if (n < max_show_loads) {
    show_counters.loads[n] = ShowLoad{file, frame_clock.frame_period, load_us, 0, 0, PassTimes{}, 0, 0, 0, 0};
    show_counters.load_count = n + 1;
  }
  if (!loaded) std::snprintf(error_line, sizeof error_line, "%s", movie_error());
  return loaded;
}

// Frees the current clip and books the passes and skips its loops made to its load.
static void close_clip() {
  free_movie();
  int32_t n = show_counters.load_count - 1;
  if (n < 0) return;
  ShowLoad& load = show_counters.loads[n];
  load.passes = playback_counters.passes - clip_start.passes;
  load.skipped = playback_counters.skipped - clip_start.skipped;
  load.longest = playback_counters.longest;
  load.most_cpu_us = playback_counters.most_cpu_us;
  load.first_cpu_us = playback_counters.first_seen ? playback_counters.first_cpu_us : 0;
  load.cpu_us = playback_counters.cpu_us - clip_start.cpu_us;
  load.over_quarter = playback_counters.over_quarter - clip_start.over_quarter;
  clip_start = playback_counters;
  playback_counters.longest = PassTimes{};
  playback_counters.most_cpu_us = 0;
  playback_counters.first_seen = false;
}

// Waits until the music file has its expected size.
// Deviation: the wait polls every 1 ms and gives up after music_wait_ms, where a
// busy wait without end would hang the program on a file that never arrives.
// (tests/show/show_test.cpp: ShowFaults)
static bool wait_for_music_file() {
  const DataFile& f = show_data_files[file_music];
  const char* path = show_data_path(file_music);
  int64_t start = perf_counter();
  int64_t size = file_size(path);
  while (size != f.expected_size) {
    if ((perf_counter() - start) * 1000 / perf_frequency() >= music_wait_ms) {
      std::snprintf(error_line, sizeof error_line, "%s: has %lld bytes, expected %d (waited %lld s)",
                    path, static_cast<long long>(size), static_cast<int>(f.expected_size),
                    static_cast<long long>(music_wait_ms / 1000));
      return false;
    }
    sleep_ms(1);
    size = file_size(path);
  }
  return true;
}

// Tells the decoder thread which loop comes after the one about to play: that of
// step next (none past the last), over the clip of the step before or its own file.
static void announce_step(int32_t next) {
  if (next >= show_step_count) {
    set_next_loop(nullptr);
    return;
  }
  const ShowStep& step = show_steps[next];
  const NextLoop loop = {step.source == clip_kept ? nullptr : show_data_path(step.file), show_step_loop(next)};
  set_next_loop(&loop);
}

// Plays the show's steps after the music has started; false when a load failed
// (error_line says why) or the viewer quit.
static bool play_steps() {
  bool clip_open = false;
  for (int32_t i = 0; i < show_step_count; i++) {
    const ShowStep& step = show_steps[i];
    frame_clock.frame_period = step.frame_period;
    if (step.source != clip_kept) {
      if (clip_open) close_clip();
      clip_open = false;
      if (!load_clip(step.file, step.source == clip_wait)) return false;
      clip_open = true;
    }
    if (step.cue == cue_fade_out) {
      // The music fades out while the picture dims.
      set_fade_step(0.005f);
      set_fade_mode(1);
    }
    announce_step(i + 1);
    const Loop loop = show_step_loop(i);
    if (!show_window.quit_requested) play_loop(&loop);
  }
  if (clip_open) close_clip();
  return true;
}

bool run_show() {
  error_line[0] = 0;
  reset_show_counters();
  hold_decoder_memory();
  alloc_frame_buffer();
  clear_frame();
  present_and_poll(display.frame_buffer);
  flip_display();

  // The first clip's first frame is decoded on the decoder thread while the music
  // is loaded and started.
  announce_step(0);
  if (!show_window.quit_requested) decode_next_loop();
  bool ok = true;
  int32_t index = load_song(show_data_path(file_music));
  if (index < 0) {
    std::snprintf(error_line, sizeof error_line, "%s", song_error());
    ok = false;
  }
  if (ok) {
    set_song_repeat(1);
    set_fade_mode(4);
    start_music();
    request_song(index);
    ok = wait_for_music_file() && play_steps();
    // A load that failed because the viewer quit is no failure.
    if (!ok && show_window.quit_requested && error_line[0] == 0) ok = true;
  }
  // The last clip, the decoder thread, and a next clip's picture whose load never
  // came (a failed load, a quit).
  free_movie();
  drop_next_clip_frame();
  set_next_loop(nullptr);
  // Stops the threads (when they run) and frees every loaded Song.
  stop_music();
  free_frame_buffer();
  return ok;
}

bool run_shows(bool again_and_again, bool print_stats) {
  bool ok = false;
  int32_t run = 0;
  do {
    reset_song_list();
    // run_show starts the counters from zero, so after it they are this run's.
    ok = run_show();
    run++;
    if (print_stats) {
      const PlaybackCounters& c = playback_counters;
      std::fprintf(stderr,
                   "quorvalen: run %d: %d frame passes, %d frames skipped, %d passes over a quarter "
                   "of their budget, %.2f ms of CPU per pass\n",
                   static_cast<int>(run), static_cast<int>(c.passes), static_cast<int>(c.skipped),
                   static_cast<int>(c.over_quarter),
                   c.passes > 0 ? static_cast<double>(c.cpu_us) / c.passes / 1000.0 : 0.0);
    }
  } while (again_and_again && ok && !show_window.quit_requested);
  return ok;
}

void select_memory_show() {
  select_backend(backend_memory);
  reset_memory_platform();
  reset_memory_sound();
  reset_display();
  reset_window();
  reset_frame_clock();
  reset_movie();
  reset_music_threads();
  reset_sound_device();
  reset_player();
  reset_virtual_music();
  reset_show_counters();
  set_show_data_folder("data");
}

bool open_memory_display() {
  select_memory_show();
  if (!open_window() || !open_display()) return false;
  alloc_frame_buffer();
  return true;
}

bool run_memory_show(MemoryShow* show) {
  select_memory_show();
  set_virtual_clock(show->start_ticks);
  // A whole show's record of every span written would only take memory.
  memory_sound.record_writes = false;
  set_virtual_music(show->virtual_music);
  set_played_sound_sink(show->sound_sink);
  set_flip_hook(show->flip_hook);
  bool ok = open_window() && open_display();
  if (!ok) std::snprintf(error_line, sizeof error_line, "cannot open the in-memory display: %s", display_error());
  bool sound = ok && open_sound();
  if (ok && !sound) {
    std::snprintf(error_line, sizeof error_line, "cannot open the in-memory sound device: %s", sound_error());
    ok = false;
  }
  if (ok) {
    reset_song_list();
    ok = run_show();
  }
  show->end_ticks = virtual_clock();
  set_flip_hook(nullptr);
  if (sound) close_sound();
  close_display();
  close_window();
  set_virtual_music(false);
  set_played_sound_sink(nullptr);
  return ok;
}
