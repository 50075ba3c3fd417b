// The show's window and its message pump: the window is created through the
// platform layer, and poll_messages handles one queued event per call.
#include "shell/window.h"

#include "platform/video.h"

bool quit_requested = false;

bool open_window() { return create_window("Quorvalen"); }

void close_window() { destroy_window(); }

// What an event does to the show: Escape and a request to close the window both
// ask it to end; every other event is let go.
static void window_proc(PlatformEvent e) {
  if (e == event_escape || e == event_close) quit_requested = true;
}

bool poll_messages() {
  PlatformEvent e = poll_event();
  if (e != event_none) window_proc(e);
  // Once the quit is retrieved every later call answers false too, so a loop
  // that reads the answer late still sees it.
  return !quit_requested;
}

void reset_window() { quit_requested = false; }
