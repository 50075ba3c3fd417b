// Clip playback loops over the current clip: each pass is frame_begin, clear_frame,
// render, present_and_poll, flip_display, frame_wait; the loop moves on by skip + 1.
#include "show/playback.h"

#include <sys/resource.h>

#include <ctime>

#include "platform/clock.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/frame_cache.h"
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

static int64_t elapsed_us(int64_t from, int64_t to) { return (to - from) * 1000000 / frame_clock.frequency; }

// Books one pass's times into the counters.
static void count_pass(int64_t rendered, int64_t presented, int64_t shown, const ThreadUsage& before) {
  ThreadUsage after = thread_usage();
  PassTimes pass;
  pass.wall_us = elapsed_us(frame_clock.mark, shown);
  pass.cpu_us = after.cpu_us - before.cpu_us;
  pass.render_us = elapsed_us(frame_clock.mark, rendered);
  pass.present_us = elapsed_us(rendered, presented);
  pass.flip_us = elapsed_us(presented, shown);
  pass.others_cpu_us = after.process_cpu_us - before.process_cpu_us - pass.cpu_us;
  pass.preemptions = int32_t(after.preemptions - before.preemptions);
  pass.waits = int32_t(after.waits - before.waits);
  if (pass.wall_us > playback_counters.longest.wall_us) playback_counters.longest = pass;
  if (pass.cpu_us > playback_counters.most_cpu_us) playback_counters.most_cpu_us = pass.cpu_us;
  if (!playback_counters.first_seen) {
    playback_counters.first_seen = true;
    playback_counters.first_cpu_us = pass.cpu_us;
  }
  playback_counters.cpu_us += pass.cpu_us;
  const int64_t budget_us = int64_t(pass_budget_ms(frame_clock.frame_period)) * 1000;
  if (pass.cpu_us * 4 > budget_us) playback_counters.over_quarter++;
}

// One frame pass for step of the walk; returns how far the walk moves on (1 plus
// the frames skipped).
static int32_t frame_pass(const LoopWalk* walk, int32_t step) {
  const int32_t index = walk_frame(walk, step);
  frame_begin();
  const ThreadUsage before = thread_usage();
  clear_frame();
  // The renderer's work: the frame's picture (kept, decoded ahead, or decoded now)
  // stretched into the FrameBuffer; then the decoder thread starts on the next one.
  DecodedFrame own;
  const DecodedFrame* picture = pass_frame(walk, step, &own);
  draw_frame(picture, walk_brightness(walk, index));
  free_decoded_frame(&own);
  decode_ahead(walk, step + 1);
  const int64_t rendered = perf_counter();
  present_and_poll(display.frame_buffer);
  const int64_t presented = perf_counter();
  flip_display();
  count_pass(rendered, presented, perf_counter(), before);
  int32_t skip = frame_wait();
  if (skip < 0) skip = 0;
  // A late pass: the decoder thread turns to the frame the next pass shows, when it
  // has not started on the one asked for.
  if (skip > 0) decode_ahead(walk, step + 1 + skip);
  playback_counters.passes++;
  playback_counters.skipped += skip;
  return 1 + skip;
}

// Deviation: every loop ends after its current pass once a quit (Escape, window
// closed) has been reported, so Escape ends the show; one that came during the
// pass's wait, after its poll, counts for that pass too. (tests/show/playback_test.cpp:
// QuitEndsLoop, EscapeDuringTheWaitEndsTheLoopAtTheEndOfThatPass)
void play_loop(const Loop* loop) {
  const LoopWalk walk = {*loop, movie_clip.frame_count};
  // play_first and play_ping_pong make their first pass before any test.
  const bool pass_first = loop_passes_first(loop);
  for (int32_t step = 0; walk_frame(&walk, step) >= 0;) {
    if (show_window.quit_requested && !(pass_first && step == 0)) break;
    step += frame_pass(&walk, step);
    quit_pending();
  }
}

static void play(const Loop& loop) { play_loop(&loop); }

void play_forward(bool transposed) { play(forward_loop(transposed)); }

void play_backward(bool transposed) { play(backward_loop(transposed)); }

void play_from(int32_t start, bool transposed) { play(from_loop(start, transposed)); }

void play_first(int32_t steps, bool transposed) { play(first_loop(steps, transposed)); }

void play_ping_pong(int32_t low, int32_t high, int32_t run, int32_t steps, bool transposed) {
  play(ping_pong_loop(low, high, run, steps, transposed));
}

void play_fade_out(int32_t start, bool transposed) { play(fade_out_loop(start, transposed)); }
