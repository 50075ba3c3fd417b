// Stand-in for the show until its clips exist: a black screen, held for a while
// or until the viewer asks to quit.
#include "show/show_script.h"

#include "platform/clock.h"
#include "shell/display.h"
#include "shell/window.h"

// How long the black screen stays up.
static const int32_t black_screen_ms = 10000;

void run_show() {
  alloc_frame_buffer();
  int64_t start = perf_counter();
  int64_t end = start + perf_frequency() * black_screen_ms / 1000;
  while (perf_counter() < end) {
    clear_frame();
    bool keep_running = present_and_poll(frame_buffer);
    flip_display();
    if (!keep_running) break;
    sleep_ms(16);
  }
  free_frame_buffer();
}
