// Calls that may wait without end on a server that stopped answering (a sound
// server that was stopped, say), made on a thread of their own and waited for at
// most a bound: the BoundedCall record, one per set of calls that share a server.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

struct BoundedCall {
  // The thread of the call under way; detached once the call outlived its bound.
  std::thread worker;
  // 1 once the worker's call has returned (release store after everything it wrote).
  std::atomic<int32_t> finished{1};
  // 1 once a call outlived its bound: it is left to finish by itself, and no call is
  // made on this record beside it. Once it has returned the record calls again.
  std::atomic<int32_t> left_behind{0};
};

// Runs work(argument) on a thread of its own and waits, in real time, at most
// limit_ms for it to return. True when it returned in time: whatever it wrote is
// then the caller's to read. False when it did not (the call is left behind), and,
// making no call, while a call left behind earlier is still under way, or when no
// thread could be started. A call left behind that has since returned is done
// with: what it wrote is the next caller's to read. work must not touch what the
// caller frees after a false answer. Not from two threads at once on one record.
bool call_within(BoundedCall* call, void (*work)(void*), void* argument, int32_t limit_ms);
// Whether a call left behind is still under way (a server that has stopped
// answering, or has not yet).
bool call_left_behind(const BoundedCall* call);
// Waits for a call left behind to return (the test lets it), then puts the
// record back to its start (for tests).
void reset_bounded_call(BoundedCall* call);
