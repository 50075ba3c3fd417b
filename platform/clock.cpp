// The performance counter and sleep of both back ends: SDL's counter, and the
// in-memory virtual counter that only its owner thread's sleeps move.
#include "platform/clock.h"

#include <SDL.h>

#include <chrono>
#include <thread>

#include "platform/memory_platform.h"
#include "platform/platform.h"

// The virtual counter; touched only by the thread that owns it.
static int64_t virtual_ticks = 0;
static ClockHook clock_hook = nullptr;
// Set by a test while no thread other than the owner runs; read by those threads.
static OtherThreadSleep other_thread_sleep = nullptr;

int64_t virtual_clock() { return virtual_ticks; }
void set_virtual_clock(int64_t ticks) { virtual_ticks = ticks; }
void advance_virtual_clock(int64_t ticks) {
  virtual_ticks += ticks;
  if (clock_hook) clock_hook(virtual_ticks);
}
void set_virtual_clock_hook(ClockHook hook) { clock_hook = hook; }
void set_other_thread_sleep(OtherThreadSleep sleep) { other_thread_sleep = sleep; }

// Real time in virtual_frequency ticks, for memory-mode threads that do not own
// the virtual clock, so they never move the show's time.
static int64_t real_micro_ticks() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

int64_t perf_frequency() {
  if (current_backend() == backend_memory) return virtual_frequency;
  return static_cast<int64_t>(SDL_GetPerformanceFrequency());
}

int64_t perf_counter() {
  if (current_backend() == backend_memory) {
    return on_virtual_clock_thread() ? virtual_ticks : real_micro_ticks();
  }
  return static_cast<int64_t>(SDL_GetPerformanceCounter());
}

void sleep_ms(int32_t ms) {
  if (ms < 0) ms = 0;
  if (on_virtual_clock_thread()) {
    advance_virtual_clock(static_cast<int64_t>(ms) * virtual_frequency / 1000);
    return;
  }
  if (other_thread_sleep != nullptr && current_backend() == backend_memory) {
    other_thread_sleep(ms);
    return;
  }
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
