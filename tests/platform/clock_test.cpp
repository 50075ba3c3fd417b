// The in-memory clock: sleeps on the owner thread move the virtual counter
// exactly; sleeps on any other thread leave it alone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"

namespace {

TEST(VirtualClock, OwnerSleepsAdvanceExactly) {
  select_backend(backend_memory);
  reset_memory_platform();
  EXPECT_EQ(perf_frequency(), virtual_frequency);
  set_virtual_clock(5);
  sleep_ms(250);
  sleep_ms(0);
  sleep_ms(-3);
  EXPECT_EQ(perf_counter(), 5 + 250 * virtual_frequency / 1000);
}

TEST(VirtualClock, OtherThreadsSleepForReal) {
  select_backend(backend_memory);
  reset_memory_platform();
  int64_t other_start = 0;
  int64_t other_end = 0;
  std::thread music([&] {
    other_start = perf_counter();
    sleep_ms(20);
    other_end = perf_counter();
  });
  music.join();
  EXPECT_EQ(virtual_clock(), 0);
  EXPECT_GE(other_end - other_start, 20 * virtual_frequency / 1000);
}

// A test's sleep for the other threads receives their sleeps (and they take no
// real time); the owner's sleeps still move the virtual clock and skip it.
std::atomic<int32_t> asked_ms{0};
void note_sleep(int32_t ms) { asked_ms.fetch_add(ms, std::memory_order_acq_rel); }

TEST(VirtualClock, OtherThreadSleepGoesThroughTheTestsHook) {
  select_backend(backend_memory);
  reset_memory_platform();
  asked_ms.store(0);
  set_other_thread_sleep(note_sleep);
  sleep_ms(40);
  std::thread music([] {
    sleep_ms(70);
    sleep_ms(1);
  });
  music.join();
  EXPECT_EQ(asked_ms.load(), 71);
  EXPECT_EQ(virtual_clock(), 40 * virtual_frequency / 1000);
  reset_memory_platform();
  std::thread after([] { sleep_ms(5); });
  after.join();
  EXPECT_EQ(asked_ms.load(), 71) << "reset_memory_platform leaves the hook in place";
}

}  // namespace
