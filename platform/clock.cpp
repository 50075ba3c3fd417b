// The performance counter and sleep of both back ends: SDL's counter, and the
// in-memory virtual counter that only its owner thread's sleeps move.
#include "platform/clock.h"

#include <SDL.h>

#include <chrono>
#include <thread>

#include "platform/memory_platform.h"
#include "platform/platform.h"

// The in-memory back end's clock; reset_memory_clock gives every field its
// start value.
struct MemoryClock {
  int64_t ticks = 0;  // the virtual counter, touched only by the thread that owns it
  ClockHook hook = nullptr;
  // Set by a test while no thread other than the owner runs; read by those threads.
  OtherThreadSleep other_thread_sleep = nullptr;
};
static MemoryClock memory_clock;

void reset_memory_clock() { memory_clock = MemoryClock{}; }

int64_t virtual_clock() { return memory_clock.ticks; }
void set_virtual_clock(int64_t ticks) { memory_clock.ticks = ticks; }
void advance_virtual_clock(int64_t ticks) {
  memory_clock.ticks += ticks;
  if (memory_clock.hook) memory_clock.hook(memory_clock.ticks);
}
void set_virtual_clock_hook(ClockHook hook) { memory_clock.hook = hook; }
void set_other_thread_sleep(OtherThreadSleep sleep) { memory_clock.other_thread_sleep = sleep; }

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
    return on_virtual_clock_thread() ? memory_clock.ticks : real_micro_ticks();
  }
  return static_cast<int64_t>(SDL_GetPerformanceCounter());
}

void sleep_ms(int32_t ms) {
  if (ms < 0) ms = 0;
  if (on_virtual_clock_thread()) {
    advance_virtual_clock(static_cast<int64_t>(ms) * virtual_frequency / 1000);
    return;
  }
  if (memory_clock.other_thread_sleep != nullptr && current_backend() == backend_memory) {
    memory_clock.other_thread_sleep(ms);
    return;
  }
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
