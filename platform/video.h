// The window, its event queue and the 640 x 480 x 32 output with a lockable back
// buffer, as one current instance each, served by the chosen back end.
#pragma once
#include <cstdint>

enum PlatformEvent : int32_t { event_none, event_escape, event_close, event_other };
enum LockResult : int32_t { lock_ok, lock_still_drawing, lock_lost };

// Creates the show's window over the whole screen with the cursor hidden; false
// (reason in video_error) when there is no screen to show it on.
bool create_window(const char* title);
// Destroys the window and gives everything it held back. Safe to call when closed.
void destroy_window();
// Takes one queued event off the window's queue; event_none when it is empty.
PlatformEvent poll_event();

// Opens the output at width x height, 32 bits per pixel 0x00RRGGBB, with one back
// buffer; needs the window. False (reason in video_error) when it cannot.
bool open_screen(int32_t width, int32_t height);
// Gives the screen back (the desktop's mode). Safe to call when closed.
void close_screen();
// Locks the back buffer for writing: on lock_ok, *pixels is its top-left pixel and
// *pitch the byte distance between rows; otherwise both are left alone.
LockResult lock_back_buffer(uint8_t** pixels, int32_t* pitch);
// Hands the written back buffer back; only after lock_ok.
void unlock_back_buffer();
// Shows the back buffer; returns no sooner than the screen can show a new picture.
void flip_screen();
// Tries to get a lost back buffer back; true when it can be locked again.
bool restore_back_buffer();

// The reason for the last failure, one line, never null.
const char* video_error();
