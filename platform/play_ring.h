// The ring as a device plays it, shared by the writer's Lock and Unlock and the
// device's reader: a span becomes playable when it is unlocked, and the reader
// plays only playable bytes, silence past them, so it never reads a span while it
// is being written and never plays stale bytes twice.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/sound.h"

// Positions count modulo twice the ring's size, so that a full ring (the cleared
// ring before Play) is told from an empty one.
struct PlayRing {
  uint8_t* bytes = nullptr;
  int32_t size = 0;
  std::atomic<int32_t> filled_to{0};  // written by the writer: end of the playable bytes
  std::atomic<int32_t> played_to{0};  // written by the reader: where it plays next
};

// Points ring at bytes (size bytes), nothing playable, the reader at 0. Only while
// no reader runs.
void ring_reset(PlayRing* ring, uint8_t* bytes, int32_t size);
// The writer has unlocked regions (handed out by split_ring_span over ring->bytes):
// everything up to their end becomes playable, the bytes between the old end and
// their start included (a dropped block plays what the ring held there). Regions
// covering the whole ring (the clearing) make all of it but the last frame
// (4 bytes) playable.
void ring_unlocked(PlayRing* ring, const SoundRegions* regions);
// The reader: fills out with len bytes, the playable ones from the play position
// on and silence (zeros) for the rest, and moves the position past the playable
// ones only. Returns the number of playable bytes it played.
int32_t ring_play(PlayRing* ring, uint8_t* out, int32_t len);
// The play position as a byte offset in the ring, for the writer's room test.
int32_t ring_cursor(const PlayRing* ring);
// Splits a span of a ring of size bytes into the regions a Lock hands out; false
// (nothing handed out) when the span is larger than the ring or starts outside it.
bool split_ring_span(uint8_t* ring, int32_t size, int32_t offset, int32_t bytes, bool entire,
                     SoundRegions* regions);
