// The program's entry point and its outermost order: window, display, the show,
// and everything closed again in reverse order.
#include <cstdio>

#include "audio/sound_device.h"
#include "music/song.h"
#include "platform/sound.h"
#include "shell/display.h"
#include "shell/window.h"
#include "show/show_script.h"

// Any start-up failure ends the program with one line on stderr and exit code 1,
// after giving back what was already opened.
static int fail_to_start(const char* what) {
  std::fprintf(stderr, "quorvalen: %s: %s\n", what, display_error());
  return 1;
}

int main() {
  // Deviation: a display that cannot be opened is reported and ends with 1,
  // where a silent 0 would hide the failure. (tests/shell/tests.cmake: shell_e2e_no_display)
  if (!open_window()) return fail_to_start("cannot open the 640x480 display");
  if (!open_display()) {
    int code = fail_to_start("cannot open the 640x480 display");
    close_window();
    return code;
  }
  // Deviation: without a sound device the show is not skipped in silence; it is
  // reported and ends with 1 after the display is given back.
  // (tests/audio/tests.cmake: audio_e2e_no_sound)
  if (!open_sound()) {
    std::fprintf(stderr, "quorvalen: no sound device could be opened: %s\n", sound_error());
    close_sound();
    close_display();
    close_window();
    return 1;
  }
  reset_song_list();
  // Deviation: a data file that is missing, refused or never complete ends the
  // show with its one line and 1; the music is stopped and the display given back
  // first. (tests/show/show_test.cpp, tests/show/tests.cmake: show_e2e_missing_file)
  bool played = run_show();
  if (!played) std::fprintf(stderr, "quorvalen: %s\n", show_error());
  close_sound();
  close_display();
  close_window();
  return played ? 0 : 1;
}
