// Routes the sound device operations to the back end in use: SDL2 audio for the
// show and the tools, the in-memory ring for tests.
#include "platform/sound.h"

#include "platform/platform.h"
#include "platform/sound_backends.h"

// Forwards each sound call, arguments and answer unchanged, to the table that current_backend()
// selects at that moment: SDL for any value but backend_memory. No device state is kept here, so
// switching back ends between creating a buffer and releasing it would send the release to a table
// that never made it.
static const SoundBackend& backend() {
  return current_backend() == backend_memory ? memory_sound_backend : sdl_sound_backend;
}

void sound_enumerate(bool (*visit)(const char* name)) { backend().sound_enumerate(visit); }

bool sound_create_device() { return backend().sound_create_device(); }

void sound_release_device() { backend().sound_release_device(); }

const char* sound_error() { return backend().sound_error(); }

bool sound_create_buffer(int32_t bytes) { return backend().sound_create_buffer(bytes); }

bool sound_buffer_exists() { return backend().sound_buffer_exists(); }

// Bounds and wrap-around are left to the table: in a 4096-byte ring, 1024 bytes at 3584 come as
// 512 in first and 512 in second.
int32_t sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions) {
  return backend().sound_lock(offset, bytes, entire, regions);
}

void sound_unlock(const SoundRegions* regions) { backend().sound_unlock(regions); }

int32_t sound_restore() { return backend().sound_restore(); }

int32_t sound_status() { return backend().sound_status(); }

void sound_play_looping() { backend().sound_play_looping(); }

int32_t sound_play_cursor() { return backend().sound_play_cursor(); }

void sound_pause(bool paused) { backend().sound_pause(paused); }

void sound_release_buffer() { backend().sound_release_buffer(); }

bool sound_stuck() { return backend().sound_stuck(); }
