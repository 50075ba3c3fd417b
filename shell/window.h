// The show's window and its message pump: the ShowWindow record (`show_window`:
// quit requested, fullscreen or not); a request to quit is seen at once, one
// event the show acts on is handled per call, the rest are let go.
#pragma once

// The window's state; main thread only.
struct ShowWindow {
  // Set once poll_messages has seen Escape or a request to close the window;
  // the playback loops end after their current pass when it is set.
  bool quit_requested;
  // Whether the window fills the screen: how open_window makes it (true unless
  // set before), then switched by Alt+Enter and F11.
  bool fullscreen;
};
extern ShowWindow show_window;

// Creates the show's window, fullscreen with the cursor hidden or as a resizable
// window after window_fullscreen; false when there is no screen.
bool open_window();
// Destroys the window; safe when it is not open.
void close_window();
// Takes a waiting request to quit first, wherever it is in the queue; otherwise
// handles the next event the show acts on, letting go of the events before it
// that it has no use for. False once a quit (Escape, window closed) is retrieved.
bool poll_messages();
// Whether a quit has been retrieved or is now waiting in the queue (which it then
// takes), without handling any other event: the playback loops ask at the end of a
// pass's wait, so a quit that came during the wait ends the loop there.
bool quit_pending();
// Clears quit_requested and makes the next window fullscreen (for tests).
void reset_window();
