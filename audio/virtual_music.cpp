// Virtual-time music: what the streamer and the mixer threads do, replayed as
// events on the virtual clock of the in-memory back end, with a play cursor that
// moves at 176400 bytes per second of virtual time from the moment of Play.
#include "audio/virtual_music.h"

#include "audio/sound_device.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"

VirtualMusic virtual_music;

static const int32_t block_frames = mix_block_frames;
static const int32_t block_bytes = mix_block_frames * output_frame_bytes;
static const int64_t one_ms = virtual_frequency / 1000;

void set_virtual_music(bool on) { virtual_music.enabled = on; }
bool virtual_music_enabled() { return virtual_music.enabled; }
void set_played_sound_sink(PlayedSoundSink sink) { virtual_music.sound_sink = sink; }
bool virtual_playback_running() { return virtual_music.running; }
int64_t virtual_frames_played() { return virtual_music.frames_played; }
int64_t virtual_play_ticks() { return virtual_music.play_ticks; }

// Frames the device has played by virtual time t (truncated, like a cursor that
// moves in whole frames).
static int64_t frames_at(int64_t t) {
  return t <= virtual_music.play_ticks ? 0 : (t - virtual_music.play_ticks) * output_rate / virtual_frequency;
}

static int32_t cursor_at(int64_t t) { return (int32_t)(frames_at(t) * 4 % stream_bytes); }

// Hands the sink the ring's frames between the last hand-over and time t, as the
// ring holds them now; called before every write, so each byte goes out as the
// cursor found it.
static void play_until(int64_t t) {
  int64_t target = frames_at(t);
  const int16_t* ring = (const int16_t*)memory_sound.ring.data();
  while (virtual_music.frames_played < target && !memory_sound.ring.empty()) {
    int32_t at = (int32_t)(virtual_music.frames_played % stream_frames);
    int64_t run = target - virtual_music.frames_played;
    if (run > stream_frames - at) run = stream_frames - at;
    if (virtual_music.sound_sink) virtual_music.sound_sink(ring + 2 * at, (int32_t)run);
    virtual_music.frames_played += run;
  }
  memory_sound_set_cursor(cursor_at(t));
}

static int32_t room_at(int64_t t) {
  int32_t p = cursor_at(t);
  int32_t w = (int32_t)sound_device.write_cursor;
  return w < p ? p - w : p - w + stream_bytes;
}

static void render_one(int64_t t) {
  music_threads.ready_block = music_threads.source(block_frames);
  music_threads.blocks_rendered.fetch_add(1, std::memory_order_relaxed);
  virtual_music.blocks.push_back(VirtualBlock{t, player.master_volume, player.fade_mode.load(std::memory_order_relaxed),
                                        player.ticks_per_second, song_list.playing_index});
}

// The streamer's step due at streamer_at.
static void run_streamer() {
  int64_t t = virtual_music.streamer_at;
  switch (virtual_music.streamer_step) {
    case step_first_block:
      render_one(t);
      sound_play_looping();
      sound_device.write_cursor = 0;
      // The pre-roll spins until the cursor reaches half the ring: the first
      // instant at which half the ring's frames have played.
      virtual_music.streamer_step = step_pre_roll_end;
      virtual_music.streamer_at = virtual_music.play_ticks + ((int64_t)stream_frames / 2 * virtual_frequency + output_rate - 1) / output_rate;
      return;
    case step_pre_roll_end:
      music_threads.block_ready.store(1, std::memory_order_release);
      virtual_music.streamer_step = step_write;
      return;
    case step_write:
      // Waits for the block and then for room both poll every 1 ms.
      if (music_threads.block_ready.load(std::memory_order_acquire) != 1 || room_at(t) < 4 * block_bytes) {
        virtual_music.streamer_at = t + one_ms;
        return;
      }
      play_until(t);
      stream_write(music_threads.ready_block, block_bytes);
      music_threads.block_ready.store(0, std::memory_order_release);
      music_threads.mix_request.store(1, std::memory_order_release);
      // The mixer is asleep in its 1 ms poll when the request comes; it sees it
      // at its next poll.
      virtual_music.mixer_pending = true;
      music_threads.request_stamp = t;
      virtual_music.mixer_at = t + one_ms;
      virtual_music.streamer_at = t + 70 * one_ms;
      return;
  }
}

static void run_mixer() {
  render_one(virtual_music.mixer_at);
  note_block_wait(music_threads.request_stamp, virtual_music.mixer_at);
  music_threads.mix_request.store(0, std::memory_order_release);
  music_threads.block_ready.store(1, std::memory_order_release);
  virtual_music.mixer_pending = false;
}

// Does, in time order, the threads' work due strictly before now. Work due at
// the very time the main thread has reached comes after what the main thread
// does at that time (a control value set then is seen by a block rendered then).
static void catch_up(int64_t now) {
  while (virtual_music.running) {
    bool mixer_first = virtual_music.mixer_pending && virtual_music.mixer_at <= virtual_music.streamer_at;
    int64_t next = mixer_first ? virtual_music.mixer_at : virtual_music.streamer_at;
    if (next >= now) break;
    if (mixer_first) {
      run_mixer();
    } else {
      run_streamer();
    }
  }
  if (virtual_music.running && virtual_music.streamer_step != step_first_block) memory_sound_set_cursor(cursor_at(now));
}

bool start_virtual_playback(BlockSource block_source) {
  if (virtual_music.running || current_backend() != backend_memory) return false;
  if (!create_stream(stream_frames)) {
    sound_release_buffer();
    return false;
  }
  reset_music_threads();
  memory_sound.cursor_mode = memory_cursor_manual;
  memory_sound_set_cursor(0);
  music_threads.source = block_source;
  virtual_music.blocks.clear();
  virtual_music.play_ticks = virtual_clock();
  virtual_music.frames_played = 0;
  virtual_music.streamer_step = step_first_block;
  virtual_music.streamer_at = virtual_music.play_ticks;
  virtual_music.mixer_pending = false;
  virtual_music.running = true;
  set_virtual_clock_hook(catch_up);
  return true;
}

void stop_virtual_playback() {
  if (!virtual_music.running) return;
  int64_t now = virtual_clock();
  catch_up(now);
  // The threads would end here; whatever they rendered after their last write is
  // never heard. The ring played up to now, if Play has happened.
  if (virtual_music.streamer_step != step_first_block) play_until(now);
  music_threads.stop_requested.store(1, std::memory_order_release);
  music_threads.exit_count.store(2, std::memory_order_release);
  set_virtual_clock_hook(nullptr);
  virtual_music.running = false;
  sound_release_buffer();
}

void hand_over_played_sound() {
  if (virtual_music.running && virtual_music.streamer_step != step_first_block) play_until(virtual_clock());
}

void reset_virtual_music() {
  if (virtual_music.running) {
    set_virtual_clock_hook(nullptr);
    sound_release_buffer();
  }
  virtual_music.enabled = false;
  virtual_music.sound_sink = nullptr;
  virtual_music.running = false;
  virtual_music.play_ticks = 0;
  virtual_music.frames_played = 0;
  virtual_music.streamer_step = step_first_block;
  virtual_music.streamer_at = 0;
  virtual_music.mixer_pending = false;
  virtual_music.mixer_at = 0;
  virtual_music.blocks.clear();
}
