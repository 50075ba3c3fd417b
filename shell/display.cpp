// The Display: opens the 640 x 480 x 32 output, owns the FrameBuffer, and
// presents it by a row copy into the locked back buffer followed by a flip.
#include "shell/display.h"

#include <cstring>

#include "platform/video.h"
#include "shell/window.h"

Display display = {0, 0};
uint32_t* frame_buffer = nullptr;

// Set when a Lock answered that the back buffer was lost; the next present first
// tries to get it back.
static bool back_buffer_lost = false;

bool open_display() {
  display.width = 640;
  display.height = 480;
  back_buffer_lost = false;
  return open_screen(display.width, display.height);
}

const char* display_error() { return video_error(); }

void close_display() { close_screen(); }

void alloc_frame_buffer() {
  free_frame_buffer();
  frame_buffer = new uint32_t[static_cast<size_t>(display.width) * display.height];
}

void free_frame_buffer() {
  delete[] frame_buffer;
  frame_buffer = nullptr;
}

void clear_frame() {
  if (frame_buffer == nullptr) return;
  std::memset(frame_buffer, 0, static_cast<size_t>(display.width) * display.height * 4);
}

void present_frame(const uint32_t* pixels) {
  // Deviation: a lost back buffer skips this frame's copy and is restored before
  // the next one; the copy is never made through a failed lock.
  // (tests/shell/display_test.cpp: LostBackBufferSkipsOneFrame)
  if (back_buffer_lost) {
    if (!restore_back_buffer()) return;
    back_buffer_lost = false;
  }
  uint8_t* surface = nullptr;
  int32_t pitch = 0;
  LockResult answer = lock_back_buffer(&surface, &pitch);
  // The busy answer is retried at once, with no sleep and no limit.
  while (answer == lock_still_drawing) answer = lock_back_buffer(&surface, &pitch);
  if (answer != lock_ok) {
    back_buffer_lost = true;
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
  display = {0, 0};
  back_buffer_lost = false;
}
