// Hands each window and display call to the chosen back end, and keeps the text
// of the last failure.
#include "platform/video.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "platform/video_backends.h"

static char error_text[256] = "";

void set_video_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_text, sizeof error_text, format, args);
  va_end(args);
  for (char* c = error_text; *c; ++c) {
    if (*c == '\n' || *c == '\r') *c = ' ';
  }
}

const char* video_error() { return error_text; }

static bool in_memory() { return current_backend() == backend_memory; }

bool create_window(const char* title, bool fullscreen) {
  return in_memory() ? memory_create_window(title, fullscreen) : sdl_create_window(title, fullscreen);
}

void set_fullscreen(bool fullscreen) {
  if (in_memory()) memory_set_fullscreen(fullscreen);
  else sdl_set_fullscreen(fullscreen);
}

bool take_quit() { return in_memory() ? memory_take_quit() : sdl_take_quit(); }

bool show_error_box(const char* title, const char* text) {
  return in_memory() ? memory_show_error_box(title, text) : sdl_show_error_box(title, text);
}

void destroy_window() {
  if (in_memory()) memory_destroy_window();
  else sdl_destroy_window();
}

PlatformEvent poll_event() { return in_memory() ? memory_poll_event() : sdl_poll_event(); }

bool open_screen(int32_t width, int32_t height) {
  return in_memory() ? memory_open_screen(width, height) : sdl_open_screen(width, height);
}

void close_screen() {
  if (in_memory()) memory_close_screen();
  else sdl_close_screen();
}

LockResult lock_back_buffer(uint8_t** pixels, int32_t* pitch) {
  return in_memory() ? memory_lock_back_buffer(pixels, pitch) : sdl_lock_back_buffer(pixels, pitch);
}

void unlock_back_buffer() {
  if (in_memory()) memory_unlock_back_buffer();
  else sdl_unlock_back_buffer();
}

void flip_screen() {
  if (in_memory()) memory_flip_screen();
  else sdl_flip_screen();
}

bool restore_back_buffer() {
  return in_memory() ? memory_restore_back_buffer() : sdl_restore_back_buffer();
}
