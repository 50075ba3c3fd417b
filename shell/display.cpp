// The Display: opens the 640 x 480 x 32 output, owns the FrameBuffer, and
// presents it by a row copy into the locked back buffer followed by a flip.
#include "shell/display.h"

#include <cstring>

#include "platform/video.h"
#include "shell/window.h"

Display display = {0, 0, nullptr, false};

bool open_display() {
  display.width = display_width;
  display.height = display_height;
  display.back_buffer_lost = false;
  return open_screen(display.width, display.height);
}

const char* display_error() { return video_error(); }

void close_display() { close_screen(); }

void alloc_frame_buffer() {
  free_frame_buffer();
  display.frame_buffer = new uint32_t[static_cast<size_t>(display_width) * display_height];
}

void free_frame_buffer() {
  delete[] display.frame_buffer;
  display.frame_buffer = nullptr;
}

void clear_frame() {
  if (display.frame_buffer == nullptr) return;
  std::memset(display.frame_buffer, 0, static_cast<size_t>(display_width) * display_height * 4);
}

void present_frame(const uint32_t* pixels) {
  // Deviation: a lost back buffer skips this frame's copy and is restored before
  // the next one; the copy is never made through a failed lock.
  // (tests/shell/display_test.cpp: LostBackBufferSkipsOneFrame)
  if (display.back_buffer_lost) {
    if (!restore_back_buffer()) return;
    display.back_buffer_lost = false;
  }
  uint8_t* surface = nullptr;
  int32_t pitch = 0;
  LockResult answer = lock_back_buffer(&surface, &pitch);
  // The busy answer is retried at once, with no sleep and no limit.
  while (answer == lock_still_drawing) answer = lock_back_buffer(&surface, &pitch);
  if (answer != lock_ok) {
    display.back_buffer_lost = true;
    return;
  }
  const size_t row_bytes = static_cast<size_t>(display.width) * 4;
  for (int32_t y = 0; y < display.height; ++y) {
    std::memcpy(surface + static_cast<size_t>(y) * pitch, pixels + static_cast<size_t>(y) * display.width,
                row_bytes);
  }
  unlock_back_buffer();
}

bool present_and_poll(const uint32_t* pixels) {
  present_frame(pixels);
  return poll_messages();
}

void flip_display() { flip_screen(); }

void reset_display() {
  free_frame_buffer();
  display = {0, 0, nullptr, false};
}
