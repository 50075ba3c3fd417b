// The SDL2 back end on SDL's dummy video driver, asked for by name: the window,
// a lockable 640 x 480 back buffer, and flips held to the desktop refresh even
// though the driver itself never waits.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/video.h"
#include "shell/display.h"
#include "shell/window.h"

namespace {

TEST(SdlBackend, DummyDriverPresentsAndPacesFlips) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  select_backend(backend_sdl);
  reset_display();
  ASSERT_TRUE(open_window()) << video_error();
  ASSERT_TRUE(open_display()) << display_error();

  uint8_t* pixels = nullptr;
  int32_t pitch = 0;
  ASSERT_EQ(lock_back_buffer(&pixels, &pitch), lock_ok) << video_error();
  EXPECT_NE(pixels, nullptr);
  EXPECT_GE(pitch, 640 * 4);
  unlock_back_buffer();

  alloc_frame_buffer();
  clear_frame();
  const int32_t flips = 6;
  int64_t start = perf_counter();
  for (int32_t i = 0; i < flips; ++i) {
    present_and_poll(display.frame_buffer);
    flip_display();
  }
  double took_ms = static_cast<double>(perf_counter() - start) * 1000 / perf_frequency();
  // The dummy driver reports no refresh rate, so flips are held to 60 Hz; the
  // limiter sleeps whole milliseconds, so each gap is at least 15 ms.
  EXPECT_GE(took_ms, (flips - 1) * 15.0);

  reset_display();
  close_display();
  close_window();
  unsetenv("SDL_VIDEODRIVER");
}

}  // namespace
