// Decoded frames kept per clip (at most one decode of each frame per load, within a
// byte cap, the frames the walk needs soonest first) and the decoder thread that
// decodes one frame ahead of the passes.
#include "show/frame_cache.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

#include "show/movie.h"
#include "show/movie_format.h"

// Deviation: a frame is decoded at most once per load, not afresh in every pass: its
// picture is kept, in the decoder's form, until the clip is freed (within the cap),
// and the next one is decoded on a second thread. Every pass draws the very picture
// a fresh decode would give, so nothing on screen changes.
// (tests/show/frame_sequence_test.cpp: SameSequenceEveryWay)

FrameCacheCounters frame_cache_counters;

// One frame's kept picture and when a pass last used it.
struct KeptFrame {
  DecodedFrame frame;
  int32_t kept;        // 1 when frame holds this index's picture (possibly empty)
  int32_t transposed;  // 1 when the picture is stored transposed
  int64_t last_use;    // the cache's use count when a pass last asked for it
};

// The current clip's kept pictures, set up at its first pass.
struct FrameCache {
  KeptFrame* frames;  // one per frame of the clip; null before the first pass
  int32_t count;
  int64_t cap;        // bytes, taken from the setting at set-up
  bool ahead;         // whether the decoder thread works for this clip
  bool shared;        // whether the passes share the decoding (set_shared_decoding)
  bool set_up;
  int64_t uses;       // pass_frame calls since set-up
};

static FrameCache cache = {nullptr, 0, 0, false, false, false, 0};
static int64_t cap_setting = default_frame_cache_cap;
static bool ahead_setting = true;
static bool shared_setting = false;

// How many steps past the pass shared decoding looks for a frame to decode.
static const int32_t shared_look_ahead = 4;

// The decoder thread's one job. The main thread writes index, transposed, payload
// and length while the state is idle; the thread writes frame while decoding; the
// state's release stores and acquire loads hand the record from one to the other.
enum AheadState : int32_t { ahead_idle, ahead_asked, ahead_decoding, ahead_done, ahead_stopping };
struct AheadJob {
  const uint8_t* payload;
  int64_t length;
  int32_t index;
  bool transposed;
  DecodedFrame frame;
};
static AheadJob ahead_job;
static std::atomic<int32_t> ahead_state{ahead_idle};
static std::thread decoder;

static void empty(DecodedFrame* frame) { *frame = DecodedFrame{nullptr, 0, 0, 0, 0}; }

static int64_t picture_bytes(const DecodedFrame* frame) {
  if (!frame->pixels) return 0;
  return int64_t(frame->width) * frame->height * (frame->is_grey ? 1 : 4);
}

// Waits for a job, decodes it, hands it back; ends when the state says stopping.
static void decoder_thread() {
  for (;;) {
    int32_t state = ahead_state.load(std::memory_order_acquire);
    if (state == ahead_stopping) return;
    if (state != ahead_asked) {
      ahead_state.wait(state, std::memory_order_acquire);
      continue;
    }
    if (!ahead_state.compare_exchange_strong(state, ahead_decoding, std::memory_order_acq_rel)) continue;
    decode_payload(ahead_job.payload, ahead_job.length, &ahead_job.frame);
    if (ahead_job.transposed) transpose_frame(&ahead_job.frame);
    ahead_state.store(ahead_done, std::memory_order_release);
    ahead_state.notify_all();
  }
}

void set_frame_cache_cap(int64_t bytes) { cap_setting = bytes < 0 ? 0 : bytes; }

void set_decode_ahead(bool on) { ahead_setting = on; }

void set_shared_decoding(bool on) { shared_setting = on; }

// The clip's slots, made at its first pass after a load.
static void set_up_clip() {
  if (cache.set_up) return;
  cache.set_up = true;
  cache.cap = cap_setting;
  cache.ahead = ahead_setting;
  cache.shared = shared_setting;
  cache.uses = 0;
  cache.count = 0;
  if (movie_clip.frame_count > 0) {
    cache.frames = static_cast<KeptFrame*>(std::calloc(size_t(movie_clip.frame_count), sizeof(KeptFrame)));
    if (cache.frames) cache.count = movie_clip.frame_count;
  }
}

// The payload of frame index's record, as decode_frame finds it; false when the
// record does not lie within the clip.
static bool frame_payload(int32_t index, const uint8_t** payload, int64_t* length) {
  int64_t record = frame_record(index);
  if (!movie_clip.data) return false;
  int64_t size = movie_record_length(movie_clip.data, movie_clip.size, record);
  if (size < 0) return false;
  *payload = movie_clip.data + record + movie_record_header_bytes;
  *length = size;
  return true;
}

static void decode_here(int32_t index, bool transposed, DecodedFrame* frame) {
  decode_frame(frame_record(index), frame);
  if (transposed) transpose_frame(frame);
  frame_cache_counters.own_decodes++;
}

// The step at which the walk next shows each frame after step (INT32_MAX: not in
// the rest of this walk). Every walk shows each of its frames within
// max(frame_count, 90) steps, so the look ends there.
static std::vector<int32_t> next_uses(const LoopWalk* walk, int32_t step) {
  std::vector<int32_t> next(size_t(cache.count), INT32_MAX);
  const int64_t span = cache.count > 90 ? cache.count : 90;
  for (int64_t t = int64_t(step) + 1; t <= int64_t(step) + span && t < INT32_MAX; t++) {
    int32_t n = walk_frame(walk, int32_t(t));
    if (n < 0) break;
    if (n < cache.count && next[size_t(n)] == INT32_MAX) next[size_t(n)] = int32_t(t);
  }
  return next;
}

static void drop_kept(int32_t index) {
  KeptFrame& slot = cache.frames[index];
  frame_cache_counters.kept_bytes -= picture_bytes(&slot.frame);
  free_decoded_frame(&slot.frame);
  slot.kept = 0;
}

// Keeps frame as index's picture when the cap allows, letting go of kept frames
// that the walk needs later than this one (those it does not need again go first,
// the longest unused of them first), never the frame of the pass at step. On success the picture moves into the cache
// and *frame is left empty; otherwise *frame is untouched.
static bool keep(const LoopWalk* walk, int32_t step, int32_t index, bool transposed, DecodedFrame* frame) {
  if (index < 0 || index >= cache.count || cache.frames[index].kept) return false;
  const int64_t bytes = picture_bytes(frame);
  if (cache.cap <= 0 || bytes > cache.cap) return false;
  if (frame_cache_counters.kept_bytes + bytes > cache.cap) {
    std::vector<int32_t> next = next_uses(walk, step);
    // a is needed later than b (or, needed by neither, was used longer ago).
    auto later = [&](int32_t a, int64_t a_use, int32_t b, int64_t b_use) {
      return next[size_t(a)] != next[size_t(b)] ? next[size_t(a)] > next[size_t(b)] : a_use < b_use;
    };
    // The frame of the pass at step is in use: never let go.
    const int32_t in_use = walk_frame(walk, step);
    while (frame_cache_counters.kept_bytes + bytes > cache.cap) {
      int32_t victim = -1;
      for (int32_t i = 0; i < cache.count; i++) {
        const KeptFrame& slot = cache.frames[i];
        if (!slot.kept || picture_bytes(&slot.frame) == 0 || i == in_use) continue;
        if (victim < 0 || later(i, slot.last_use, victim, cache.frames[victim].last_use)) victim = i;
      }
      if (victim < 0 || !later(victim, cache.frames[victim].last_use, index, cache.uses)) return false;
      drop_kept(victim);
      frame_cache_counters.dropped++;
    }
  }
  KeptFrame& slot = cache.frames[index];
  slot.frame = *frame;
  slot.kept = 1;
  slot.transposed = transposed;
  slot.last_use = cache.uses;
  empty(frame);
  frame_cache_counters.kept_bytes += bytes;
  if (frame_cache_counters.kept_bytes > frame_cache_counters.peak_kept_bytes)
    frame_cache_counters.peak_kept_bytes = frame_cache_counters.kept_bytes;
  return true;
}

// The frame of the first of the shared_look_ahead steps from step that the walk
// shows, is not kept and is not other; -1 when there is none.
static int32_t next_unkept(const LoopWalk* walk, int32_t step, int32_t other) {
  for (int64_t t = step; t < int64_t(step) + shared_look_ahead && t < INT32_MAX; t++) {
    int32_t n = walk_frame(walk, int32_t(t));
    if (n < 0) return -1;
    if (n < cache.count && !cache.frames[n].kept && n != other) return n;
  }
  return -1;
}

// While the thread decodes the frame of the pass at step: decodes the next frame
// after it that is neither kept nor the thread's, and keeps it. A frame the cap
// cannot take is thrown away, and the clip's passes then wait as usual.
static void decode_spare(const LoopWalk* walk, int32_t step, int32_t threads) {
  const int32_t index = next_unkept(walk, step + 1, threads);
  if (index < 0) return;
  DecodedFrame spare;
  decode_frame(frame_record(index), &spare);
  if (walk->transposed) transpose_frame(&spare);
  frame_cache_counters.spare_decodes++;
  if (!keep(walk, step, index, walk->transposed, &spare)) {
    free_decoded_frame(&spare);
    cache.shared = false;
  }
}

// Takes the decoder thread's finished frame (the state is done): into *taken when
// it is the one wanted, else kept if the cap allows or thrown away. Leaves the
// state idle.
static void take_ahead(const LoopWalk* walk, int32_t step, int32_t wanted, DecodedFrame* taken) {
  frame_cache_counters.ahead_decodes++;
  if (ahead_job.index == wanted && ahead_job.transposed == walk->transposed) {
    *taken = ahead_job.frame;
    frame_cache_counters.ahead_taken++;
  } else if (!keep(walk, step, ahead_job.index, ahead_job.transposed, &ahead_job.frame)) {
    free_decoded_frame(&ahead_job.frame);
    frame_cache_counters.ahead_unused++;
  }
  empty(&ahead_job.frame);
  ahead_state.store(ahead_idle, std::memory_order_release);
}

// Deals with whatever the decoder thread holds before a pass decides where its frame
// comes from. Returns true with the frame in *own when the thread had decoded (or
// was decoding, and was waited for) the wanted frame; a job not yet started is
// taken back, one for another frame is left to finish.
static bool collect_ahead(const LoopWalk* walk, int32_t step, int32_t wanted, DecodedFrame* own) {
  if (!decoder.joinable()) return false;
  int32_t state = ahead_state.load(std::memory_order_acquire);
  bool spared = false;
  for (;;) {
    if (state == ahead_asked) {
      // Not started: the pass decodes the frame itself if it needs it, sooner than
      // waiting for the thread to be scheduled.
      if (ahead_state.compare_exchange_strong(state, ahead_idle, std::memory_order_acq_rel)) return false;
      continue;
    }
    if (state == ahead_decoding) {
      // Only the frame being decoded is worth the wait: what is left of its decode
      // is shorter than a whole decode here.
      if (ahead_job.index != wanted || ahead_job.transposed != walk->transposed) return false;
      if (cache.shared && !spared) {
        // Shared decoding: a later frame is decoded here meanwhile.
        spared = true;
        decode_spare(walk, step, ahead_job.index);
        state = ahead_state.load(std::memory_order_acquire);
        continue;
      }
      frame_cache_counters.waits++;
      ahead_state.wait(ahead_decoding, std::memory_order_acquire);
      state = ahead_state.load(std::memory_order_acquire);
      continue;
    }
    if (state == ahead_done) {
      DecodedFrame taken{nullptr, 0, 0, 0, 0};
      bool mine = ahead_job.index == wanted && ahead_job.transposed == walk->transposed;
      take_ahead(walk, step, wanted, &taken);
      if (mine) *own = taken;
      return mine;
    }
    return false;
  }
}

const DecodedFrame* pass_frame(const LoopWalk* walk, int32_t step, DecodedFrame* own) {
  empty(own);
  set_up_clip();
  cache.uses++;
  const int32_t index = walk_frame(walk, step);
  if (index < 0) return own;
  if (index >= cache.count) {
    // Outside the clip's frames (play_first past the end): nothing to keep.
    collect_ahead(walk, step, -1, own);
    decode_here(index, walk->transposed, own);
    return own;
  }
  KeptFrame& slot = cache.frames[index];
  if (slot.kept) {
    collect_ahead(walk, step, -1, own);
    frame_cache_counters.kept_hits++;
    if (slot.transposed != int32_t(walk->transposed)) {
      // Kept the other way round: turned once, and kept that way.
      frame_cache_counters.kept_bytes -= picture_bytes(&slot.frame);
      transpose_frame(&slot.frame);
      frame_cache_counters.kept_bytes += picture_bytes(&slot.frame);
      slot.transposed = walk->transposed;
    }
    slot.last_use = cache.uses;
    return &slot.frame;
  }
  if (!collect_ahead(walk, step, index, own)) decode_here(index, walk->transposed, own);
  if (keep(walk, step, index, walk->transposed, own)) return &slot.frame;
  return own;
}

void decode_ahead(const LoopWalk* walk, int32_t step) {
  set_up_clip();
  if (!cache.ahead) return;
  int32_t index = walk_frame(walk, step);
  if (!cache.shared && (index < 0 || index >= cache.count || cache.frames[index].kept)) return;
  if (decoder.joinable()) {
    int32_t state = ahead_state.load(std::memory_order_acquire);
    if (state == ahead_done) {
      DecodedFrame unused;
      empty(&unused);
      take_ahead(walk, step - 1, -1, &unused);
      state = ahead_idle;
    }
    if (state != ahead_idle) return;
  }
  // Shared decoding: the next frame may be kept already (a pass decoded it).
  if (cache.shared) index = next_unkept(walk, step, -1);
  if (index < 0 || index >= cache.count || cache.frames[index].kept) return;
  const uint8_t* payload = nullptr;
  int64_t length = 0;
  if (!frame_payload(index, &payload, &length)) return;
  ahead_job.payload = payload;
  ahead_job.length = length;
  ahead_job.index = index;
  ahead_job.transposed = walk->transposed;
  empty(&ahead_job.frame);
  if (!decoder.joinable()) {
    ahead_state.store(ahead_idle, std::memory_order_release);
    try {
      decoder = std::thread(decoder_thread);
    } catch (const std::system_error&) {
      // No thread to be had: this clip's passes decode their own frames.
      cache.ahead = false;
      return;
    }
    frame_cache_counters.threads_started++;
  }
  ahead_state.store(ahead_asked, std::memory_order_release);
  ahead_state.notify_all();
}

// Lets the frame in hand be finished, then stops and joins the thread.
static void stop_decoder() {
  if (!decoder.joinable()) return;
  int32_t state = ahead_state.load(std::memory_order_acquire);
  for (;;) {
    if (state == ahead_decoding) {
      ahead_state.wait(ahead_decoding, std::memory_order_acquire);
      state = ahead_state.load(std::memory_order_acquire);
      continue;
    }
    if (ahead_state.compare_exchange_weak(state, ahead_stopping, std::memory_order_acq_rel)) break;
  }
  ahead_state.notify_all();
  decoder.join();
  if (state == ahead_done) {
    frame_cache_counters.ahead_decodes++;
    frame_cache_counters.ahead_unused++;
    free_decoded_frame(&ahead_job.frame);
  }
  ahead_state.store(ahead_idle, std::memory_order_release);
}

void drop_clip_frames() {
  stop_decoder();
  for (int32_t i = 0; i < cache.count; i++)
    if (cache.frames[i].kept) drop_kept(i);
  std::free(cache.frames);
  cache = FrameCache{nullptr, 0, 0, false, false, false, 0};
  frame_cache_counters.kept_bytes = 0;
}

void reset_frame_cache() {
  drop_clip_frames();
  cap_setting = default_frame_cache_cap;
  ahead_setting = true;
  shared_setting = false;
  frame_cache_counters = FrameCacheCounters{};
}
