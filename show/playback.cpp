// Clip playback loops over the current clip: each pass is frame_begin, clear_frame,
// render, present_and_poll, flip_display, frame_wait; the loop moves on by skip + 1.
#include "show/playback.h"

#include "platform/clock.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/movie.h"
#include "show/render.h"

PlaybackCounters playback_counters;

void reset_playback_counters() { playback_counters = PlaybackCounters{}; }

// One frame pass; returns how far the loop moves on (1 plus the frames skipped).
static int32_t frame_pass(int32_t index, int32_t brightness, bool transposed) {
  frame_begin();
  clear_frame();
  if (transposed)
    render_frame_transposed(index, brightness);
  else
    render_frame(index, brightness);
  present_and_poll(frame_buffer);
  flip_display();
  int64_t work = (perf_counter() - mark) * 1000000 / frequency;
  if (work > playback_counters.longest_pass_us) playback_counters.longest_pass_us = work;
  int32_t skip = frame_wait();
  if (skip < 0) skip = 0;
  playback_counters.passes++;
  playback_counters.skipped += skip;
  return 1 + skip;
}

// Deviation: every loop ends after its current pass once a quit (Escape, window
// closed) has been reported, so Escape ends the show. (tests/show/playback_test.cpp: QuitEndsLoop)

void play_forward(bool transposed) { play_from(0, transposed); }

void play_backward(bool transposed) {
  for (int32_t n = movie_clip.frame_count - 1; n > 0 && !quit_requested;)
    n -= frame_pass(n, 256, transposed);
}

void play_from(int32_t start, bool transposed) {
  for (int32_t n = start; n < movie_clip.frame_count && !quit_requested;) n += frame_pass(n, 256, transposed);
}

void play_first(int32_t steps, bool transposed) {
  int32_t n = 0;
  do {
    n += frame_pass(n, 256, transposed);
  } while (n < steps && !quit_requested);
}

void play_ping_pong(bool transposed) {
  int32_t s = 0;
  do {
    int32_t phase = s % 90;
    s += frame_pass(phase < 45 ? phase + 39 : 133 - phase, 256, transposed);
  } while (s < 562 && !quit_requested);
}

void play_fade_out(bool transposed) {
  const int32_t count = movie_clip.frame_count;
  for (int32_t n = 85; n < count && !quit_requested;)
    n += frame_pass(n, (count - n) * 256 / (count - 85), transposed);
}
