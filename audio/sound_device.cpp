// Opening and closing the sound device, creating the SoundStream, and writing
// blocks into it at the write cursor.
#include "audio/sound_device.h"

#include <cstring>

#include "audio/music_threads.h"
#include "platform/clock.h"
#include "platform/sound.h"

SoundDevice sound_device = {0, 0, {0}};

void reset_sound_device() {
  sound_device.device_count = 0;
  sound_device.write_cursor = 0;
  sound_device.frames_written.store(0, std::memory_order_release);
}

bool count_device(const char* name) {
  if (name != nullptr) sound_device.device_count++;
  return true;
}

bool open_sound() {
  sound_device.device_count = 0;
  sound_enumerate(count_device);
  if (sound_device.device_count <= 0) return false;
  return sound_create_device();
}

void close_sound() {
  sound_release_device();
}

bool create_stream(int32_t frames) {
  sound_device.write_cursor = 0;
  sound_device.frames_written.store(0, std::memory_order_release);
  if (!sound_create_buffer(4 * frames)) return false;
  SoundRegions regions;
  if (sound_lock(0, 0, true, &regions) != sound_ok) return false;
  std::memset(regions.first, 0, regions.first_length);
  if (regions.second) std::memset(regions.second, 0, regions.second_length);
  sound_unlock(&regions);
  return true;
}

// How often a device that went away is tried again.
static const int64_t restore_interval_ms = 500;

static bool stopping() { return music_threads.stop_requested.load(std::memory_order_acquire) != 0; }

// Waits for a device that went away to come back: sound_restore every
// restore_interval_ms (the first try at once, or one interval on when a Restore
// has just failed), sleeping 1 ms at a time in between so that a stop is seen
// within about 1 ms. True once it plays again; false when the music is being
// stopped first.
static bool wait_for_device(bool try_at_once) {
  int64_t interval = restore_interval_ms * perf_frequency() / 1000;
  int64_t next_try = perf_counter() + (try_at_once ? 0 : interval);
  for (;;) {
    if (stopping()) return false;
    int64_t now = perf_counter();
    if (now >= next_try) {
      if (sound_restore() == sound_ok) return true;
      next_try = now + interval;
    }
    sleep_ms(1);
  }
}

// Bytes free between the write cursor and the play cursor p; equal cursors count
// as a whole free ring.
static int32_t room_before(int32_t p) {
  int32_t w = (int32_t)sound_device.write_cursor;
  return w < p ? p - w : p - w + stream_bytes;
}

void stream_write(const void* source, int32_t len) {
  if (4 * len != 0) {
    while (room_before(sound_play_cursor()) < 4 * len) {
      // Deviation: the wait for room also ends when the music is being stopped, so
      // a device that stopped playing cannot hold up stop_music; the block is
      // dropped. (tests/audio/music_threads_test.cpp: StopWhileDeviceStalls)
      if (stopping()) return;
      // Deviation: a device that went away is tried again every 500 ms while its
      // play cursor stands still, where waiting for room alone would never reach
      // the Lock that restores it. (tests/audio/music_threads_test.cpp:
      // DeviceBackAfterThreeFailedRestoresContinuesTheBlocksInOrder)
      if (sound_status() == sound_lost && !wait_for_device(true)) return;
      sleep_ms(1);
    }
  }
  SoundRegions regions;
  int32_t result = sound_lock((int32_t)sound_device.write_cursor, len, false, &regions);
  if (result == sound_lost) {
    sound_restore();
    result = sound_lock((int32_t)sound_device.write_cursor, len, false, &regions);
  }
  // Deviation: a block that meets a device gone away is kept until the device is
  // back (or the music stops) instead of being dropped, so the music carries on
  // from the block the mixer handed over. (tests/audio/music_threads_test.cpp:
  // DeviceBackAfterThreeFailedRestoresContinuesTheBlocksInOrder)
  while (result == sound_lost && sound_status() == sound_lost) {
    if (!wait_for_device(false)) return;
    result = sound_lock((int32_t)sound_device.write_cursor, len, false, &regions);
  }
  if (result == sound_ok) {
    const uint8_t* bytes = (const uint8_t*)source;
    std::memcpy(regions.first, bytes, regions.first_length);
    if (regions.second) {
      int32_t rest = len - regions.first_length;
      std::memcpy(regions.second, bytes + regions.first_length,
                  regions.second_length < rest ? regions.second_length : rest);
    }
    // Counted before the block is playable, so that a reader never sees the play
    // cursor inside a block that the count leaves out.
    sound_device.frames_written.fetch_add((uint32_t)len / 4, std::memory_order_acq_rel);
    sound_unlock(&regions);
  } else {
    sound_device.frames_written.fetch_add((uint32_t)len / 4, std::memory_order_acq_rel);
  }
  sound_device.write_cursor = (sound_device.write_cursor + (uint32_t)len) % (uint32_t)stream_bytes;
}

int64_t frames_heard() {
  for (;;) {
    uint32_t written = sound_device.frames_written.load(std::memory_order_acquire);
    int32_t played_at = sound_play_cursor() / 4;
    // A block written meanwhile may have moved the cursor past the count's end.
    if (sound_device.frames_written.load(std::memory_order_acquire) != written) continue;
    // The frames written but not yet played lie from the cursor up to the write
    // position; equal positions mean none (the device waits for the writer).
    int32_t written_at = static_cast<int32_t>(written % static_cast<uint32_t>(stream_frames));
    int64_t unplayed = ((written_at - played_at) % stream_frames + stream_frames) % stream_frames;
    int64_t heard = static_cast<int64_t>(written) - unplayed;
    return heard > 0 ? heard : 0;
  }
}
