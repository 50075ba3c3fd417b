// The ring as a device plays it: what the writer has unlocked is playable, the
// reader plays that and silence past it, both positions counted modulo twice the
// ring's size.
#include "platform/play_ring.h"

#include <cstring>

void ring_reset(PlayRing* ring, uint8_t* bytes, int32_t size) {
  ring->bytes = bytes;
  ring->size = size;
  ring->filled_to.store(0, std::memory_order_release);
  ring->played_to.store(0, std::memory_order_release);
}

void ring_unlocked(PlayRing* ring, const SoundRegions* regions) {
  int32_t size = ring->size;
  if (size <= 0 || ring->bytes == nullptr || regions->first == nullptr) return;
  int32_t length = regions->first_length + regions->second_length;
  if (length <= 0) return;
  int32_t end = regions->second != nullptr ? regions->second_length
                                           : static_cast<int32_t>(regions->first - ring->bytes) + regions->first_length;
  end %= size;
  int32_t filled = ring->filled_to.load(std::memory_order_relaxed);
  int32_t advance = ((end - filled % size) % size + size) % size;
  // The whole ring, as the clearing Lock hands it out, is playable but for its last
  // frame: a reader that played all of it then waits one frame short of offset 0,
  // where the writer's room test (equal cursors: a free ring) cannot take the
  // full ring for an empty one, and its cursor reads past the ring's middle.
  if (length >= size) advance = size - 4;
  // The release store publishes the written bytes to the reader's acquire load.
  ring->filled_to.store((filled + advance) % (2 * size), std::memory_order_release);
}

int32_t ring_play(PlayRing* ring, uint8_t* out, int32_t len) {
  int32_t size = ring->size;
  if (size <= 0 || ring->bytes == nullptr) {
    std::memset(out, 0, static_cast<size_t>(len));
    return 0;
  }
  int32_t span = 2 * size;
  int32_t filled = ring->filled_to.load(std::memory_order_acquire);
  int32_t played = ring->played_to.load(std::memory_order_relaxed);
  int32_t playable = ((filled - played) % span + span) % span;
  int32_t count = playable < len ? playable : len;
  int32_t done = 0;
  while (done < count) {
    int32_t at = (played + done) % size;
    int32_t part = size - at < count - done ? size - at : count - done;
    std::memcpy(out + done, ring->bytes + at, static_cast<size_t>(part));
    done += part;
  }
  std::memset(out + count, 0, static_cast<size_t>(len - count));
  // The release store tells the writer that these bytes have been read.
  ring->played_to.store((played + count) % span, std::memory_order_release);
  return count;
}

int32_t ring_cursor(const PlayRing* ring) {
  if (ring->size <= 0) return 0;
  return ring->played_to.load(std::memory_order_acquire) % ring->size;
}

bool split_ring_span(uint8_t* ring, int32_t size, int32_t offset, int32_t bytes, bool entire,
                     SoundRegions* regions) {
  *regions = SoundRegions{nullptr, 0, nullptr, 0};
  if (entire) {
    offset = 0;
    bytes = size;
  }
  if (offset < 0 || offset >= size || bytes < 0 || bytes > size) return false;
  int32_t first = bytes < size - offset ? bytes : size - offset;
  regions->first = ring + offset;
  regions->first_length = first;
  if (first < bytes) {
    regions->second = ring;
    regions->second_length = bytes - first;
  }
  return true;
}
