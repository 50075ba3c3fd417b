// The show's window and its message pump: the window is created through the
// platform layer, and poll_messages handles one event the show acts on per call.
#include "shell/window.h"

#include "platform/video.h"

ShowWindow show_window = {false, true};

bool open_window() { return create_window("Quorvalen", show_window.fullscreen); }

void close_window() { destroy_window(); }

// What an event does to the show: Escape and a request to close the window both
// ask it to end; Alt+Enter and F11 switch between fullscreen and the window.
static void window_proc(PlatformEvent e) {
  if (e == event_escape || e == event_close) show_window.quit_requested = true;
  if (e == event_toggle_fullscreen) {
    show_window.fullscreen = !show_window.fullscreen;
    set_fullscreen(show_window.fullscreen);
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
    show_window.quit_requested = true;
  } else {
    PlatformEvent e = poll_event();
    while (of_no_use(e)) e = poll_event();
    if (e != event_none) window_proc(e);
  }
  // Once the quit is retrieved every later call answers false too, so a loop
  // that reads the answer late still sees it.
  return !show_window.quit_requested;
}

bool quit_pending() {
  if (!show_window.quit_requested && take_quit()) show_window.quit_requested = true;
  return show_window.quit_requested;
}

void reset_window() {
  show_window.quit_requested = false;
  show_window.fullscreen = true;
}
