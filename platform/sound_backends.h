// Inside the platform layer only: the table of operations each back end behind
// sound.h provides; sound.cpp hands each call to the table of the back end in use.
#pragma once
#include <cstdint>

#include "platform/sound.h"

struct SoundBackend {
  void (*sound_enumerate)(bool (*visit)(const char* name));
  bool (*sound_create_device)();
  void (*sound_release_device)();
  const char* (*sound_error)();
  bool (*sound_create_buffer)(int32_t bytes);
  bool (*sound_buffer_exists)();
  int32_t (*sound_lock)(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions);
  void (*sound_unlock)(const SoundRegions* regions);
  int32_t (*sound_restore)();
  int32_t (*sound_status)();
  void (*sound_play_looping)();
  int32_t (*sound_play_cursor)();
  void (*sound_pause)(bool paused);
  void (*sound_release_buffer)();
  bool (*sound_stuck)();
};

extern const SoundBackend sdl_sound_backend;
extern const SoundBackend memory_sound_backend;
