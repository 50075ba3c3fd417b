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

FrameCache frame_cache;

// How many steps past the pass shared decoding looks for a frame to decode.
static const int32_t shared_look_ahead = 4;

static void empty(DecodedFrame* frame) { *frame = DecodedFrame{nullptr, 0, 0, 0, 0}; }

// The decoder thread's job states. The main thread writes the job's index,
// transposed, payload, length, from_file and path while the state is idle; the
// thread writes read, read_length and frame while decoding; the state's release
// stores and acquire loads hand the job from one to the other.
enum DecoderJobState : int32_t { ahead_idle, ahead_asked, ahead_decoding, ahead_done, ahead_stopping };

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
    int32_t state = frame_cache.job_state.load(std::memory_order_acquire);
    if (state == ahead_stopping) return;
    if (state != ahead_asked) {
      frame_cache.job_state.wait(state, std::memory_order_acquire);
      continue;
    }
    if (!frame_cache.job_state.compare_exchange_strong(state, ahead_decoding, std::memory_order_acq_rel)) continue;
    // The clip's end may be waiting for a job from the next clip's file to start.
    frame_cache.job_state.notify_all();
    if (frame_cache.job.from_file) {
      frame_cache.job.read_length = 0;
      frame_cache.job.read = read_file_record(frame_cache.job.path.c_str(), frame_cache.job.index, &frame_cache.job.read_length);
      if (frame_cache.job.read) decode_payload(frame_cache.job.read, frame_cache.job.read_length, &frame_cache.job.frame);
      else empty(&frame_cache.job.frame);
    } else {
      decode_payload(frame_cache.job.payload, frame_cache.job.length, &frame_cache.job.frame);
    }
    if (frame_cache.job.transposed) transpose_frame(&frame_cache.job.frame);
    frame_cache.job_state.store(ahead_done, std::memory_order_release);
    frame_cache.job_state.notify_all();
  }
}

void set_frame_cache_cap(int64_t bytes) { frame_cache.settings.cap = bytes < 0 ? 0 : bytes; }

void set_decode_ahead(bool on) { frame_cache.settings.ahead = on; }

void set_shared_decoding(bool on) { frame_cache.settings.shared = on; }

static bool frame_payload(int32_t index, const uint8_t** payload, int64_t* length);

static void free_next_clip() {
  if (!frame_cache.next_clip.held) return;
  frame_cache.counters.next_clip_unused++;
  frame_cache.counters.ahead_unused++;
  free_decoded_frame(&frame_cache.next_clip.frame);
  std::free(frame_cache.next_clip.payload);
  frame_cache.next_clip = NextClipFrame{};
}

// Keeps the picture decoded from the next clip's file for the clip just loaded when
// that clip's record holds the very bytes it was decoded from; lets it go otherwise.
static void match_next_clip() {
  if (!frame_cache.next_clip.held) return;
  const uint8_t* payload = nullptr;
  int64_t length = 0;
  if (frame_cache.next_clip.index >= frame_cache.clip.count || !frame_payload(frame_cache.next_clip.index, &payload, &length) ||
      length != frame_cache.next_clip.length || std::memcmp(payload, frame_cache.next_clip.payload, size_t(length)) != 0) {
    free_next_clip();
    return;
  }
  frame_cache.next_clip.matched = true;
  std::free(frame_cache.next_clip.payload);
  frame_cache.next_clip.payload = nullptr;
}

static void free_held(HeldClip* held) {
  for (int32_t i = 0; i < held->count; i++) {
    if (!held->frames[i].kept) continue;
    free_decoded_frame(&held->frames[i].frame);
    frame_cache.counters.held_unused++;
  }
  std::free(held->frames);
  std::free(held->records);
  std::free(held->bytes);
  frame_cache.counters.held_bytes -= held->held_bytes;
  *held = HeldClip{};
}

void drop_held_frames() {
  for (HeldClip& held : frame_cache.held) free_held(&held);
  frame_cache.held.clear();
}

void set_held_frames_cap(int64_t bytes) { frame_cache.settings.held_cap = bytes < 0 ? 0 : bytes; }

void hold_clip_frames(const char* path) { frame_cache.hold_path = path ? path : ""; }

// At the clip's end (the decoder thread stopped), when the show loads its file
// again: moves its kept pictures, lowest frames first, and a copy of its bytes
// into a held clip, as many as the held cap takes once older held clips have
// made room.
static void hold_clip() {
  const std::string path = frame_cache.hold_path;
  frame_cache.hold_path.clear();
  for (size_t h = 0; h < frame_cache.held.size(); h++) {
    if (frame_cache.held[h].path != path) continue;
    free_held(&frame_cache.held[h]);
    frame_cache.held.erase(frame_cache.held.begin() + int64_t(h));
    break;
  }
  const int64_t cap = frame_cache.settings.held_cap;
  if (path.empty() || cap <= movie_clip.size || !frame_cache.clip.frames || !movie_clip.data) return;
  int64_t bytes = movie_clip.size;
  std::vector<int32_t> chosen;
  for (int32_t i = 0; i < frame_cache.clip.count; i++) {
    const KeptFrame& slot = frame_cache.clip.frames[i];
    if (!slot.kept || bytes + picture_bytes(&slot.frame) > cap) continue;
    bytes += picture_bytes(&slot.frame);
    chosen.push_back(i);
  }
  if (chosen.empty()) return;
  while (!frame_cache.held.empty() && frame_cache.counters.held_bytes + bytes > cap) {
    free_held(&frame_cache.held.front());
    frame_cache.held.erase(frame_cache.held.begin());
  }
  HeldClip held;
  held.path = path;
  held.count = frame_cache.clip.count;
  held.bytes = static_cast<uint8_t*>(std::malloc(size_t(movie_clip.size)));
  held.frames = static_cast<KeptFrame*>(std::calloc(size_t(held.count), sizeof(KeptFrame)));
  held.records = static_cast<int64_t*>(std::calloc(size_t(held.count), sizeof(int64_t)));
  if (!held.bytes || !held.frames || !held.records) {
    free_held(&held);
    return;
  }
  std::memcpy(held.bytes, movie_clip.data, size_t(movie_clip.size));
  held.size = movie_clip.size;
  for (int32_t i = 0; i < held.count; i++) held.records[i] = frame_record(i);
  for (int32_t i : chosen) {
    KeptFrame& slot = frame_cache.clip.frames[i];
    frame_cache.counters.kept_bytes -= picture_bytes(&slot.frame);
    held.frames[i] = slot;
    held.frames[i].last_use = 0;
    slot.kept = 0;
    empty(&slot.frame);
  }
  held.held_bytes = bytes;
  frame_cache.counters.held_bytes += bytes;
  if (frame_cache.counters.held_bytes > frame_cache.counters.peak_held_bytes)
    frame_cache.counters.peak_held_bytes = frame_cache.counters.held_bytes;
  frame_cache.held.push_back(held);
}

// Whether frame index of the held clip was decoded from the very bytes that the
// clip in hand's record of that frame holds.
static bool same_record(const HeldClip& held, int32_t index) {
  const uint8_t* payload = nullptr;
  int64_t length = 0;
  if (!frame_payload(index, &payload, &length)) return false;
  const int64_t offset = held.records[index];
  return movie_record_length(held.bytes, held.size, offset) == length &&
         std::memcmp(held.bytes + offset + movie_record_header_bytes, payload, size_t(length)) == 0;
}

// At the clip's first pass after a load: takes back, from the held clip that
// shares any of its frames' bytes, every picture whose record holds the same
// bytes (as far as the cap allows), and lets go of the rest of that held clip.
// Deviation: a frame shown again in a later load of its file is not decoded again:
// its picture is held from the load before, within the held cap, and shown only for
// a record of the very bytes it was decoded from, so nothing on screen changes.
// (tests/show/frame_cache_test.cpp: ClipLoadedAgainTakesBackItsPictures;
// tests/show/show_test.cpp: WholeShowPlaysEveryClipInOrderWithoutSkips)
static void take_held() {
  for (size_t h = 0; h < frame_cache.held.size(); h++) {
    HeldClip& held = frame_cache.held[h];
    bool taken = false;
    const int32_t count = held.count < frame_cache.clip.count ? held.count : frame_cache.clip.count;
    for (int32_t i = 0; i < count; i++) {
      KeptFrame& from = held.frames[i];
      const int64_t bytes = picture_bytes(&from.frame);
      if (!from.kept || !same_record(held, i) || frame_cache.counters.kept_bytes + bytes > frame_cache.clip.cap) continue;
      frame_cache.clip.frames[i] = from;
      frame_cache.clip.frames[i].last_use = 0;
      frame_cache.counters.kept_bytes += bytes;
      if (frame_cache.counters.kept_bytes > frame_cache.counters.peak_kept_bytes)
        frame_cache.counters.peak_kept_bytes = frame_cache.counters.kept_bytes;
      from.kept = 0;
      empty(&from.frame);
      frame_cache.counters.held_taken++;
      taken = true;
    }
    if (!taken) continue;
    free_held(&held);
    frame_cache.held.erase(frame_cache.held.begin() + int64_t(h));
    return;
  }
}

// Whether the held clip of the file at path holds frame index's picture.
static bool held_frame(const std::string& path, int32_t index) {
  for (const HeldClip& held : frame_cache.held)
    if (held.path == path && index >= 0 && index < held.count && held.frames[index].kept) return true;
  return false;
}

// The clip's slots, made at its first pass after a load.
static void set_up_clip() {
  if (frame_cache.clip.set_up) return;
  frame_cache.clip.set_up = true;
  frame_cache.clip.cap = frame_cache.settings.cap;
  frame_cache.clip.ahead = frame_cache.settings.ahead;
  frame_cache.clip.shared = frame_cache.settings.shared;
  frame_cache.clip.uses = 0;
  frame_cache.clip.count = 0;
  if (movie_clip.frame_count > 0) {
    frame_cache.clip.frames = static_cast<KeptFrame*>(std::calloc(size_t(movie_clip.frame_count), sizeof(KeptFrame)));
    if (frame_cache.clip.frames) frame_cache.clip.count = movie_clip.frame_count;
  }
  if (frame_cache.clip.count > 0) take_held();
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
  frame_cache.counters.own_decodes++;
}

// The step at which the walk next shows each frame after step (INT32_MAX: not in
// the rest of this walk). Every walk shows each of its frames within
// max(frame_count, 90) steps, so the look ends there.
static std::vector<int32_t> next_uses(const LoopWalk* walk, int32_t step) {
  std::vector<int32_t> next(size_t(frame_cache.clip.count), INT32_MAX);
  const int64_t span = frame_cache.clip.count > 90 ? frame_cache.clip.count : 90;
  for (int64_t t = int64_t(step) + 1; t <= int64_t(step) + span && t < INT32_MAX; t++) {
    int32_t n = walk_frame(walk, int32_t(t));
    if (n < 0) break;
    if (n < frame_cache.clip.count && next[size_t(n)] == INT32_MAX) next[size_t(n)] = int32_t(t);
  }
  return next;
}

static void drop_kept(int32_t index) {
  KeptFrame& slot = frame_cache.clip.frames[index];
  frame_cache.counters.kept_bytes -= picture_bytes(&slot.frame);
  free_decoded_frame(&slot.frame);
  slot.kept = 0;
}

// Keeps frame as index's picture when the cap allows, letting go of kept frames
// that the walk needs later than this one (those it does not need again go first,
// the longest unused of them first), never the frame of the pass at step. On success the picture moves into the cache
// and *frame is left empty; otherwise *frame is untouched.
static bool keep(const LoopWalk* walk, int32_t step, int32_t index, bool transposed, DecodedFrame* frame) {
  if (index < 0 || index >= frame_cache.clip.count || frame_cache.clip.frames[index].kept) return false;
  const int64_t bytes = picture_bytes(frame);
  if (frame_cache.clip.cap <= 0 || bytes > frame_cache.clip.cap) return false;
  if (frame_cache.counters.kept_bytes + bytes > frame_cache.clip.cap) {
    std::vector<int32_t> next = next_uses(walk, step);
    // a is needed later than b (or, needed by neither, was used longer ago).
    auto later = [&](int32_t a, int64_t a_use, int32_t b, int64_t b_use) {
      return next[size_t(a)] != next[size_t(b)] ? next[size_t(a)] > next[size_t(b)] : a_use < b_use;
    };
    // The frame of the pass at step is in use: never let go.
    const int32_t in_use = walk_frame(walk, step);
    while (frame_cache.counters.kept_bytes + bytes > frame_cache.clip.cap) {
      int32_t victim = -1;
      for (int32_t i = 0; i < frame_cache.clip.count; i++) {
        const KeptFrame& slot = frame_cache.clip.frames[i];
        if (!slot.kept || picture_bytes(&slot.frame) == 0 || i == in_use) continue;
        if (victim < 0 || later(i, slot.last_use, victim, frame_cache.clip.frames[victim].last_use)) victim = i;
      }
      if (victim < 0 || !later(victim, frame_cache.clip.frames[victim].last_use, index, frame_cache.clip.uses)) return false;
      drop_kept(victim);
      frame_cache.counters.dropped++;
    }
  }
  KeptFrame& slot = frame_cache.clip.frames[index];
  slot.frame = *frame;
  slot.kept = 1;
  slot.transposed = transposed;
  slot.last_use = frame_cache.clip.uses;
  empty(frame);
  frame_cache.counters.kept_bytes += bytes;
  if (frame_cache.counters.kept_bytes > frame_cache.counters.peak_kept_bytes)
    frame_cache.counters.peak_kept_bytes = frame_cache.counters.kept_bytes;
  return true;
}

// The frame of the first of the shared_look_ahead steps from step that the walk
// shows, is not kept and is not other; -1 when there is none.
static int32_t next_unkept(const LoopWalk* walk, int32_t step, int32_t other) {
  for (int64_t t = step; t < int64_t(step) + shared_look_ahead && t < INT32_MAX; t++) {
    int32_t n = walk_frame(walk, int32_t(t));
    if (n < 0) return -1;
    if (n < frame_cache.clip.count && !frame_cache.clip.frames[n].kept && n != other) return n;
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
  if (walk->loop.transposed) transpose_frame(&spare);
  frame_cache.counters.spare_decodes++;
  if (!keep(walk, step, index, walk->loop.transposed, &spare)) {
    free_decoded_frame(&spare);
    frame_cache.clip.shared = false;
  }
}

// Takes the decoder thread's finished frame (the state is done): into *taken when
// it is the one wanted, else kept if the cap allows or thrown away. Leaves the
// state idle.
// Holds the thread's finished frame from the next clip's file (the state is done)
// for that clip.
static void hold_next_clip() {
  free_next_clip();
  frame_cache.counters.ahead_decodes++;
  frame_cache.counters.next_clip_decodes++;
  frame_cache.next_clip = NextClipFrame{true, false, frame_cache.job.index, frame_cache.job.transposed, frame_cache.job.read,
                            frame_cache.job.read_length, frame_cache.job.frame};
  frame_cache.job.read = nullptr;
  empty(&frame_cache.job.frame);
  // Nothing could be read: nothing to hand over.
  if (!frame_cache.next_clip.payload) free_next_clip();
}

static void take_ahead(const LoopWalk* walk, int32_t step, int32_t wanted, DecodedFrame* taken) {
  if (frame_cache.job.from_file) {
    hold_next_clip();
    frame_cache.job_state.store(ahead_idle, std::memory_order_release);
    return;
  }
  frame_cache.counters.ahead_decodes++;
  if (frame_cache.job.index == wanted && frame_cache.job.transposed == walk->loop.transposed) {
    *taken = frame_cache.job.frame;
    frame_cache.counters.ahead_taken++;
  } else if (!walk || !keep(walk, step, frame_cache.job.index, frame_cache.job.transposed, &frame_cache.job.frame)) {
    free_decoded_frame(&frame_cache.job.frame);
    frame_cache.counters.ahead_unused++;
  }
  empty(&frame_cache.job.frame);
  frame_cache.job_state.store(ahead_idle, std::memory_order_release);
}

// Deals with whatever the decoder thread holds before a pass decides where its frame
// comes from. Returns true with the frame in *own when the thread had decoded (or
// was decoding, and was waited for) the wanted frame; a job not yet started is
// taken back, one for another frame is left to finish.
static bool collect_ahead(const LoopWalk* walk, int32_t step, int32_t wanted, DecodedFrame* own) {
  if (!frame_cache.decoder.joinable()) return false;
  int32_t state = frame_cache.job_state.load(std::memory_order_acquire);
  bool spared = false;
  for (;;) {
    if (state == ahead_asked) {
      // Not started: the pass decodes the frame itself if it needs it, sooner than
      // waiting for the thread to be scheduled.
      if (frame_cache.job_state.compare_exchange_strong(state, ahead_idle, std::memory_order_acq_rel)) return false;
      continue;
    }
    if (state == ahead_decoding) {
      // Only the frame being decoded is worth the wait: what is left of its decode
      // is shorter than a whole decode here.
      if (frame_cache.job.from_file || frame_cache.job.index != wanted || frame_cache.job.transposed != walk->loop.transposed) return false;
      if (frame_cache.clip.shared && !spared) {
        // Shared decoding: a later frame is decoded here meanwhile.
        spared = true;
        decode_spare(walk, step, frame_cache.job.index);
        state = frame_cache.job_state.load(std::memory_order_acquire);
        continue;
      }
      frame_cache.counters.waits++;
      frame_cache.job_state.wait(ahead_decoding, std::memory_order_acquire);
      state = frame_cache.job_state.load(std::memory_order_acquire);
      continue;
    }
    if (state == ahead_done) {
      DecodedFrame taken{nullptr, 0, 0, 0, 0};
      bool mine = !frame_cache.job.from_file && frame_cache.job.index == wanted && frame_cache.job.transposed == walk->loop.transposed;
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
  frame_cache.clip.uses++;
  const int32_t index = walk_frame(walk, step);
  if (index < 0) return own;
  if (index >= frame_cache.clip.count) {
    // Outside the clip's frames (play_first past the end): nothing to keep.
    collect_ahead(walk, step, -1, own);
    decode_here(index, walk->loop.transposed, own);
    return own;
  }
  KeptFrame& slot = frame_cache.clip.frames[index];
  if (slot.kept) {
    collect_ahead(walk, step, -1, own);
    frame_cache.counters.kept_hits++;
    if (slot.transposed != int32_t(walk->loop.transposed)) {
      // Kept the other way round: turned once, and kept that way.
      frame_cache.counters.kept_bytes -= picture_bytes(&slot.frame);
      transpose_frame(&slot.frame);
      frame_cache.counters.kept_bytes += picture_bytes(&slot.frame);
      slot.transposed = walk->loop.transposed;
    }
    slot.last_use = frame_cache.clip.uses;
    return &slot.frame;
  }
  if (frame_cache.next_clip.matched && frame_cache.next_clip.index == index) {
    // Decoded from the next clip's file during the last clip's last pass.
    collect_ahead(walk, step, -1, own);
    *own = frame_cache.next_clip.frame;
    if (frame_cache.next_clip.transposed != walk->loop.transposed) transpose_frame(own);
    frame_cache.next_clip = NextClipFrame{};
    frame_cache.counters.next_clip_taken++;
    frame_cache.counters.ahead_taken++;
  } else if (!collect_ahead(walk, step, index, own)) {
    decode_here(index, walk->loop.transposed, own);
  }
  if (keep(walk, step, index, walk->loop.transposed, own)) return &slot.frame;
  return own;
}

// Takes a finished job out of the way (kept, or held for the next clip) and takes
// back a frame of this clip not yet started; true when the thread has nothing in
// hand. step is that of the pass now.
static bool decoder_free(const LoopWalk* walk, int32_t step) {
  if (!frame_cache.decoder.joinable()) return true;
  int32_t state = frame_cache.job_state.load(std::memory_order_acquire);
  // After a late pass the frame asked for gives way to the one the next pass shows.
  if (state == ahead_asked && !frame_cache.job.from_file &&
      frame_cache.job_state.compare_exchange_strong(state, ahead_idle, std::memory_order_acq_rel))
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
  frame_cache.job.payload = payload;
  frame_cache.job.length = length;
  frame_cache.job.index = index;
  frame_cache.job.transposed = transposed;
  frame_cache.job.from_file = path != nullptr;
  frame_cache.job.path = path ? path : "";
  frame_cache.job.read = nullptr;
  frame_cache.job.read_length = 0;
  empty(&frame_cache.job.frame);
  if (!frame_cache.decoder.joinable()) {
    frame_cache.job_state.store(ahead_idle, std::memory_order_release);
    try {
      frame_cache.decoder = std::thread(decoder_thread);
    } catch (const std::system_error&) {
      // No thread to be had: this clip's passes decode their own frames.
      frame_cache.clip.ahead = false;
      return false;
    }
    frame_cache.counters.threads_started++;
  }
  frame_cache.job_state.store(ahead_asked, std::memory_order_release);
  frame_cache.job_state.notify_all();
  return true;
}

// Asks the thread for the next loop's first frame when it has nothing in hand; walk
// and step are those of the pass now (walk null: no clip is playing).
static void ask_next_loop(const LoopWalk* walk, int32_t step) {
  if (!frame_cache.next_loop.set || !frame_cache.settings.ahead || !frame_cache.settings.next_loop) return;
  if (frame_cache.next_loop.path.empty()) {
    // The same clip: its bytes are here, and the frame is kept like any other.
    if (!frame_cache.clip.set_up || !frame_cache.clip.ahead) return;
    const LoopWalk next = {frame_cache.next_loop.loop, movie_clip.frame_count};
    const int32_t index = walk_frame(&next, 0);
    const uint8_t* payload = nullptr;
    int64_t length = 0;
    if (index < 0 || index >= frame_cache.clip.count || frame_cache.clip.frames[index].kept) return;
    if (!frame_payload(index, &payload, &length) || !decoder_free(walk, step)) return;
    if (ask_decoder(payload, length, index, frame_cache.next_loop.loop.transposed, nullptr)) frame_cache.counters.next_loop_decodes++;
    return;
  }
  // Deviation: the next clip's first frame is read from its file and decoded before
  // the clip is loaded (and before the load waits for the file's size); its first
  // pass shows that picture only when the clip then loaded holds the very bytes it
  // was decoded from, so the picture is the one a decode in the pass would give.
  // (tests/show/frame_cache_test.cpp: NextLoopsFirstFrameIsDecodedAheadAndShown,
  // NextClipPictureOfOtherBytesIsLetGo; tests/show/show_test.cpp:
  // WholeShowPlaysEveryClipInOrderWithoutSkips)
  // A backward walk starts at the clip's last frame, known only once it is loaded.
  if (frame_cache.next_loop.loop.kind == loop_backward || frame_cache.next_clip.held) return;
  if (frame_cache.clip.set_up && !frame_cache.clip.ahead) return;
  // Frame counts are checked when the clip is loaded, against its record.
  const LoopWalk next = {frame_cache.next_loop.loop, INT32_MAX};
  const int32_t index = walk_frame(&next, 0);
  // Held from the clip's last load, or kept in the clip in hand, which is held for
  // the load that comes next: its first pass takes it back.
  const bool held_next = frame_cache.hold_path == frame_cache.next_loop.path && frame_cache.clip.set_up &&
                         index >= 0 && index < frame_cache.clip.count && frame_cache.clip.frames[index].kept;
  if (index < 0 || held_next || held_frame(frame_cache.next_loop.path, index) || !decoder_free(walk, step)) return;
  ask_decoder(nullptr, 0, index, frame_cache.next_loop.loop.transposed, frame_cache.next_loop.path.c_str());
}

void set_next_loop(const NextLoop* next) {
  if (!next) {
    frame_cache.next_loop = NextLoopSetting{};
    return;
  }
  frame_cache.next_loop = NextLoopSetting{true, next->path ? next->path : "", next->loop};
}

void set_next_loop_ahead(bool on) { frame_cache.settings.next_loop = on; }

void decode_next_loop() { ask_next_loop(nullptr, 0); }

void drop_next_clip_frame() { free_next_clip(); }

void decode_ahead(const LoopWalk* walk, int32_t step) {
  set_up_clip();
  if (!frame_cache.clip.ahead) return;
  // The walk ends with this pass: the thread works for the loop that follows.
  if (walk_frame(walk, step) < 0) {
    ask_next_loop(walk, step - 1);
    return;
  }
  int32_t index = walk_frame(walk, step);
  if (!frame_cache.clip.shared && (index >= frame_cache.clip.count || frame_cache.clip.frames[index].kept)) return;
  if (!decoder_free(walk, step - 1)) return;
  // Shared decoding: the next frame may be kept already (a pass decoded it).
  if (frame_cache.clip.shared) index = next_unkept(walk, step, -1);
  if (index < 0 || index >= frame_cache.clip.count || frame_cache.clip.frames[index].kept) return;
  const uint8_t* payload = nullptr;
  int64_t length = 0;
  if (!frame_payload(index, &payload, &length)) return;
  ask_decoder(payload, length, index, walk->loop.transposed, nullptr);
}

// Lets the frame in hand be finished, then stops and joins the thread.
// The next clip's frame is let finish even when not yet started: that clip's first
// pass comes next and would decode it itself.
static void stop_decoder() {
  if (!frame_cache.decoder.joinable()) return;
  int32_t state = frame_cache.job_state.load(std::memory_order_acquire);
  for (;;) {
    if (state == ahead_decoding || (state == ahead_asked && frame_cache.job.from_file)) {
      frame_cache.job_state.wait(state, std::memory_order_acquire);
      state = frame_cache.job_state.load(std::memory_order_acquire);
      continue;
    }
    if (frame_cache.job_state.compare_exchange_weak(state, ahead_stopping, std::memory_order_acq_rel)) break;
  }
  frame_cache.job_state.notify_all();
  frame_cache.decoder.join();
  if (state == ahead_done && frame_cache.job.from_file) {
    hold_next_clip();
  } else if (state == ahead_done) {
    frame_cache.counters.ahead_decodes++;
    frame_cache.counters.ahead_unused++;
    free_decoded_frame(&frame_cache.job.frame);
  }
  frame_cache.job_state.store(ahead_idle, std::memory_order_release);
}

void drop_clip_frames() {
  // A picture held for this clip that its passes did not take.
  if (frame_cache.next_clip.matched) free_next_clip();
  stop_decoder();
  if (!frame_cache.hold_path.empty()) hold_clip();
  for (int32_t i = 0; i < frame_cache.clip.count; i++)
    if (frame_cache.clip.frames[i].kept) drop_kept(i);
  std::free(frame_cache.clip.frames);
  frame_cache.clip = ClipFrames{};
  frame_cache.counters.kept_bytes = 0;
}

void reset_frame_cache() {
  frame_cache.hold_path.clear();
  drop_clip_frames();
  free_next_clip();
  drop_held_frames();
  set_next_loop(nullptr);
  frame_cache.settings = FrameCacheSettings{};
  frame_cache.counters = FrameCacheCounters{};
}
