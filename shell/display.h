// The display: the Display record (`display`: the output's size, the FrameBuffer
// every picture is composed in, the lost back buffer) and the steps that open the
// fullscreen 640 x 480 x 32 output with one back buffer and present to it.
#pragma once
#include <cstdint>

// The output's size, and so the FrameBuffer's.
constexpr int32_t display_width = 640;
constexpr int32_t display_height = 480;

struct Display {
  int32_t width;   // display_width once open_display has run, else 0
  int32_t height;  // display_height once open_display has run, else 0
  // display_width x display_height words 0x00RRGGBB, row by row from the top;
  // null outside the show (and outside a tool's drawing).
  uint32_t* frame_buffer;
  // Set when a Lock answered that the back buffer was lost; the next present
  // first tries to get it back.
  bool back_buffer_lost;
};
extern Display display;

// Opens the fullscreen output; false (with the reason in display_error()) when it cannot.
bool open_display();
// One line saying why the display last failed (empty when nothing has).
const char* display_error();
// Gives the desktop back. Only after a successful open_display.
void close_display();
// Allocates the display_width x display_height FrameBuffer (contents undefined
// until clear_frame); needs no open display, so tools draw through it too.
void alloc_frame_buffer();
// Frees the FrameBuffer and sets frame_buffer to null; safe when there is none.
void free_frame_buffer();
// Sets every word of the FrameBuffer to black.
void clear_frame();
// Copies the picture row by row into the back buffer at its pitch; when the back
// buffer is lost the frame is skipped and the buffer restored before the next one.
void present_frame(const uint32_t* pixels);
// present_frame, then poll_messages; returns poll_messages' answer.
bool present_and_poll(const uint32_t* pixels);
// Shows the back buffer, waiting until the flip can be queued.
void flip_display();
// Frees the FrameBuffer and puts the Display back to its closed start state (for tests).
void reset_display();
