// Calls on a thread of their own, waited for at most a bound; a call that outlives
// it is left behind and holds off every later call on its record until it returns.
#include "platform/bounded_call.h"

#include <chrono>
#include <system_error>

// The work and its argument, handed to the worker by value.
struct BoundedWork {
  BoundedCall* call;
  void (*work)(void*);
  void* argument;
};

static void run_work(BoundedWork job) {
  job.work(job.argument);
  job.call->finished.store(1, std::memory_order_release);
}

bool call_within(BoundedCall* call, void (*work)(void*), void* argument, int32_t limit_ms) {
  if (call_left_behind(call)) return false;
  // A call left behind that has returned since: its thread is done with the record.
  call->left_behind.store(0, std::memory_order_relaxed);
  call->finished.store(0, std::memory_order_release);
  try {
    call->worker = std::thread(run_work, BoundedWork{call, work, argument});
  } catch (const std::system_error&) {
    call->finished.store(1, std::memory_order_release);
    return false;
  }
  // Real time, in steps of 1 ms: the server's time, whichever clock the caller keeps.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (call->finished.load(std::memory_order_acquire) == 0) {
    if (std::chrono::steady_clock::now() >= give_up) {
      call->left_behind.store(1, std::memory_order_release);
      call->worker.detach();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  call->worker.join();
  return true;
}

bool call_left_behind(const BoundedCall* call) {
  return call->left_behind.load(std::memory_order_acquire) != 0 && call->finished.load(std::memory_order_acquire) == 0;
}

void reset_bounded_call(BoundedCall* call) {
  if (call->worker.joinable()) call->worker.join();
  while (call->finished.load(std::memory_order_acquire) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  call->left_behind.store(0, std::memory_order_release);
}
