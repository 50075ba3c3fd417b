// The show's window and its message pump: the window is created through the
// platform layer, and poll_messages handles one event the show acts on per call.
#include "shell/window.h"

#include "platform/video.h"

bool quit_requested = false;
bool window_fullscreen = true;

bool open_window() { return create_window("Quorvalen", window_fullscreen); }

void close_window() { destroy_window(); }

// What an event does to the show: Escape and a request to close the window both
// ask it to end; Alt+Enter and F11 switch between fullscreen and the window.
static void window_proc(PlatformEvent e) {
  if (e == event_escape || e == event_close) quit_requested = true;
  if (e == event_toggle_fullscreen) {
    window_fullscreen = !window_fullscreen;
    set_fullscreen(window_fullscreen);
  }
}

static bool of_no_use(PlatformEvent e) { return e == event_other || e == event_motion; }

bool poll_messages() {
  // Deviation: a request to quit is taken before anything queued ahead of it, and
  // events the show has no use for (mouse motion above all) are let go on the way
  // to the next one it acts on, so a moving mouse cannot hold Escape back for
  // seconds. (tests/shell/window_test.cpp: PumpTest;
  // tests/show/playback_test.cpp: EscapeBehindAMotionStormEndsTheLoopAfterThePass)
  if (take_quit()) {
    quit_requested = true;
  } else {
    PlatformEvent e = poll_event();
    while (of_no_use(e)) e = poll_event();
    if (e != event_none) window_proc(e);
  }
  // Once the quit is retrieved every later call answers false too, so a loop
  // that reads the answer late still sees it.
  return !quit_requested;
}

bool quit_pending() {
  if (!quit_requested && take_quit()) quit_requested = true;
  return quit_requested;
}

void reset_window() {
  quit_requested = false;
  window_fullscreen = true;
}
