// The streamer and mixer threads, the flags they hand the MixBlock over with, and
// starting and stopping them.
#include "audio/music_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/sound_device.h"
#include "audio/virtual_music.h"
#include "music/player.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "shell/messages.h"

MusicThreads music_threads;

static const int32_t block_frames = mix_block_frames;
static const int32_t block_bytes = mix_block_frames * output_frame_bytes;

static int32_t thread_cpu_us() {
  rusage usage{};
  if (getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return (int32_t)(usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec +
                   usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec);
}

void note_block_wait(int64_t requested, int64_t ready) {
  // Only the difference of the two 64-bit readings is scaled, whole seconds and
  // the rest apart so that no product overflows: 32-bit microsecond stamps
  // overflowed every 71.6 minutes, and the counter itself times a million would
  // after hours.
  int64_t frequency = perf_frequency();
  int64_t ticks = ready - requested;
  if (ticks < 0) ticks = 0;
  int64_t seconds = ticks / frequency;
  int64_t waited = seconds > INT32_MAX / 1000000 ? INT32_MAX
                                                 : seconds * 1000000 + ticks % frequency * 1000000 / frequency;
  if (waited > INT32_MAX) waited = INT32_MAX;
  if (waited > music_threads.worst_block_wait_us.load(std::memory_order_relaxed)) {
    music_threads.worst_block_wait_us.store((int32_t)waited, std::memory_order_relaxed);
  }
}

static bool stopping() { return music_threads.stop_requested.load(std::memory_order_acquire) != 0; }

// Puts the calling thread above the main thread where the system lets it (a lower
// nice value needs privileges); goes on at normal priority otherwise.
static void raise_priority() { setpriority(PRIO_PROCESS, (id_t)gettid(), -10); }

// Deviation: the streamer's 70 ms between two blocks is slept in steps of at most
// 10 ms to a deadline, and a stop ends it after the step under way, so a stop (and
// with it Escape) is not held back by up to 70 ms. (tests/audio/music_threads_test.cpp:
// StopDuringSleep)
static void pause_between_blocks() {
  const int64_t pause_ms = 70, step_ms = 10;
  int64_t frequency = perf_frequency();
  int64_t end = perf_counter() + pause_ms * frequency / 1000;
  while (!stopping()) {
    int64_t left_ms = ((end - perf_counter()) * 1000 + frequency - 1) / frequency;
    if (left_ms <= 0) break;
    sleep_ms(static_cast<int32_t>(left_ms < step_ms ? left_ms : step_ms));
  }
}

static void render_one() {
  music_threads.ready_block = music_threads.source(block_frames);
  music_threads.blocks_rendered.fetch_add(1, std::memory_order_relaxed);
}

void streamer_thread() {
  raise_priority();
  render_one();
  sound_play_looping();
  sound_device.write_cursor = 0;
  // Pre-roll: half the ring of silence plays before the first block goes in.
  while (sound_play_cursor() < stream_bytes / 2) {
    // Deviation: the pre-roll also ends when the music is being stopped, so a
    // device that never plays cannot hang stop_music. (tests/audio/music_threads_test.cpp:
    // StopDuringPreRoll)
    if (stopping()) goto done;
    std::this_thread::yield();
  }
  music_threads.block_ready.store(1, std::memory_order_release);
  while (!stopping()) {
    while (music_threads.block_ready.load(std::memory_order_acquire) != 1) {
      if (stopping()) goto done;
      sleep_ms(1);
    }
    stream_write(music_threads.ready_block, block_bytes);
    music_threads.block_ready.store(0, std::memory_order_release);
    music_threads.request_stamp = perf_counter();
    music_threads.mix_request.store(1, std::memory_order_release);
    pause_between_blocks();
  }
done:
  music_threads.streamer_cpu_us.store(thread_cpu_us(), std::memory_order_relaxed);
  music_threads.exit_count.fetch_add(1, std::memory_order_acq_rel);
}

void mixer_thread() {
  raise_priority();
  if (!stopping()) {
    for (;;) {
      if (music_threads.mix_request.load(std::memory_order_acquire) == 1) {
        // Read before block_ready hands the turn back: the streamer writes the
        // next stamp after that.
        int64_t requested = music_threads.request_stamp;
        render_one();
        note_block_wait(requested, perf_counter());
        music_threads.mix_request.store(0, std::memory_order_release);
        music_threads.block_ready.store(1, std::memory_order_release);
      }
      sleep_ms(1);
      if (stopping()) break;
    }
  }
  music_threads.mixer_cpu_us.store(thread_cpu_us(), std::memory_order_relaxed);
  music_threads.exit_count.fetch_add(1, std::memory_order_acq_rel);
}

bool start_playback(BlockSource source) {
  if (virtual_music_enabled()) return start_virtual_playback(source);
  if (music_threads.streamer.joinable() || music_threads.mixer.joinable()) return false;
  // Deviation: every start puts the flags back to their start values, so that the
  // music can be started again after a stop: every case of the MusicThreads
  // tests starts it again in one process. (tests/audio/music_threads_test.cpp: MusicThreads)
  reset_music_threads();
  if (!create_stream(stream_frames)) {
    sound_release_buffer();
    return false;
  }
  music_threads.source = source;
  music_threads.streamer = std::thread(streamer_thread);
  music_threads.mixer = std::thread(mixer_thread);
  return true;
}

void stop_playback() {
  if (virtual_playback_running()) stop_virtual_playback();
  if (!music_threads.streamer.joinable() && !music_threads.mixer.joinable()) return;
  music_threads.exit_count.store(0, std::memory_order_release);
  music_threads.stop_requested.store(1, std::memory_order_release);
  // Joining replaces counting the threads out and ending them by force: each has
  // done its last action when it counts itself out, and join waits for that.
  if (music_threads.streamer.joinable()) music_threads.streamer.join();
  if (music_threads.mixer.joinable()) music_threads.mixer.join();
  sound_release_buffer();
}

// render_block, noting where the Song stands after the block for the main thread.
static int16_t* render_music(int32_t frame_count) {
  int16_t* block = render_block(frame_count);
  music_threads.song_position.store(player.order_pos * 65536 + player.row, std::memory_order_relaxed);
  return block;
}

void start_music() {
  prepare_music();
  // Deviation: a device that cannot give the stream is reported once and the show
  // goes on without music, where the threads would otherwise wait on a missing ring.
  // (tests/audio/music_threads_test.cpp: NoStreamStartsNoThread)
  if (!start_playback(render_music)) {
    print_failure(std::string("the sound stream could not be created (") + sound_error() +
                  "); playing on without music");
  }
}

void stop_music() {
  stop_playback();
  release_music();
}

void reset_music_threads() {
  stop_playback();
  music_threads.block_ready.store(0, std::memory_order_release);
  music_threads.mix_request.store(0, std::memory_order_release);
  music_threads.stop_requested.store(0, std::memory_order_release);
  music_threads.exit_count.store(0, std::memory_order_release);
  music_threads.blocks_rendered.store(0, std::memory_order_relaxed);
  music_threads.worst_block_wait_us.store(0, std::memory_order_relaxed);
  music_threads.streamer_cpu_us.store(0, std::memory_order_relaxed);
  music_threads.mixer_cpu_us.store(0, std::memory_order_relaxed);
  music_threads.song_position.store(0, std::memory_order_relaxed);
  music_threads.source = nullptr;
  music_threads.ready_block = nullptr;
  music_threads.request_stamp = 0;
}
