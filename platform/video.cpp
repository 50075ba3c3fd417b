// Hands each window and display call to the chosen back end, and keeps the text
// of the last failure.
#include "platform/video.h"

#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"
#include "platform/video_backends.h"

// Forwards window and display calls to the table current_backend() selects at each call, and holds
// one error text and one display-loss hook whichever table is in use. Forwarding a call that
// succeeds does not clear the text, so it tells something only after a reported failure.
static char error_text[256] = "";

void set_video_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Cuts the text to 255 characters and still ends it with a null, which the loop below needs to
  // stop.
  std::vsnprintf(error_text, sizeof error_text, format, args);
  va_end(args);
  for (char* c = error_text; *c; ++c) {
    if (*c == '\n' || *c == '\r') *c = ' ';
  }
}

// Points into the shared buffer, so the next set_video_error overwrites what the caller holds;
// copy the text to keep it.
const char* video_error() { return error_text; }

DisplayLoss display_loss = {nullptr};

void reset_display_loss() { display_loss = DisplayLoss{nullptr}; }

static const VideoBackend& backend() {
  return current_backend() == backend_memory ? memory_video_backend : sdl_video_backend;
}

bool create_window(const char* title, bool fullscreen) { return backend().create_window(title, fullscreen); }

void set_fullscreen(bool fullscreen) { backend().set_fullscreen(fullscreen); }

bool take_quit() { return backend().take_quit(); }

bool show_error_box(const char* title, const char* text) { return backend().show_error_box(title, text); }

void destroy_window() { backend().destroy_window(); }

PlatformEvent poll_event() { return backend().poll_event(); }

bool open_screen(int32_t width, int32_t height) { return backend().open_screen(width, height); }

void close_screen() { backend().close_screen(); }

LockResult lock_back_buffer(uint8_t** pixels, int32_t* pitch) {
  return backend().lock_back_buffer(pixels, pitch);
}

void unlock_back_buffer() { backend().unlock_back_buffer(); }

void flip_screen() { backend().flip_screen(); }

bool restore_back_buffer() { return backend().restore_back_buffer(); }
