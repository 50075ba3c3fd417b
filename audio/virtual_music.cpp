// Virtual-time music: what the streamer and the mixer threads do, replayed as
// events on the virtual clock of the in-memory back end, with a play cursor that
// moves at 176400 bytes per second of virtual time from the moment of Play.
#include "audio/virtual_music.h"

#include "audio/sound_device.h"
#include "music/player.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"

std::vector<VirtualBlock> virtual_blocks;

// Settings.
static bool enabled = false;
static PlayedSoundSink sound_sink = nullptr;

// The running music: when Play happened, the block source, the block last
// rendered, and how far the play cursor has been handed to the sink.
static bool running = false;
static BlockSource source = nullptr;
static int16_t* ready_block = nullptr;
static int64_t play_ticks = 0;
static int64_t frames_played = 0;

// What the streamer does next and when; when the mixer will see a request.
enum StreamerStep : int32_t {
  step_first_block,  // render the first block, Play, then the pre-roll
  step_pre_roll_end,  // the play cursor has reached half the ring
  step_write,         // a pass: wait for the block, wait for room, write it
};
static int32_t streamer_step = step_first_block;
static int64_t streamer_at = 0;
static bool mixer_pending = false;
static int64_t mixer_at = 0;
static int64_t requested_at = 0;  // when the streamer last asked for a block

static const int32_t block_frames = mix_block_frames;
static const int32_t block_bytes = mix_block_frames * output_frame_bytes;
static const int64_t one_ms = virtual_frequency / 1000;

void set_virtual_music(bool on) { enabled = on; }
bool virtual_music_enabled() { return enabled; }
void set_played_sound_sink(PlayedSoundSink sink) { sound_sink = sink; }
bool virtual_playback_running() { return running; }
int64_t virtual_frames_played() { return frames_played; }
int64_t virtual_play_ticks() { return play_ticks; }

// Frames the device has played by virtual time t (truncated, like a cursor that
// moves in whole frames).
static int64_t frames_at(int64_t t) {
  return t <= play_ticks ? 0 : (t - play_ticks) * output_rate / virtual_frequency;
}

static int32_t cursor_at(int64_t t) { return (int32_t)(frames_at(t) * 4 % stream_bytes); }

// Hands the sink the ring's frames between the last hand-over and time t, as the
// ring holds them now; called before every write, so each byte goes out as the
// cursor found it.
static void play_until(int64_t t) {
  int64_t target = frames_at(t);
  const int16_t* ring = (const int16_t*)memory_sound.ring.data();
  while (frames_played < target && !memory_sound.ring.empty()) {
    int32_t at = (int32_t)(frames_played % stream_frames);
    int64_t run = target - frames_played;
    if (run > stream_frames - at) run = stream_frames - at;
    if (sound_sink) sound_sink(ring + 2 * at, (int32_t)run);
    frames_played += run;
  }
  memory_sound_set_cursor(cursor_at(t));
}

static int32_t room_at(int64_t t) {
  int32_t p = cursor_at(t);
  int32_t w = (int32_t)write_cursor;
  return w < p ? p - w : p - w + stream_bytes;
}

static void render_one(int64_t t) {
  ready_block = source(block_frames);
  blocks_rendered.fetch_add(1, std::memory_order_relaxed);
  virtual_blocks.push_back(VirtualBlock{t, player.master_volume, player.fade_mode.load(std::memory_order_relaxed),
                                        player.ticks_per_second});
}

// The streamer's step due at streamer_at.
static void run_streamer() {
  int64_t t = streamer_at;
  switch (streamer_step) {
    case step_first_block:
      render_one(t);
      sound_play_looping();
      write_cursor = 0;
      // The pre-roll spins until the cursor reaches half the ring: the first
      // instant at which half the ring's frames have played.
      streamer_step = step_pre_roll_end;
      streamer_at = play_ticks + ((int64_t)stream_frames / 2 * virtual_frequency + output_rate - 1) / output_rate;
      return;
    case step_pre_roll_end:
      block_ready.store(1, std::memory_order_release);
      streamer_step = step_write;
      return;
    case step_write:
      // Waits for the block and then for room both poll every 1 ms.
      if (block_ready.load(std::memory_order_acquire) != 1 || room_at(t) < 4 * block_bytes) {
        streamer_at = t + one_ms;
        return;
      }
      play_until(t);
      stream_write(ready_block, block_bytes);
      block_ready.store(0, std::memory_order_release);
      mix_request.store(1, std::memory_order_release);
      // The mixer is asleep in its 1 ms poll when the request comes; it sees it
      // at its next poll.
      mixer_pending = true;
      requested_at = t;
      mixer_at = t + one_ms;
      streamer_at = t + 70 * one_ms;
      return;
  }
}

static void run_mixer() {
  render_one(mixer_at);
  note_block_wait(requested_at, mixer_at);
  mix_request.store(0, std::memory_order_release);
  block_ready.store(1, std::memory_order_release);
  mixer_pending = false;
}

// Does, in time order, the threads' work due strictly before now. Work due at
// the very time the main thread has reached comes after what the main thread
// does at that time (a control value set then is seen by a block rendered then).
static void catch_up(int64_t now) {
  while (running) {
    bool mixer_first = mixer_pending && mixer_at <= streamer_at;
    int64_t next = mixer_first ? mixer_at : streamer_at;
    if (next >= now) break;
    if (mixer_first) {
      run_mixer();
    } else {
      run_streamer();
    }
  }
  if (running && streamer_step != step_first_block) memory_sound_set_cursor(cursor_at(now));
}

bool start_virtual_playback(BlockSource block_source) {
  if (running || current_backend() != backend_memory) return false;
  if (!create_stream(stream_frames)) {
    sound_release_buffer();
    return false;
  }
  block_ready.store(0, std::memory_order_release);
  mix_request.store(0, std::memory_order_release);
  stop_requested.store(0, std::memory_order_release);
  exit_count.store(0, std::memory_order_release);
  blocks_rendered.store(0, std::memory_order_relaxed);
  worst_block_wait_us.store(0, std::memory_order_relaxed);
  memory_sound.cursor_mode = memory_cursor_manual;
  memory_sound_set_cursor(0);
  source = block_source;
  ready_block = nullptr;
  virtual_blocks.clear();
  play_ticks = virtual_clock();
  frames_played = 0;
  streamer_step = step_first_block;
  streamer_at = play_ticks;
  mixer_pending = false;
  running = true;
  set_virtual_clock_hook(catch_up);
  return true;
}

void stop_virtual_playback() {
  if (!running) return;
  int64_t now = virtual_clock();
  catch_up(now);
  // The threads would end here; whatever they rendered after their last write is
  // never heard. The ring played up to now, if Play has happened.
  if (streamer_step != step_first_block) play_until(now);
  stop_requested.store(1, std::memory_order_release);
  exit_count.store(2, std::memory_order_release);
  set_virtual_clock_hook(nullptr);
  running = false;
  sound_release_buffer();
}

void reset_virtual_music() {
  if (running) {
    set_virtual_clock_hook(nullptr);
    running = false;
    sound_release_buffer();
  }
  enabled = false;
  sound_sink = nullptr;
  source = nullptr;
  ready_block = nullptr;
  virtual_blocks.clear();
  frames_played = 0;
  streamer_step = step_first_block;
  mixer_pending = false;
}
