// Decoded frames kept per clip (at most one decode of each frame per load, within a
// byte cap, the frames the walk needs soonest first) and the decoder thread that
// decodes one frame ahead of the passes, and at a loop's last pass the next loop's
// first frame, read from the next clip's file when the show loads one.
#include "show/frame_cache.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
static bool next_loop_setting = true;

// How many steps past the pass shared decoding looks for a frame to decode.
static const int32_t shared_look_ahead = 4;

// The decoder thread's one job. The main thread writes index, transposed, payload,
// length, from_file and path while the state is idle; the thread writes read,
// read_length and frame while decoding; the state's release stores and acquire
// loads hand the record from one to the other.
enum AheadState : int32_t { ahead_idle, ahead_asked, ahead_decoding, ahead_done, ahead_stopping };
struct AheadJob {
  const uint8_t* payload;  // in the current clip's bytes
  int64_t length;
  int32_t index;
  bool transposed;
  bool from_file;     // frame index of the file at path (the next clip), not of the clip
  std::string path;
  uint8_t* read;      // from_file: the record's payload as read (null: none could be read)
  int64_t read_length;
  DecodedFrame frame;
};
static AheadJob ahead_job;
static std::atomic<int32_t> ahead_state{ahead_idle};
static std::thread decoder;

static void empty(DecodedFrame* frame) { *frame = DecodedFrame{nullptr, 0, 0, 0, 0}; }

// The loop that follows the current one (set_next_loop).
struct NextLoopSetting {
  bool set;
  std::string path;  // empty: the same clip
  int32_t kind;
  int32_t argument;
  bool transposed;
};
static NextLoopSetting next_loop = {false, "", 0, 0, false};

// The next clip's first picture, decoded by the thread from its file, held from the
// current clip's end until that clip's first pass takes it.
struct NextClipFrame {
  bool held;
  bool matched;       // the clip loaded now holds the bytes it was decoded from
  int32_t index;
  bool transposed;
  uint8_t* payload;   // the bytes it was decoded from, until matched
  int64_t length;
  DecodedFrame frame;
};
static NextClipFrame next_clip = {false, false, 0, false, nullptr, 0, {nullptr, 0, 0, 0, 0}};

static int64_t picture_bytes(const DecodedFrame* frame) {
  if (!frame->pixels) return 0;
  return int64_t(frame->width) * frame->height * (frame->is_grey ? 1 : 4);
}

// The payload of record index of the movie file at path, read through bounded
// reads (length fields checked against the file's size, as at a load); null when
// the file cannot be read or has no such record. The caller frees it.
static uint8_t* read_file_record(const char* path, int32_t index, int64_t* length) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return nullptr;
  int64_t size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  uint8_t* payload = nullptr;
  int64_t offset = movie_header_bytes;
  for (int32_t i = 0; i <= index && size > 0; i++) {
    uint8_t field[movie_record_header_bytes];
    if (std::fseek(file, long(offset), SEEK_SET) != 0 || std::fread(field, 1, sizeof field, file) != sizeof field) break;
    const int64_t bytes = movie_u32(field, sizeof field, 0);
    if (bytes > size - offset - movie_record_header_bytes) break;
    if (i == index) {
      payload = static_cast<uint8_t*>(std::malloc(size_t(bytes > 0 ? bytes : 1)));
      if (payload && std::fread(payload, 1, size_t(bytes), file) != size_t(bytes)) {
        std::free(payload);
        payload = nullptr;
      }
      *length = bytes;
    }
    offset += movie_record_header_bytes + bytes;
  }
  std::fclose(file);
  return payload;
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
    // The clip's end may be waiting for a job from the next clip's file to start.
    ahead_state.notify_all();
    if (ahead_job.from_file) {
      ahead_job.read_length = 0;
      ahead_job.read = read_file_record(ahead_job.path.c_str(), ahead_job.index, &ahead_job.read_length);
      if (ahead_job.read) decode_payload(ahead_job.read, ahead_job.read_length, &ahead_job.frame);
      else empty(&ahead_job.frame);
    } else {
      decode_payload(ahead_job.payload, ahead_job.length, &ahead_job.frame);
    }
    if (ahead_job.transposed) transpose_frame(&ahead_job.frame);
    ahead_state.store(ahead_done, std::memory_order_release);
    ahead_state.notify_all();
  }
}

void set_frame_cache_cap(int64_t bytes) { cap_setting = bytes < 0 ? 0 : bytes; }

void set_decode_ahead(bool on) { ahead_setting = on; }

void set_shared_decoding(bool on) { shared_setting = on; }

static bool frame_payload(int32_t index, const uint8_t** payload, int64_t* length);

static void free_next_clip() {
  if (!next_clip.held) return;
  frame_cache_counters.next_clip_unused++;
  frame_cache_counters.ahead_unused++;
  free_decoded_frame(&next_clip.frame);
  std::free(next_clip.payload);
  next_clip = NextClipFrame{false, false, 0, false, nullptr, 0, {nullptr, 0, 0, 0, 0}};
}

// Keeps the picture decoded from the next clip's file for the clip just loaded when
// that clip's record holds the very bytes it was decoded from; lets it go otherwise.
static void match_next_clip() {
  if (!next_clip.held) return;
  const uint8_t* payload = nullptr;
  int64_t length = 0;
  if (next_clip.index >= cache.count || !frame_payload(next_clip.index, &payload, &length) ||
      length != next_clip.length || std::memcmp(payload, next_clip.payload, size_t(length)) != 0) {
    free_next_clip();
    return;
  }
  next_clip.matched = true;
  std::free(next_clip.payload);
  next_clip.payload = nullptr;
}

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
  match_next_clip();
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
// Holds the thread's finished frame from the next clip's file (the state is done)
// for that clip.
static void hold_next_clip() {
  free_next_clip();
  frame_cache_counters.ahead_decodes++;
  frame_cache_counters.next_clip_decodes++;
  next_clip = NextClipFrame{true, false, ahead_job.index, ahead_job.transposed, ahead_job.read,
                            ahead_job.read_length, ahead_job.frame};
  ahead_job.read = nullptr;
  empty(&ahead_job.frame);
  // Nothing could be read: nothing to hand over.
  if (!next_clip.payload) free_next_clip();
}

static void take_ahead(const LoopWalk* walk, int32_t step, int32_t wanted, DecodedFrame* taken) {
  if (ahead_job.from_file) {
    hold_next_clip();
    ahead_state.store(ahead_idle, std::memory_order_release);
    return;
  }
  frame_cache_counters.ahead_decodes++;
  if (ahead_job.index == wanted && ahead_job.transposed == walk->transposed) {
    *taken = ahead_job.frame;
    frame_cache_counters.ahead_taken++;
  } else if (!walk || !keep(walk, step, ahead_job.index, ahead_job.transposed, &ahead_job.frame)) {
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
      if (ahead_job.from_file || ahead_job.index != wanted || ahead_job.transposed != walk->transposed) return false;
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
      bool mine = !ahead_job.from_file && ahead_job.index == wanted && ahead_job.transposed == walk->transposed;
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
  if (next_clip.matched && next_clip.index == index) {
    // Decoded from the next clip's file during the last clip's last pass.
    collect_ahead(walk, step, -1, own);
    *own = next_clip.frame;
    if (next_clip.transposed != walk->transposed) transpose_frame(own);
    next_clip = NextClipFrame{false, false, 0, false, nullptr, 0, {nullptr, 0, 0, 0, 0}};
    frame_cache_counters.next_clip_taken++;
    frame_cache_counters.ahead_taken++;
  } else if (!collect_ahead(walk, step, index, own)) {
    decode_here(index, walk->transposed, own);
  }
  if (keep(walk, step, index, walk->transposed, own)) return &slot.frame;
  return own;
}

// Takes a finished job out of the way (kept, or held for the next clip) and takes
// back a frame of this clip not yet started; true when the thread has nothing in
// hand. step is that of the pass now.
static bool decoder_free(const LoopWalk* walk, int32_t step) {
  if (!decoder.joinable()) return true;
  int32_t state = ahead_state.load(std::memory_order_acquire);
  // After a late pass the frame asked for gives way to the one the next pass shows.
  if (state == ahead_asked && !ahead_job.from_file &&
      ahead_state.compare_exchange_strong(state, ahead_idle, std::memory_order_acq_rel))
    state = ahead_idle;
  if (state == ahead_done) {
    DecodedFrame unused;
    empty(&unused);
    take_ahead(walk, step, -1, &unused);
    state = ahead_idle;
  }
  return state == ahead_idle;
}

// Hands the thread a job (it is idle), starting it first when it is not running;
// false when no thread can be had.
static bool ask_decoder(const uint8_t* payload, int64_t length, int32_t index, bool transposed, const char* path) {
  ahead_job.payload = payload;
  ahead_job.length = length;
  ahead_job.index = index;
  ahead_job.transposed = transposed;
  ahead_job.from_file = path != nullptr;
  ahead_job.path = path ? path : "";
  ahead_job.read = nullptr;
  ahead_job.read_length = 0;
  empty(&ahead_job.frame);
  if (!decoder.joinable()) {
    ahead_state.store(ahead_idle, std::memory_order_release);
    try {
      decoder = std::thread(decoder_thread);
    } catch (const std::system_error&) {
      // No thread to be had: this clip's passes decode their own frames.
      cache.ahead = false;
      return false;
    }
    frame_cache_counters.threads_started++;
  }
  ahead_state.store(ahead_asked, std::memory_order_release);
  ahead_state.notify_all();
  return true;
}

// Asks the thread for the next loop's first frame when it has nothing in hand; walk
// and step are those of the pass now (walk null: no clip is playing).
static void ask_next_loop(const LoopWalk* walk, int32_t step) {
  if (!next_loop.set || !ahead_setting || !next_loop_setting) return;
  if (next_loop.path.empty()) {
    // The same clip: its bytes are here, and the frame is kept like any other.
    if (!cache.set_up || !cache.ahead) return;
    const LoopWalk next = {next_loop.kind, next_loop.argument, movie_clip.frame_count, next_loop.transposed};
    const int32_t index = walk_frame(&next, 0);
    const uint8_t* payload = nullptr;
    int64_t length = 0;
    if (index < 0 || index >= cache.count || cache.frames[index].kept) return;
    if (!frame_payload(index, &payload, &length) || !decoder_free(walk, step)) return;
    if (ask_decoder(payload, length, index, next_loop.transposed, nullptr)) frame_cache_counters.next_loop_decodes++;
    return;
  }
  // Deviation: the next clip's first frame is read from its file and decoded before
  // the clip is loaded (and before the load waits for the file's size); its first
  // pass shows that picture only when the clip then loaded holds the very bytes it
  // was decoded from, so the picture is the one a decode in the pass would give.
  // (tests/frames/frame_cache_test.cpp: NextLoopsFirstFrameIsDecodedAheadAndShown,
  // NextClipPictureOfOtherBytesIsLetGo; tests/show/show_test.cpp:
  // WholeShowPlaysEveryClipInOrderWithoutSkips)
  // A backward walk starts at the clip's last frame, known only once it is loaded.
  if (next_loop.kind == loop_backward || next_clip.held) return;
  if (cache.set_up && !cache.ahead) return;
  // Frame counts are checked when the clip is loaded, against its record.
  const LoopWalk next = {next_loop.kind, next_loop.argument, INT32_MAX, next_loop.transposed};
  const int32_t index = walk_frame(&next, 0);
  if (index < 0 || !decoder_free(walk, step)) return;
  ask_decoder(nullptr, 0, index, next_loop.transposed, next_loop.path.c_str());
}

void set_next_loop(const NextLoop* next) {
  if (!next) {
    next_loop = NextLoopSetting{false, "", 0, 0, false};
    return;
  }
  next_loop = NextLoopSetting{true, next->path ? next->path : "", next->kind, next->argument, next->transposed};
}

void set_next_loop_ahead(bool on) { next_loop_setting = on; }

void decode_next_loop() { ask_next_loop(nullptr, 0); }

void drop_next_clip_frame() { free_next_clip(); }

void decode_ahead(const LoopWalk* walk, int32_t step) {
  set_up_clip();
  if (!cache.ahead) return;
  // The walk ends with this pass: the thread works for the loop that follows.
  if (walk_frame(walk, step) < 0) {
    ask_next_loop(walk, step - 1);
    return;
  }
  int32_t index = walk_frame(walk, step);
  if (!cache.shared && (index >= cache.count || cache.frames[index].kept)) return;
  if (!decoder_free(walk, step - 1)) return;
  // Shared decoding: the next frame may be kept already (a pass decoded it).
  if (cache.shared) index = next_unkept(walk, step, -1);
  if (index < 0 || index >= cache.count || cache.frames[index].kept) return;
  const uint8_t* payload = nullptr;
  int64_t length = 0;
  if (!frame_payload(index, &payload, &length)) return;
  ask_decoder(payload, length, index, walk->transposed, nullptr);
}

// Lets the frame in hand be finished, then stops and joins the thread.
// The next clip's frame is let finish even when not yet started: that clip's first
// pass comes next and would decode it itself.
static void stop_decoder() {
  if (!decoder.joinable()) return;
  int32_t state = ahead_state.load(std::memory_order_acquire);
  for (;;) {
    if (state == ahead_decoding || (state == ahead_asked && ahead_job.from_file)) {
      ahead_state.wait(state, std::memory_order_acquire);
      state = ahead_state.load(std::memory_order_acquire);
      continue;
    }
    if (ahead_state.compare_exchange_weak(state, ahead_stopping, std::memory_order_acq_rel)) break;
  }
  ahead_state.notify_all();
  decoder.join();
  if (state == ahead_done && ahead_job.from_file) {
    hold_next_clip();
  } else if (state == ahead_done) {
    frame_cache_counters.ahead_decodes++;
    frame_cache_counters.ahead_unused++;
    free_decoded_frame(&ahead_job.frame);
  }
  ahead_state.store(ahead_idle, std::memory_order_release);
}

void drop_clip_frames() {
  // A picture held for this clip that its passes did not take.
  if (next_clip.matched) free_next_clip();
  stop_decoder();
  for (int32_t i = 0; i < cache.count; i++)
    if (cache.frames[i].kept) drop_kept(i);
  std::free(cache.frames);
  cache = FrameCache{nullptr, 0, 0, false, false, false, 0};
  frame_cache_counters.kept_bytes = 0;
}

void reset_frame_cache() {
  drop_clip_frames();
  free_next_clip();
  set_next_loop(nullptr);
  cap_setting = default_frame_cache_cap;
  ahead_setting = true;
  shared_setting = false;
  next_loop_setting = true;
  frame_cache_counters = FrameCacheCounters{};
}
