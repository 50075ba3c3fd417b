// The player: the one Player record and its start values, the music start and
// release, the control operations, the fade and the Song switches, and the
// player's tick that runs them around one replay tick.
#include "music/player.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "music/cpu_level.h"
#include "music/periods.h"
#include "music/position.h"
#include "music/replay.h"

// The one Player. Its start values are reset_player's; they are given before
// main, and whenever a test or tool wants a fresh start.
Player player;
static const bool player_started = (reset_player(), true);

static_assert(std::atomic<float>::is_always_lock_free, "fade_step must be a lock-free word");

void set_fade_mode(int32_t mode) { player.fade_mode.store(mode, std::memory_order_release); }
void set_fade_step(float step) { player.fade_step.store(step, std::memory_order_release); }
void request_song(int32_t index) { player.requested_song.store(index, std::memory_order_release); }
void set_song_repeat(int32_t flag) { player.song_repeat.store(flag, std::memory_order_release); }
void set_master_volume(float volume) { player.volume_request.store(volume, std::memory_order_release); }

static void start_tick_timing() {
  player.speed = start_speed;
  player.ticks_per_second = start_ticks_per_second;
  player.frames_per_tick = start_frames_per_tick;
}

// Deviation: a Song start puts back every field of every channel, effect
// memories, vibrato and tremolo phases, volumes and envelope ticks included,
// not only the period, instrument, position and the cut and delay ticks: a
// Song that starts again (repeat, a request for the playing Song) sounds as
// it did the first time, and a field added later cannot be left out.
// (tests/music/player_test.cpp: SongStart.EveryChannelFieldStartsAgain, ARepeatedSongSoundsAsItsFirstPass)
void reset_channels() {
  for (ChannelState& ch : player.channels) ch = ChannelState{};
  for (float& pan : player.channel_pan) pan = start_pan;
  player.active_channel_count = song_list.current ? song_list.current->channel_count : 0;
}

void apply_default_tempo(const Song* song) {
  player.speed = song->default_speed;
  // Deviation: a start tempo below 9 BPM (or 0) is held at 9; a longer tick
  // would overflow the ChannelBuffers. (tests/music/mixer_test.cpp: DefaultTempo)
  int32_t bpm = song->default_bpm < min_safe_bpm ? min_safe_bpm : song->default_bpm;
  player.ticks_per_second = static_cast<float>(2 * bpm) * 0.2f;
  player.frames_per_tick =
      static_cast<int32_t>(static_cast<double>(output_rate) / static_cast<double>(player.ticks_per_second));
}

void start_sample_finetunes(const Song* song) {
  for (int32_t& finetune : player.sample_finetunes) finetune = 0;
  if (song == nullptr || song->is_xm) return;
  for (int32_t s = 1; s <= 31; s++) player.sample_finetunes[s] = song->mod_samples[s].finetune;
}

// Puts the player at the start of `song`: order position, row and tick 0, the
// Sample finetunes and an XM Song's own tempo and speed (after
// start_tick_timing). The pattern loop and pattern delay state stays.
static void start_song(const Song* song) {
  player.order_pos = 0;
  player.row = 0;
  player.tick = 0;
  player.song_ended = 0;
  start_sample_finetunes(song);
  if (song && song->is_xm == 1) apply_default_tempo(song);
}

static void switch_to_requested(int32_t index) {
  start_tick_timing();
  // Still for the Song that was playing: the next tick sets the new count.
  reset_channels();
  song_list.current = song_list.songs[index];
  song_list.playing_index = index;
  start_song(song_list.current);
}

static void move_on() {
  start_tick_timing();
  reset_channels();
  if (player.song_repeat.load(std::memory_order_acquire) != 1) {
    song_list.playing_index += 1;
    if (song_list.playing_index >= song_list.count) song_list.playing_index = 0;
  }
  // Deviation: a playing index outside the list (or an empty slot) restarts
  // the Song that just ended instead of reading a missing Song.
  // (tests/music/mixer_test.cpp: MovingOnToAnEmptySlot)
  int32_t index = song_list.playing_index;
  if (index >= 0 && index < 32 && song_list.songs[index]) song_list.current = song_list.songs[index];
  start_song(song_list.current);
}

static void fade_tick() {
  int32_t mode = player.fade_mode.load(std::memory_order_acquire);
  if (mode == 1) {
    double v = static_cast<double>(player.master_volume) - player.fade_step.load(std::memory_order_acquire);
    if (v < 0.0) {
      player.master_volume = 0.0f;
      // Only clears the mode if the main thread has not stored a new one meanwhile.
      player.fade_mode.compare_exchange_strong(mode, -1, std::memory_order_acq_rel);
    } else {
      player.master_volume = static_cast<float>(v);
    }
  } else if (mode == 2) {
    double v = static_cast<double>(player.master_volume) + player.fade_step.load(std::memory_order_acquire);
    if (v > 1.0) {
      player.master_volume = 1.0f;
      player.fade_mode.compare_exchange_strong(mode, -1, std::memory_order_acq_rel);
    } else {
      player.master_volume = static_cast<float>(v);
    }
  } else if (mode == 3 || mode == 4) {
    player.master_volume = mode == 3 ? 0.0f : 1.0f;
    player.fade_mode.compare_exchange_strong(mode, -1, std::memory_order_acq_rel);
  }
  // Decided: a volume the tools ask for is a control value of its own, taken
  // after the fade step: the same single-precision factor on every voice's gain
  // as a fade's, so a render at it is as exact as one at 1.0.
  // (tests/tools/mod/mod_tool_test.cpp: VolumeIsTheEnginesMasterVolume)
  float volume = player.volume_request.load(std::memory_order_acquire);
  if (volume >= 0.0f) {
    player.master_volume = volume;
    player.volume_request.compare_exchange_strong(volume, -1.0f, std::memory_order_acq_rel);
  }
  if (player.master_volume > 1.0f) player.master_volume = 1.0f;
}

static void switch_after_tick() {
  int32_t request = player.requested_song.load(std::memory_order_acquire);
  if (request != -1) {
    // Deviation: a request naming no loaded Song is dropped instead of read
    // as a Song. (tests/music/mixer_test.cpp: SongSwitching)
    bool valid = request >= 0 && request < song_list.count && request < 32 && song_list.songs[request];
    player.requested_song.compare_exchange_strong(request, -1, std::memory_order_acq_rel);
    if (valid) {
      switch_to_requested(request);
      return;
    }
  }
  if (player.song_ended == 1) move_on();
}

void play_tick() {
  fade_tick();
  if (song_list.current->is_xm != 0) {
    xm_tick(song_list.current);
  } else {
    mod_tick(song_list.current);
  }
  switch_after_tick();
}

void prepare_music() {
  player.write_pos = 0;
  build_period_table();
  if (!player.mix_block) player.mix_block = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * 2 * mix_block_frames));
  for (int32_t k = 0; k < max_channels; ++k) {
    if (!player.channel_buffers[k]) {
      player.channel_buffers[k] = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * 2 * channel_buffer_frames));
    }
    std::memset(player.channel_buffers[k], 0, sizeof(int16_t) * 2 * channel_buffer_frames);
    // Known zeros start empty: tests fill the buffers themselves after this.
    player.zero_start[k] = player.zero_end[k] = 0;
  }
  start_tick_timing();
  reset_channels();
  start_song(song_list.current);
  player.requested_song.store(-1, std::memory_order_release);
}

void release_music() {
  if (song_list.loaded == 1) {
    for (int32_t i = 0; i < song_list.count && i < 32; ++i) {
      free_song(song_list.songs[i]);
      // Emptied so that nothing points at a freed Song afterwards.
      song_list.songs[i] = nullptr;
    }
    song_list.current = nullptr;
  }
  release_music_buffers();
}

void release_music_buffers() {
  std::free(player.mix_block);
  player.mix_block = nullptr;
  for (int32_t k = 0; k < max_channels; ++k) {
    std::free(player.channel_buffers[k]);
    player.channel_buffers[k] = nullptr;
  }
}

void reset_player() {
  release_music_buffers();
  // The record made again in place gives every field the start value written
  // beside it in music/player.h (a record holding atomics cannot be assigned).
  player.~Player();
  new (&player) Player();
  for (float& pan : player.channel_pan) pan = start_pan;
  // The CPU level: the machine's, or a lower one the environment asks for (the
  // exactness tests run each level this way).
  player.cpu_level = start_cpu_level(std::getenv("QUORVALEN_CPU_LEVEL"));
}

int64_t measure_song_pass() {
  reset_player();
  set_fade_mode(4);
  prepare_music();
  int64_t frames = song_pass_frames(max_pass_frames);
  release_music_buffers();
  return frames;
}
