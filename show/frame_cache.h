// Decoded frames of the current clip: the FrameCache record (`frame_cache`: its
// settings, the clip's kept pictures, the decoder thread and its job, the next
// loop and the next clip's picture, the counters), each frame decoded at most once
// per load and kept within a memory cap, and the decoder thread that decodes the
// frame a loop will show next while the pass presents and waits, up to the first
// frame of the loop that follows, in this clip or in the next one.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "show/decode.h"
#include "show/loop_step.h"

const int64_t default_frame_cache_cap = int64_t(64) << 20;
// Bytes of pictures (and the clips' own bytes they were decoded from) held between
// the loads of clips the show loads again, beside the clip in hand's own cap: two
// clips shown in turn are held together (the built-in show's bird1 and bird2 take
// 55 MB), so that pictures take at most twice the one cap in all.
const int64_t default_held_frames_cap = int64_t(64) << 20;

// What the cache and the decoder thread did, for tests and benchmarks; counted on
// the main thread, put back to 0 by reset_frame_cache only.
struct FrameCacheCounters {
  int32_t own_decodes;     // frames a pass decoded itself
  int32_t ahead_decodes;   // frames the decoder thread decoded, used or not
  int32_t ahead_taken;     // of those, frames taken by the pass they were decoded for
  int32_t ahead_unused;    // of those, frames thrown away (skipped and not kept, or the clip ended)
  int32_t kept_hits;       // passes whose frame was kept from an earlier decode
  int32_t waits;           // passes that waited for the decoder thread's frame
  int32_t dropped;         // kept frames let go for a frame needed sooner
  int64_t kept_bytes;      // bytes of pictures kept now
  int64_t peak_kept_bytes;
  int32_t threads_started;
  int32_t spare_decodes;   // frames a pass decoded for a later pass (shared decoding)
  int32_t next_loop_decodes;  // of ahead_decodes, first frames of the next loop over this clip
  int32_t next_clip_decodes;  // of ahead_decodes, first frames read and decoded from the next clip's file
  int32_t next_clip_taken;    // of those, shown by the next clip's first pass (counted in ahead_taken too)
  int32_t next_clip_unused;   // of those, let go: other bytes at the load, no load, or a quit
  int32_t held_taken;         // pictures held from an earlier load taken back by a later one
  int32_t held_unused;        // pictures held and let go: other bytes, no room, or no later load
  int64_t held_bytes;         // bytes held now (pictures and the clips' bytes)
  int64_t peak_held_bytes;
};

// What the next clips are decoded under; set_* change them, reset_frame_cache
// puts them back.
struct FrameCacheSettings {
  int64_t cap = default_frame_cache_cap;  // bytes of pictures kept for one clip
  bool ahead = true;      // the decoder thread decodes ahead
  bool shared = false;    // the passes share the decoding with the thread
  bool next_loop = true;  // the thread decodes the next loop's first frame
  int64_t held_cap = default_held_frames_cap;  // bytes held for clips loaded again
};

// One frame's kept picture and when a pass last used it.
struct KeptFrame {
  DecodedFrame frame;
  int32_t kept;        // 1 when frame holds this index's picture (possibly empty)
  int32_t transposed;  // 1 when the picture is stored transposed
  int64_t last_use;    // the clip's use count when a pass last asked for it
};

// The current clip's kept pictures, set up at its first pass with the settings
// then in force.
struct ClipFrames {
  KeptFrame* frames = nullptr;  // one per frame of the clip; null before the first pass
  int32_t count = 0;
  int64_t cap = 0;       // bytes
  bool ahead = false;    // the decoder thread works for this clip
  bool shared = false;   // the passes share the decoding
  bool set_up = false;
  int64_t uses = 0;      // pass_frame calls since set-up
};

// The decoder thread's one job (the state that hands it over is
// frame_cache.job_state).
struct DecoderJob {
  const uint8_t* payload = nullptr;  // in the current clip's bytes
  int64_t length = 0;
  int32_t index = 0;
  bool transposed = false;
  bool from_file = false;   // frame index of the file at path (the next clip), not of the clip
  std::string path;
  uint8_t* read = nullptr;  // from_file: the record's payload as read (null: none could be read)
  int64_t read_length = 0;
  DecodedFrame frame = {nullptr, 0, 0, 0, 0};
};

// The loop that follows the current one (set_next_loop).
struct NextLoopSetting {
  bool set = false;
  std::string path;  // empty: the same clip
  Loop loop = {};
};

// The next clip's first picture, decoded by the thread from its file, held from the
// current clip's end until that clip's first pass takes it.
struct NextClipFrame {
  bool held = false;
  bool matched = false;       // the clip loaded now holds the bytes it was decoded from
  int32_t index = 0;
  bool transposed = false;
  uint8_t* payload = nullptr; // the bytes it was decoded from, until matched
  int64_t length = 0;
  DecodedFrame frame = {nullptr, 0, 0, 0, 0};
};

// The kept pictures of a clip the show loads again, held from its end to that
// load, with the clip's bytes they were decoded from: a picture is taken back only
// for a record that holds the very same bytes.
struct HeldClip {
  std::string path;
  uint8_t* bytes = nullptr;  // the clip's file as it was loaded
  int64_t size = 0;
  KeptFrame* frames = nullptr;  // one per frame; those not kept are empty
  int64_t* records = nullptr;   // each frame's record offset in bytes
  int32_t count = 0;
  int64_t held_bytes = 0;       // its pictures and its bytes
};

struct FrameCache {
  FrameCacheSettings settings;
  ClipFrames clip;
  std::vector<HeldClip> held;  // oldest first
  std::string hold_path;       // set by hold_clip_frames for the clip in hand
  DecoderJob job;
  std::atomic<int32_t> job_state{0};  // idle, asked, decoding, done or stopping
  std::thread decoder;
  NextLoopSetting next_loop;
  NextClipFrame next_clip;
  FrameCacheCounters counters;
};
// The one FrameCache, owned by show/frame_cache.cpp; tests and benchmarks read its
// counters.
extern FrameCache frame_cache;

// Bytes of decoded pictures kept for one clip (0: none are kept; below 0 counts as
// 0). Takes effect from the next clip loaded.
void set_frame_cache_cap(int64_t bytes);
// Whether the decoder thread decodes ahead (on unless turned off); takes effect
// from the next clip loaded.
void set_decode_ahead(bool on);
// Whether the passes share the decoding with the decoder thread (off unless turned
// on; takes effect from the next clip loaded). For runs on the virtual clock, where
// no pass is late and only the time of the whole run counts: a pass whose frame the
// thread is decoding first decodes and keeps a later frame of the walk itself
// rather than wait, and the thread is asked for the first of the next few frames
// that is not kept, so that two frames are decoded at once.
void set_shared_decoding(bool on);

// The picture for step of walk, in the walk's orientation: the one kept, the decoder
// thread's (waited for only when the thread is decoding this very frame), or one
// decoded here into *own, which the caller frees with free_decoded_frame. It may be
// empty (drawn black) and stays valid until the next call or the clip's end.
const DecodedFrame* pass_frame(const LoopWalk* walk, int32_t step, DecodedFrame* own);
// Asks the decoder thread for the frame at step of walk when that frame is not
// kept and the thread has nothing in hand but a frame it has not started on, which
// gives way; otherwise does nothing. Past the walk's end: the next loop's first
// frame (set_next_loop).
void decode_ahead(const LoopWalk* walk, int32_t step);

// The loop the show plays once the current one ends: over the clip loaded now
// (path null) or over the file at path, loaded next.
struct NextLoop {
  const char* path;
  Loop loop;
};
// Says what follows the loop about to play (null: nothing). When a pass finds its
// walk ends with it, decode_ahead asks the decoder thread for that loop's first
// frame instead: from the clip's bytes, or read from the file; the thread reads
// only that frame's record. The next clip's picture is handed to its first pass
// if the clip loaded then holds the very bytes it was decoded from, else let go.
void set_next_loop(const NextLoop* next);
// Whether the decoder thread decodes the next loop's first frame (on unless turned
// off), for benchmarks that compare.
void set_next_loop_ahead(bool on);
// Asks the decoder thread for the next loop's first frame now, when it has nothing
// in hand (before the show's first load).
void decode_next_loop();
// Frees a picture decoded for a next clip that was never loaded (a failed load, a
// quit, the show's end).
void drop_next_clip_frame();
// Ends the decoder thread (after the frame it is decoding or about to read from the
// next clip's file, if any) and frees every kept picture. free_movie calls it before
// the clip's bytes are freed. A picture of the next clip is held for that clip's
// first pass.
void drop_clip_frames();
// Says that the file at path, the clip in hand (loaded before the call), is loaded
// again later: when the clip is freed its kept pictures are held, with its bytes,
// within the held cap (the oldest held clips let go first), and the first pass
// after a later load takes back each picture whose record holds the same bytes,
// instead of decoding it again. The next clip's first frame is then not decoded
// ahead when it is held (or kept in the clip in hand, for a load of the same file).
void hold_clip_frames(const char* path);
// Bytes held for clips loaded again (0: nothing is held); for benchmarks and
// tests that compare. Takes effect from the next clip freed.
void set_held_frames_cap(int64_t bytes);
// Lets go of every held clip (the end of a run of the show).
void drop_held_frames();
// drop_clip_frames, drop_next_clip_frame and drop_held_frames, then the settings,
// the next loop and the counters back to their start.
void reset_frame_cache();
