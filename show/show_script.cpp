// The show's playback: run_show interprets current_show from the black opening
// screen to the last clip (its modules, cues, loads and loops), with the pacing
// counters kept along the way.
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
#include "show/show_file.h"

ShowCounters show_counters;
// The playback counters when the current clip started.
static PlaybackCounters clip_start;
static char error_line[512];

const char* show_error() { return error_line; }

void reset_show_counters() {
  show_counters.load_count = 0;
  show_counters.loads.clear();
  reset_playback_counters();
  clip_start = playback_counters;
}

// Loads one clip, recording how long it took; false (with the reason kept) when
// the file is missing, unreadable or never reaches its size.
static bool load_clip(int32_t file, bool wait_for_size) {
  if (show_window.quit_requested) return false;
  const ShowDataFile& f = current_show.files[size_t(file)];
  int64_t start = perf_counter();
  bool loaded = load_movie(f.path.c_str(), wait_for_size ? f.wait_size : -1);
  // Only the ticks elapsed are scaled: a counter in nanoseconds times a million
  // overflows once the machine has been up for a few hours.
  int64_t load_us = (perf_counter() - start) * 1000000 / perf_frequency();
  show_counters.loads.push_back(ShowLoad{file, frame_clock.frame_period, load_us, 0, 0, PassTimes{}, 0, 0, 0, 0});
  show_counters.load_count = int32_t(show_counters.loads.size());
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

// The loop after loop l of step s: the next of the step, or the first of the step
// after; false past the last.
static bool next_loop_of(int32_t* s, int32_t* l) {
  const std::vector<ShowStep>& steps = current_show.steps;
  if (*s >= int32_t(steps.size())) return false;
  if (*l + 1 < int32_t(steps[size_t(*s)].loops.size())) {
    (*l)++;
    return true;
  }
  *s += 1;
  *l = 0;
  return *s < int32_t(steps.size());
}

// Tells the decoder thread which loop comes after the one about to play (loop l
// of step s; s = -1 before the first): over the clip in hand, or over the file the
// next step loads; none past the last.
static void announce_after(int32_t s, int32_t l) {
  if (s < 0 ? current_show.steps.empty() : !next_loop_of(&s, &l)) {
    set_next_loop(nullptr);
    return;
  }
  if (s < 0) s = 0, l = 0;
  const ShowStep& step = current_show.steps[size_t(s)];
  const bool same_clip = l > 0 || step.source == clip_kept;
  const NextLoop next = {same_clip ? nullptr : current_show.files[size_t(step.file)].path.c_str(),
                         step.loops[size_t(l)].loop};
  set_next_loop(&next);
}

// The step's music cues, in order.
static void give_cues(const ShowStep& step) {
  for (const ShowCue& cue : step.cues) {
    switch (cue.kind) {
      case cue_fade_out:
        // The music fades out (while the picture dims, in the built-in show).
        set_fade_step(cue.fade_step);
        set_fade_mode(1);
        break;
      case cue_full_volume:
        set_fade_mode(4);
        break;
      case cue_switch:
        request_song(cue.module);
        break;
    }
  }
}

// Whether a step from step on loads the file again.
static bool loaded_again(size_t step, int32_t file) {
  for (size_t j = step; j < current_show.steps.size(); j++)
    if (current_show.steps[j].source != clip_kept && current_show.steps[j].file == file) return true;
  return false;
}

// Plays the show's steps after the music has started; false when a load failed
// (error_line says why) or the viewer quit.
static bool play_steps() {
  bool clip_open = false;
  for (size_t i = 0; i < current_show.steps.size(); i++) {
    const ShowStep& step = current_show.steps[i];
    // The first loop's period is set before the load, so the load is charged under it.
    frame_clock.frame_period = step.loops[0].frame_period;
    if (step.source != clip_kept) {
      if (clip_open) close_clip();
      clip_open = false;
      if (!load_clip(step.file, step.source == clip_wait)) return false;
      clip_open = true;
      // The pictures of a clip the show comes back to wait for it.
      if (loaded_again(i + 1, step.file)) hold_clip_frames(current_show.files[size_t(step.file)].path.c_str());
    }
    give_cues(step);
    for (size_t l = 0; l < step.loops.size(); l++) {
      frame_clock.frame_period = step.loops[l].frame_period;
      announce_after(int32_t(i), int32_t(l));
      if (!show_window.quit_requested) play_loop(&step.loops[l].loop);
    }
  }
  if (clip_open) close_clip();
  return true;
}

bool run_show() {
  error_line[0] = 0;
  reset_show_counters();
  show_counters.loads.reserve(current_show.steps.size());
  hold_decoder_memory();
  alloc_frame_buffer();
  clear_frame();
  present_and_poll(display.frame_buffer);
  flip_display();

  // The first clip's first frame is decoded on the decoder thread while the music
  // is loaded and started.
  announce_after(-1, 0);
  if (!show_window.quit_requested) decode_next_loop();
  // Deviation: each module file is waited for until it has its size before it is
  // loaded, not after the music has started: a file still being written would
  // otherwise be read short and play cut off. A complete file loads as before.
  // (tests/show/show_test.cpp: MusicFileStillBeingWrittenIsWaitedForThenLoadedWhole)
  bool ok = !current_show.modules.empty();
  if (!ok) std::snprintf(error_line, sizeof error_line, "no show to play");
  for (size_t m = 0; ok && m < current_show.modules.size(); m++) {
    const ShowDataFile& f = current_show.files[size_t(current_show.modules[m])];
    ok = f.wait_size < 0 || wait_for_size(f.path.c_str(), f.wait_size);
    if (!ok) {
      std::snprintf(error_line, sizeof error_line, "%s", movie_error());
    } else if (load_song(f.path.c_str()) < 0) {
      std::snprintf(error_line, sizeof error_line, "%s", song_error());
      ok = false;
    }
  }
  if (ok) {
    set_song_repeat(current_show.repeat ? 1 : 0);
    set_fade_mode(4);
    start_music();
    request_song(current_show.start_module);
    ok = play_steps();
  }
  // A wait or a load that ended because the viewer quit is no failure.
  if (!ok && show_window.quit_requested && error_line[0] == 0) ok = true;
  // The last clip, the decoder thread, and a next clip's picture whose load never
  // came (a failed load, a quit).
  free_movie();
  drop_next_clip_frame();
  drop_held_frames();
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
