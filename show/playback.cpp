// Clip playback loops over the current clip: each pass is frame_begin, clear_frame,
// render, present_and_poll, flip_display, frame_wait; the loop moves on by skip + 1.
#include "show/playback.h"

#include <sys/resource.h>

#include <ctime>

#include "platform/clock.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/movie.h"
#include "show/render.h"

PlaybackCounters playback_counters;

void reset_playback_counters() { playback_counters = PlaybackCounters{}; }

// What the system has counted for this thread and process so far.
struct ThreadUsage {
  int64_t cpu_us;
  int64_t process_cpu_us;
  int64_t preemptions;
  int64_t waits;
};

static ThreadUsage thread_usage() {
  ThreadUsage usage = {0, 0, 0, 0};
  rusage counts{};
  if (getrusage(RUSAGE_THREAD, &counts) == 0) {
    usage.cpu_us = (counts.ru_utime.tv_sec + counts.ru_stime.tv_sec) * int64_t(1000000) +
                   counts.ru_utime.tv_usec + counts.ru_stime.tv_usec;
    usage.preemptions = counts.ru_nivcsw;
    usage.waits = counts.ru_nvcsw;
  }
  timespec process{};
  if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process) == 0)
    usage.process_cpu_us = process.tv_sec * int64_t(1000000) + process.tv_nsec / 1000;
  return usage;
}

static int64_t elapsed_us(int64_t from, int64_t to) { return (to - from) * 1000000 / frequency; }

// Books one pass's times into the counters.
static void count_pass(int64_t rendered, int64_t shown, const ThreadUsage& before) {
  ThreadUsage after = thread_usage();
  PassTimes pass;
  pass.wall_us = elapsed_us(mark, shown);
  pass.cpu_us = after.cpu_us - before.cpu_us;
  pass.render_us = elapsed_us(mark, rendered);
  pass.show_us = elapsed_us(rendered, shown);
  pass.others_cpu_us = after.process_cpu_us - before.process_cpu_us - pass.cpu_us;
  pass.preemptions = int32_t(after.preemptions - before.preemptions);
  pass.waits = int32_t(after.waits - before.waits);
  if (pass.wall_us > playback_counters.longest.wall_us) playback_counters.longest = pass;
  if (pass.cpu_us > playback_counters.most_cpu_us) playback_counters.most_cpu_us = pass.cpu_us;
}

// One frame pass; returns how far the loop moves on (1 plus the frames skipped).
static int32_t frame_pass(int32_t index, int32_t brightness, bool transposed) {
  frame_begin();
  const ThreadUsage before = thread_usage();
  clear_frame();
  if (transposed)
    render_frame_transposed(index, brightness);
  else
    render_frame(index, brightness);
  const int64_t rendered = perf_counter();
  present_and_poll(frame_buffer);
  flip_display();
  count_pass(rendered, perf_counter(), before);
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
