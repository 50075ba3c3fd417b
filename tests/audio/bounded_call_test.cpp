// Calls bounded in time: a call that answers hands back what it wrote; one that
// does not is left behind, and no call is made on its record beside it; once it
// has returned after all, the record calls again (a server that was only slow).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/bounded_call.h"

namespace {

struct Work {
  std::atomic<int32_t> released{1};  // 0: the call waits until the test sets it
  std::atomic<int32_t> calls{0};
  int32_t answer = 0;                // written by the call, read by the caller
};

void work(void* argument) {
  Work* w = static_cast<Work*>(argument);
  w->calls.fetch_add(1);
  while (w->released.load(std::memory_order_acquire) == 0) w->released.wait(0, std::memory_order_acquire);
  w->answer = 42;
}

void release(Work* w) {
  w->released.store(1, std::memory_order_release);
  w->released.notify_all();
}

TEST(BoundedCall, AnAnswerInTimeIsHandedBack) {
  BoundedCall call;
  Work w;
  // A limit no machine needs for a call that does nothing.
  ASSERT_TRUE(call_within(&call, work, &w, 60000));
  EXPECT_EQ(w.answer, 42);
  EXPECT_FALSE(call_left_behind(&call));
  EXPECT_TRUE(call_within(&call, work, &w, 60000));
  EXPECT_EQ(w.calls.load(), 2);
}

TEST(BoundedCall, ACallThatDoesNotAnswerIsLeftBehindAndHoldsOffTheRest) {
  BoundedCall call;
  Work stuck;
  stuck.released.store(0);
  // The call waits for the test, which lets it go only after the answer.
  EXPECT_FALSE(call_within(&call, work, &stuck, 50));
  EXPECT_TRUE(call_left_behind(&call));
  EXPECT_EQ(stuck.calls.load(), 1);
  // Later calls are not made at all while it is under way.
  Work later;
  EXPECT_FALSE(call_within(&call, work, &later, 60000));
  EXPECT_EQ(later.calls.load(), 0);
  // Once the call left behind has returned, what it wrote is there and the record
  // calls again.
  release(&stuck);
  while (call_left_behind(&call)) std::this_thread::yield();
  EXPECT_EQ(stuck.answer, 42);
  EXPECT_TRUE(call_within(&call, work, &later, 60000));
  EXPECT_EQ(later.answer, 42);
  EXPECT_EQ(later.calls.load(), 1);
  reset_bounded_call(&call);
}

}  // namespace
