// The back-end choice, read by every platform call from any thread, and the
// mark of the thread that owns the in-memory back end's virtual clock.
#include "platform/platform.h"

#include <atomic>

static std::atomic<int32_t> backend{backend_sdl};
// Per thread, so the owner test needs nothing shared between threads.
static thread_local bool owns_virtual_clock = false;

void select_backend(PlatformBackend b) {
  owns_virtual_clock = (b == backend_memory);
  backend.store(b, std::memory_order_release);
}

PlatformBackend current_backend() {
  return static_cast<PlatformBackend>(backend.load(std::memory_order_acquire));
}

bool on_virtual_clock_thread() {
  return owns_virtual_clock && current_backend() == backend_memory;
}
