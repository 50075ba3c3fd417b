// Routes the sound device operations to the back end in use: SDL2 audio for the
// show and the tools, the in-memory ring for tests.
#include "platform/sound.h"

#include "platform/platform.h"

// Defined in sdl_sound.cpp.
void sdl_sound_enumerate(bool (*visit)(const char* name));
bool sdl_sound_create_device();
void sdl_sound_release_device();
const char* sdl_sound_error();
bool sdl_sound_create_buffer(int32_t bytes);
bool sdl_sound_buffer_exists();
int32_t sdl_sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions);
void sdl_sound_unlock(const SoundRegions* regions);
int32_t sdl_sound_restore();
int32_t sdl_sound_status();
void sdl_sound_play_looping();
int32_t sdl_sound_play_cursor();
void sdl_sound_release_buffer();

// Defined in memory_sound.cpp.
void memory_sound_enumerate(bool (*visit)(const char* name));
bool memory_sound_create_device();
void memory_sound_release_device();
const char* memory_sound_error();
bool memory_sound_create_buffer(int32_t bytes);
bool memory_sound_buffer_exists();
int32_t memory_sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions);
void memory_sound_unlock(const SoundRegions* regions);
int32_t memory_sound_restore();
int32_t memory_sound_status();
void memory_sound_play_looping();
int32_t memory_sound_play_cursor();
void memory_sound_release_buffer();

static bool in_memory() { return current_backend() == backend_memory; }

void sound_enumerate(bool (*visit)(const char* name)) {
  if (in_memory()) return memory_sound_enumerate(visit);
  sdl_sound_enumerate(visit);
}

bool sound_create_device() {
  return in_memory() ? memory_sound_create_device() : sdl_sound_create_device();
}

void sound_release_device() {
  if (in_memory()) return memory_sound_release_device();
  sdl_sound_release_device();
}

const char* sound_error() {
  return in_memory() ? memory_sound_error() : sdl_sound_error();
}

bool sound_create_buffer(int32_t bytes) {
  return in_memory() ? memory_sound_create_buffer(bytes)
                                         : sdl_sound_create_buffer(bytes);
}

bool sound_buffer_exists() {
  return in_memory() ? memory_sound_buffer_exists() : sdl_sound_buffer_exists();
}

int32_t sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions) {
  return in_memory() ? memory_sound_lock(offset, bytes, entire, regions)
                                         : sdl_sound_lock(offset, bytes, entire, regions);
}

void sound_unlock(const SoundRegions* regions) {
  if (in_memory()) return memory_sound_unlock(regions);
  sdl_sound_unlock(regions);
}

int32_t sound_restore() {
  return in_memory() ? memory_sound_restore() : sdl_sound_restore();
}

int32_t sound_status() { return in_memory() ? memory_sound_status() : sdl_sound_status(); }

void sound_play_looping() {
  if (in_memory()) return memory_sound_play_looping();
  sdl_sound_play_looping();
}

int32_t sound_play_cursor() {
  return in_memory() ? memory_sound_play_cursor() : sdl_sound_play_cursor();
}

void sound_release_buffer() {
  if (in_memory()) return memory_sound_release_buffer();
  sdl_sound_release_buffer();
}
