// The in-memory sound back end for tests: a ring that a test inspects, a play
// cursor that the test moves, that paces itself by the steady clock or that the
// test's pulls move, scripted answers for Lock and Restore, a device that can go
// away, and a record of every span written.
#include <atomic>
#include <chrono>

#include "platform/clock.h"
#include "platform/play_ring.h"
#include "platform/sound.h"
#include "platform/sound_backends.h"

MemorySound memory_sound;

// The play cursor may be moved by the test thread while the streamer reads it.
static std::atomic<int32_t> manual_cursor{0};
static std::atomic<int32_t> cursor_reads{0};
// Paced mode: when Play was called (streamer thread only).
static std::chrono::steady_clock::time_point play_start;
// Paced mode: when the pause under way began.
static std::chrono::steady_clock::time_point pause_start;
static bool device_open = false;
static size_t script_next = 0;
static size_t restore_next = 0;
// Set by any thread when the device goes away; cleared by a successful Restore.
static std::atomic<int32_t> device_lost{0};
// Pulled mode: the ring's positions, and whether Play has happened.
static PlayRing play_ring;
static std::atomic<int32_t> pull_playing{0};

void reset_memory_sound() {
  memory_sound = MemorySound{};
  manual_cursor.store(0, std::memory_order_release);
  cursor_reads.store(0, std::memory_order_release);
  device_open = false;
  script_next = 0;
  restore_next = 0;
  device_lost.store(0, std::memory_order_release);
  pull_playing.store(0, std::memory_order_release);
  ring_reset(&play_ring, nullptr, 0);
}

void memory_sound_lose_device() { device_lost.store(1, std::memory_order_release); }

bool memory_sound_device_lost() { return device_lost.load(std::memory_order_acquire) != 0; }

int32_t memory_sound_pull(uint8_t* out, int32_t len) {
  if (device_lost.load(std::memory_order_acquire) != 0 || pull_playing.load(std::memory_order_acquire) == 0) {
    return -1;
  }
  return ring_play(&play_ring, out, len);
}

static int32_t memory_sound_status() { return device_lost.load(std::memory_order_acquire) != 0 ? sound_lost : sound_ok; }

void memory_sound_set_cursor(int32_t bytes) {
  manual_cursor.store(bytes, std::memory_order_release);
}

static void memory_sound_enumerate(bool (*visit)(const char* name)) {
  if (!visit(nullptr)) return;
  for (int32_t i = 0; i < memory_sound.device_count; i++) {
    if (!visit("memory sound device")) return;
  }
}

static bool memory_sound_create_device() {
  if (memory_sound.create_fails) return false;
  device_open = true;
  return true;
}

static void memory_sound_release_device() {
  pull_playing.store(0, std::memory_order_release);
  ring_reset(&play_ring, nullptr, 0);
  memory_sound.ring.clear();
  device_open = false;
}

static const char* memory_sound_error() { return "the in-memory sound device was told to fail"; }

static bool memory_sound_create_buffer(int32_t bytes) {
  if (!device_open || memory_sound.buffer_fails || bytes <= 0) return false;
  // Filled with a non-zero pattern so that a test can see that the ring was cleared.
  memory_sound.ring.assign(bytes, 0x5a);
  memory_sound.playing = false;
  memory_sound.paused = false;
  pull_playing.store(0, std::memory_order_release);
  ring_reset(&play_ring, memory_sound.ring.data(), bytes);
  script_next = 0;
  return true;
}

static bool memory_sound_buffer_exists() { return !memory_sound.ring.empty(); }

static int32_t memory_sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions) {
  *regions = SoundRegions{nullptr, 0, nullptr, 0};
  memory_sound.lock_count++;
  if (script_next < memory_sound.lock_script.size()) {
    int32_t answer = memory_sound.lock_script[script_next++];
    if (answer != sound_ok) return answer;
  }
  if (device_lost.load(std::memory_order_acquire) != 0) return sound_lost;
  int32_t size = (int32_t)memory_sound.ring.size();
  if (!split_ring_span(memory_sound.ring.data(), size, offset, bytes, entire, regions)) {
    return sound_failed;
  }
  return sound_ok;
}

static void memory_sound_unlock(const SoundRegions* regions) {
  ring_unlocked(&play_ring, regions);
  if (!memory_sound.record_writes) return;
  const uint8_t* base = memory_sound.ring.data();
  const uint8_t* spans[2] = {regions->first, regions->second};
  int32_t lengths[2] = {regions->first_length, regions->second_length};
  for (int32_t i = 0; i < 2; i++) {
    if (spans[i] == nullptr) continue;
    memory_sound.unlocks.push_back(MemoryUnlock{(int32_t)(spans[i] - base), lengths[i]});
    memory_sound.written.insert(memory_sound.written.end(), spans[i], spans[i] + lengths[i]);
  }
}

static int32_t memory_sound_restore() {
  memory_sound.restore_count++;
  memory_sound.restore_ticks.push_back(perf_counter());
  if (!memory_sound_buffer_exists()) return sound_failed;
  if (device_lost.load(std::memory_order_acquire) == 0) return sound_ok;
  if (restore_next < memory_sound.restore_script.size()) {
    int32_t answer = memory_sound.restore_script[restore_next++];
    if (answer != sound_ok) return answer;
  }
  device_lost.store(0, std::memory_order_release);
  return sound_ok;
}

static void memory_sound_play_looping() {
  memory_sound.playing = true;
  memory_sound.paused = false;
  play_start = std::chrono::steady_clock::now();
  pull_playing.store(1, std::memory_order_release);
}

int32_t memory_sound_cursor_reads() { return cursor_reads.load(std::memory_order_acquire); }

static int32_t memory_sound_play_cursor() {
  cursor_reads.fetch_add(1, std::memory_order_acq_rel);
  int32_t size = (int32_t)memory_sound.ring.size();
  if (memory_sound.cursor_mode == memory_cursor_paced && memory_sound.playing && size > 0) {
    auto now = memory_sound.paused ? pause_start : std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - play_start).count();
    int64_t frames = (int64_t)(seconds * output_rate * memory_sound.pace);
    return (int32_t)(frames * 4 % size);
  }
  if (memory_sound.cursor_mode == memory_cursor_pulled) return ring_cursor(&play_ring);
  return manual_cursor.load(std::memory_order_acquire);
}

// Pulled mode: a pull while paused plays nothing (as before Play); paced mode:
// the cursor stands still for as long as the pause lasts.
static void memory_sound_pause(bool paused) {
  if (!memory_sound.playing || paused == memory_sound.paused) return;
  memory_sound.paused = paused;
  if (paused) {
    pause_start = std::chrono::steady_clock::now();
  } else {
    play_start += std::chrono::steady_clock::now() - pause_start;
  }
  pull_playing.store(paused ? 0 : 1, std::memory_order_release);
}

static void memory_sound_release_buffer() {
  pull_playing.store(0, std::memory_order_release);
  ring_reset(&play_ring, nullptr, 0);
  memory_sound.ring.clear();
  memory_sound.playing = false;
  memory_sound.paused = false;
}

// Its calls always answer.
static bool memory_sound_stuck() { return false; }

const SoundBackend memory_sound_backend = {
    .sound_enumerate = memory_sound_enumerate,
    .sound_create_device = memory_sound_create_device,
    .sound_release_device = memory_sound_release_device,
    .sound_error = memory_sound_error,
    .sound_create_buffer = memory_sound_create_buffer,
    .sound_buffer_exists = memory_sound_buffer_exists,
    .sound_lock = memory_sound_lock,
    .sound_unlock = memory_sound_unlock,
    .sound_restore = memory_sound_restore,
    .sound_status = memory_sound_status,
    .sound_play_looping = memory_sound_play_looping,
    .sound_play_cursor = memory_sound_play_cursor,
    .sound_pause = memory_sound_pause,
    .sound_release_buffer = memory_sound_release_buffer,
    .sound_stuck = memory_sound_stuck,
};
