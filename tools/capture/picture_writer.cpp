// The picture stream on its own thread: each flip's picture is copied into a ring,
// and the writer thread converts it to 4:2:0 and writes it once for every output
// frame it covers, so the show goes on drawing on the other core.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "capture.h"

// Pictures waiting for the writer: enough to ride over a few slow writes, small
// beside the show's own memory (1.2 MB each).
static const int32_t ring_slots = 8;
static const int64_t picture_words = int64_t(capture_width) * capture_height;

// One flip: its picture and the time from which it is on screen.
struct QueuedPicture {
  uint32_t* pixels;
  int64_t ticks;
  bool same;  // the picture before stays on screen
};

// The writer's state. The main thread fills slot (queued mod ring_slots) and then
// raises queued; the writer empties slot (written mod ring_slots) and then raises
// written; each count's release store hands its slot to the other side. The main
// thread raises wake after each picture and at the stop, and the writer sleeps on
// it. yuv, next_frame and out belong to the writer while it runs.
struct PictureWriter {
  QueuedPicture ring[ring_slots];
  std::atomic<int32_t> queued{0};
  std::atomic<int32_t> written{0};
  std::atomic<int32_t> stop{0};
  std::atomic<int32_t> wake{0};
  std::atomic<int32_t> failed{0};
  std::atomic<int32_t> error{0};  // errno of the failed write, stored before failed
  FILE* out;
  int32_t fps;
  int64_t frequency;
  int64_t next_frame;
  uint8_t* yuv;  // the picture last queued, converted
  std::thread thread;
};

static PictureWriter writer;

// Writes every output frame due before time t with the picture now converted.
static void write_due(int64_t t) {
  while (writer.failed.load(std::memory_order_relaxed) == 0 &&
         writer.next_frame * writer.frequency / writer.fps < t) {
    if (!write_y4m_frame(writer.out, writer.yuv)) {
      writer.error.store(errno, std::memory_order_relaxed);
      writer.failed.store(1, std::memory_order_release);
      return;
    }
    writer.next_frame++;
  }
}

static void writer_thread() {
  for (;;) {
    // Read before the counts: a picture or a stop after this changes it, and the
    // wait below then returns at once.
    int32_t wake = writer.wake.load(std::memory_order_acquire);
    int32_t done = writer.written.load(std::memory_order_relaxed);
    int32_t queued = writer.queued.load(std::memory_order_acquire);
    if (queued == done) {
      if (writer.stop.load(std::memory_order_acquire) != 0) return;
      // Whatever is written reaches the reader before the writer sleeps: a
      // reader that takes the sound beside the pictures would otherwise wait
      // for a frame's end held back here.
      if (writer.failed.load(std::memory_order_relaxed) == 0 && std::fflush(writer.out) != 0) {
        writer.error.store(errno, std::memory_order_relaxed);
        writer.failed.store(1, std::memory_order_release);
      }
      writer.wake.wait(wake, std::memory_order_acquire);
      continue;
    }
    QueuedPicture& picture = writer.ring[done % ring_slots];
    write_due(picture.ticks);
    if (!picture.same) rgb_to_yuv420(picture.pixels, capture_width, capture_height, writer.yuv);
    writer.written.store(done + 1, std::memory_order_release);
    writer.written.notify_all();
  }
}

// Frees the conversion buffer and the ring's pictures.
static void free_writer_buffers() {
  std::free(writer.yuv);
  writer.yuv = nullptr;
  for (QueuedPicture& slot : writer.ring) {
    std::free(slot.pixels);
    slot.pixels = nullptr;
  }
}

bool start_picture_writer(FILE* out, int32_t fps, int64_t frequency) {
  writer.out = out;
  writer.fps = fps;
  writer.frequency = frequency;
  writer.next_frame = 0;
  writer.queued.store(0, std::memory_order_relaxed);
  writer.written.store(0, std::memory_order_relaxed);
  writer.stop.store(0, std::memory_order_relaxed);
  writer.wake.store(0, std::memory_order_relaxed);
  writer.failed.store(0, std::memory_order_relaxed);
  writer.error.store(0, std::memory_order_relaxed);
  writer.yuv = static_cast<uint8_t*>(std::malloc(size_t(yuv_frame_bytes)));
  bool ok = writer.yuv != nullptr;
  for (QueuedPicture& slot : writer.ring) {
    slot.pixels = static_cast<uint32_t*>(std::malloc(size_t(picture_words) * 4));
    ok = ok && slot.pixels;
  }
  if (ok) {
    // Until the first flip the stream shows black.
    std::memset(writer.ring[0].pixels, 0, size_t(picture_words) * 4);
    rgb_to_yuv420(writer.ring[0].pixels, capture_width, capture_height, writer.yuv);
    try {
      writer.thread = std::thread(writer_thread);
      return true;
    } catch (const std::system_error&) {
    }
  }
  free_writer_buffers();
  return false;
}

bool queue_picture(const uint32_t* pixels, int64_t ticks) {
  if (writer.failed.load(std::memory_order_acquire) != 0) return false;
  int32_t queued = writer.queued.load(std::memory_order_relaxed);
  for (;;) {
    int32_t done = writer.written.load(std::memory_order_acquire);
    if (queued - done < ring_slots) break;
    writer.written.wait(done, std::memory_order_acquire);
  }
  QueuedPicture& slot = writer.ring[queued % ring_slots];
  if (pixels) std::memcpy(slot.pixels, pixels, size_t(picture_words) * 4);
  slot.same = pixels == nullptr;
  slot.ticks = ticks;
  writer.queued.store(queued + 1, std::memory_order_release);
  writer.wake.fetch_add(1, std::memory_order_acq_rel);
  writer.wake.notify_all();
  return true;
}

bool finish_picture_writer(int64_t end_ticks) {
  if (!writer.thread.joinable()) return false;
  writer.stop.store(1, std::memory_order_release);
  writer.wake.fetch_add(1, std::memory_order_acq_rel);
  writer.wake.notify_all();
  writer.thread.join();
  bool ok = writer.failed.load(std::memory_order_acquire) == 0;
  if (ok && end_ticks >= 0) {
    write_due(end_ticks);
    ok = writer.failed.load(std::memory_order_acquire) == 0;
  }
  free_writer_buffers();
  return ok;
}

int64_t pictures_written() { return writer.next_frame; }

int32_t picture_write_error() {
  return writer.failed.load(std::memory_order_acquire) != 0 ? writer.error.load(std::memory_order_relaxed) : 0;
}
