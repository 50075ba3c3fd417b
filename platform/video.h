// The window, its event queue and the 640 x 480 x 32 output with a lockable back
// buffer, as one current instance each, served by the chosen back end.
#pragma once
#include <cstdint>

// What the window reports. event_toggle_fullscreen stands for Alt+Enter and F11;
// event_motion and event_other are events the show has no use for.
enum PlatformEvent : int32_t {
  event_none, event_escape, event_close, event_other, event_toggle_fullscreen, event_motion
};
enum LockResult : int32_t { lock_ok, lock_still_drawing, lock_lost };

// Creates the show's window, over the whole screen with the cursor hidden when
// fullscreen, else as a resizable window of 640 x 480 times the largest whole
// factor that fits the screen; false (reason in video_error) when there is no
// screen to show it on. Mouse motion and other input the show has no use for is
// kept out of the queue where the back end can do so.
bool create_window(const char* title, bool fullscreen);
// Switches the open window between fullscreen and the resizable window; the
// picture keeps its 4:3 shape either way.
void set_fullscreen(bool fullscreen);
// Destroys the window and gives everything it held back. Safe to call when closed.
void destroy_window();
// Takes one queued event off the window's queue; event_none when it is empty.
PlatformEvent poll_event();
// Takes a request to quit (Escape, the window closed, SIGTERM) off the queue,
// wherever it waits in it, whatever comes before it; true when there was one.
bool take_quit();
// Shows text in a modal error box titled title and returns once the user has
// closed it; needs no open window. False when no box could be shown.
bool show_error_box(const char* title, const char* text);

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

// Called when the connection to the display server is lost for good (the X
// server went away), on the main thread, from inside the window system's library
// while some call of this layer waits on the connection. Nothing can be drawn or
// polled any more, and the hook must not return.
typedef void (*DisplayLostHook)(const char* reason);
// What the layer does when the display server goes away.
struct DisplayLoss {
  // Null: the window system's own ending (Xlib prints a line and calls exit,
  // which runs every static destructor, music threads and all).
  DisplayLostHook hook;
};
extern DisplayLoss display_loss;
// No hook.
void reset_display_loss();
