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

// Stands in for a sound device by keeping the ring as plain bytes in memory_sound. A caller
// creates the device, then a buffer, then repeats lock, write and unlock on spans of it, while
// play_looping sets the playback state that the paced and pulled cursors depend on. Tests steer
// this through the public memory_sound fields and the non-static functions, and the table at the
// end hands the static ones to callers. A lost device makes lock, status and pull report it until
// a restore succeeds.
MemorySound memory_sound;

// The device's side of the in-memory back end, which tests see only through
// the operations below; reset_memory_sound gives every field its start value,
// with memory_sound's.
struct MemorySoundDevice {
  // The play cursor may be moved by the test thread while the streamer reads it.
  std::atomic<int32_t> manual_cursor{0};
  std::atomic<int32_t> cursor_reads{0};
  // Paced mode: when Play was called (streamer thread only).
  std::chrono::steady_clock::time_point play_start{};
  // Paced mode: when the pause under way began.
  std::chrono::steady_clock::time_point pause_start{};
  bool open = false;
  size_t script_next = 0;
  size_t restore_next = 0;
  // Set by any thread when the device goes away; cleared by a successful Restore.
  std::atomic<int32_t> lost{0};
  // Pulled mode: the ring's positions, and whether Play has happened.
  PlayRing play_ring;
  std::atomic<int32_t> pull_playing{0};
};
static MemorySoundDevice memory_device;

void reset_memory_sound() {
  memory_sound = MemorySound{};
  memory_device.manual_cursor.store(0, std::memory_order_release);
  memory_device.cursor_reads.store(0, std::memory_order_release);
  memory_device.play_start = memory_device.pause_start = std::chrono::steady_clock::time_point{};
  memory_device.open = false;
  memory_device.script_next = 0;
  memory_device.restore_next = 0;
  memory_device.lost.store(0, std::memory_order_release);
  memory_device.pull_playing.store(0, std::memory_order_release);
  ring_reset(&memory_device.play_ring, nullptr, 0);
}

void memory_sound_lose_device() { memory_device.lost.store(1, std::memory_order_release); }

bool memory_sound_device_lost() { return memory_device.lost.load(std::memory_order_acquire) != 0; }

int32_t memory_sound_pull(uint8_t* out, int32_t len) {
  if (memory_device.lost.load(std::memory_order_acquire) != 0 ||
      memory_device.pull_playing.load(std::memory_order_acquire) == 0) {
    return -1;
  }
  return ring_play(&memory_device.play_ring, out, len);
}

static int32_t memory_sound_status() {
  return memory_device.lost.load(std::memory_order_acquire) != 0 ? sound_lost : sound_ok;
}

void memory_sound_set_cursor(int32_t bytes) { memory_device.manual_cursor.store(bytes, std::memory_order_release); }

static void memory_sound_enumerate(bool (*visit)(const char* name)) {
  // The first visit is for an entry without a name, made even when device_count is 0. A visitor
  // that returns false ends the enumeration.
  if (!visit(nullptr)) return;
  for (int32_t i = 0; i < memory_sound.device_count; i++) {
    if (!visit("memory sound device")) return;
  }
}

static bool memory_sound_create_device() {
  if (memory_sound.create_fails) return false;
  memory_device.open = true;
  return true;
}

static void memory_sound_release_device() {
  memory_device.pull_playing.store(0, std::memory_order_release);
  ring_reset(&memory_device.play_ring, nullptr, 0);
  memory_sound.ring.clear();
  memory_device.open = false;
}

static const char* memory_sound_error() { return "the in-memory sound device was told to fail"; }

static bool memory_sound_create_buffer(int32_t bytes) {
  if (!memory_device.open || memory_sound.buffer_fails || bytes <= 0) return false;
  // Filled with a non-zero pattern so that a test can see that the ring was cleared.
  memory_sound.ring.assign(bytes, 0x5a);
  memory_sound.playing = false;
  memory_sound.paused = false;
  memory_device.pull_playing.store(0, std::memory_order_release);
  ring_reset(&memory_device.play_ring, memory_sound.ring.data(), bytes);
  memory_device.script_next = 0;
  return true;
}

static bool memory_sound_buffer_exists() { return !memory_sound.ring.empty(); }

static int32_t memory_sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions) {
  *regions = SoundRegions{nullptr, 0, nullptr, 0};
  memory_sound.lock_count++;
  if (memory_device.script_next < memory_sound.lock_script.size()) {
    int32_t answer = memory_sound.lock_script[memory_device.script_next++];
    if (answer != sound_ok) return answer;
  }
  if (memory_device.lost.load(std::memory_order_acquire) != 0) return sound_lost;
  int32_t size = (int32_t)memory_sound.ring.size();
  if (!split_ring_span(memory_sound.ring.data(), size, offset, bytes, entire, regions)) {
    return sound_failed;
  }
  return sound_ok;
}

static void memory_sound_unlock(const SoundRegions* regions) {
  ring_unlocked(&memory_device.play_ring, regions);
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
  if (memory_device.lost.load(std::memory_order_acquire) == 0) return sound_ok;
  if (memory_device.restore_next < memory_sound.restore_script.size()) {
    int32_t answer = memory_sound.restore_script[memory_device.restore_next++];
    if (answer != sound_ok) return answer;
  }
  memory_device.lost.store(0, std::memory_order_release);
  return sound_ok;
}

static void memory_sound_play_looping() {
  memory_sound.playing = true;
  memory_sound.paused = false;
  memory_device.play_start = std::chrono::steady_clock::now();
  memory_device.pull_playing.store(1, std::memory_order_release);
}

int32_t memory_sound_cursor_reads() { return memory_device.cursor_reads.load(std::memory_order_acquire); }

static int32_t memory_sound_play_cursor() {
  memory_device.cursor_reads.fetch_add(1, std::memory_order_acq_rel);
  int32_t size = (int32_t)memory_sound.ring.size();
  if (memory_sound.cursor_mode == memory_cursor_paced && memory_sound.playing && size > 0) {
    auto now = memory_sound.paused ? memory_device.pause_start : std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - memory_device.play_start).count();
    int64_t frames = (int64_t)(seconds * output_rate * memory_sound.pace);
    return (int32_t)(frames * 4 % size);
  }
  if (memory_sound.cursor_mode == memory_cursor_pulled) return ring_cursor(&memory_device.play_ring);
  return memory_device.manual_cursor.load(std::memory_order_acquire);
}

// Pulled mode: a pull while paused plays nothing (as before Play); paced mode:
// the cursor stands still for as long as the pause lasts.
static void memory_sound_pause(bool paused) {
  if (!memory_sound.playing || paused == memory_sound.paused) return;
  memory_sound.paused = paused;
  if (paused) {
    memory_device.pause_start = std::chrono::steady_clock::now();
  } else {
    memory_device.play_start += std::chrono::steady_clock::now() - memory_device.pause_start;
  }
  memory_device.pull_playing.store(paused ? 0 : 1, std::memory_order_release);
}

static void memory_sound_release_buffer() {
  memory_device.pull_playing.store(0, std::memory_order_release);
  ring_reset(&memory_device.play_ring, nullptr, 0);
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
