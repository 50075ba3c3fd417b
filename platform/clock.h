// Time for the show and the music threads: a 64-bit performance counter with its
// frequency, and a sleep in whole milliseconds.
#pragma once
#include <cstdint>

// Counter ticks per second (always above 0).
int64_t perf_frequency();
// The counter now; only differences between two readings mean anything.
int64_t perf_counter();
// Sleeps ms milliseconds; 0 (or less) gives up the rest of the time slice. On the
// thread that chose the in-memory back end it moves the virtual clock instead.
void sleep_ms(int32_t ms);
