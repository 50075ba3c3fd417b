// Inside the platform layer only: the table of operations each back end behind
// video.h provides, and the shared last-error text they report through.
#pragma once
#include <cstdint>

#include "platform/video.h"

// Sets the text video_error returns (printf format, cut to one line).
void set_video_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The operations every back end provides, one table per back end; video.cpp
// hands each call of video.h to the table of the back end in use.
struct VideoBackend {
  bool (*create_window)(const char* title, bool fullscreen);
  void (*set_fullscreen)(bool fullscreen);
  bool (*take_quit)();
  bool (*show_error_box)(const char* title, const char* text);
  void (*destroy_window)();
  PlatformEvent (*poll_event)();
  bool (*open_screen)(int32_t width, int32_t height);
  void (*close_screen)();
  LockResult (*lock_back_buffer)(uint8_t** pixels, int32_t* pitch);
  void (*unlock_back_buffer)();
  void (*flip_screen)();
  bool (*restore_back_buffer)();
};

extern const VideoBackend sdl_video_backend;
extern const VideoBackend memory_video_backend;
