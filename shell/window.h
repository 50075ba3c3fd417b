// The show's window and its message pump: one queued event handled per call.
#pragma once

// Set once poll_messages has seen Escape or a request to close the window; the
// playback loops end after their current pass when it is set. Main thread only.
extern bool quit_requested;

// Creates the show's window and hides the cursor; false when there is no screen.
bool open_window();
// Destroys the window; safe when it is not open.
void close_window();
// Handles at most one queued event; false once a quit (Escape, window closed) is retrieved.
bool poll_messages();
// Clears quit_requested (for tests).
void reset_window();
