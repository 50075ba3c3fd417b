// Test controls of the in-memory back end: the virtual clock, the scripted back
// buffer (pitch, Lock answers, lost surface), the flip record and the event queue.
#pragma once
#include <cstdint>

#include "platform/video.h"

// Ticks per second of the virtual clock.
const int64_t virtual_frequency = 1000000;

// The virtual counter. Only sleeps and perf_counter calls on the thread that
// selected the memory back end use it; other threads sleep and count in real time.
int64_t virtual_clock();
void set_virtual_clock(int64_t ticks);
void advance_virtual_clock(int64_t ticks);
// Called on the owner thread each time its sleeps or advance_virtual_clock move
// the virtual clock on, with the new time (virtual-time music follows it). Null
// removes it. The hook must not sleep on the owner thread itself.
typedef void (*ClockHook)(int64_t virtual_ticks);
void set_virtual_clock_hook(ClockHook hook);
// Called by sleep_ms instead of the real sleep on every thread but the owner (the
// threads that sleep in real time, such as the music's), with the milliseconds
// asked; null (the default) sleeps for real. A test counts those sleeps with it,
// or holds a thread inside one. Set and clear it only while no such thread runs.
typedef void (*OtherThreadSleep)(int32_t ms);
void set_other_thread_sleep(OtherThreadSleep sleep);

// Row pitch in bytes of the back buffer made by the next open_screen (at least
// width x 4; default width x 4). Bytes the display never writes stay 0xA5.
void set_memory_pitch(int32_t pitch);
// Queues answers for the next locks, in order; with none queued a lock answers
// lock_ok. A lock_lost answer loses the surface: every lock then answers lock_lost
// until restore_back_buffer.
void queue_lock_answer(LockResult answer);
// Makes the next create_window or open_screen fail with this reason (null: none).
void fail_next_open(const char* reason);
// Puts an event at the end of the window's queue.
void queue_event(PlatformEvent e);
// Events still queued.
int32_t memory_queued_events();
// Whether the window is fullscreen now, and how often set_fullscreen changed it.
bool memory_fullscreen();
int32_t memory_mode_switches();
// The text of the last error box shown (empty when none was), and how many were.
const char* memory_error_box();
int32_t memory_error_box_count();

// The back buffer as it is now: height rows of memory_pitch() bytes; null when closed.
uint8_t* memory_back_buffer();
int32_t memory_pitch();
// Counts since reset_memory_platform.
int32_t memory_lock_count();     // lock_back_buffer calls, whatever they answered
int32_t memory_unlock_count();
int32_t memory_flip_count();
int32_t memory_restore_count();
// The picture shown by the last flip, width x height packed words; null before one.
const uint32_t* memory_last_flip();

// Called at every flip with the picture shown (width x height packed words), the
// virtual clock at the flip and the flip's number from 1. Null removes it.
typedef void (*FlipHook)(const uint32_t* pixels, int32_t width, int32_t height,
                         int64_t virtual_ticks, int32_t flip_number);
void set_flip_hook(FlipHook hook);

// The virtual clock back at 0, with no hook and no stand-in for other threads' sleeps.
void reset_memory_clock();
// Closes everything and puts every control and count of the window, the
// display and the clock back to its start state (reset_memory_clock included).
void reset_memory_platform();
