// Block renderer: owns the Player record (`player`, its start values and its
// buffers); runs replay ticks until a MixBlock's worth of frames is in the
// ChannelBuffers, steers the master fade and Song switches, mixes down with the
// ClipTable's symmetric clamp and carries the rest over.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "music/cpu_level.h"
#include "music/periods.h"
#include "music/player.h"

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

void reset_channels() {
  for (int32_t k = 0; k < max_channels; ++k) {
    player.channel_pan[k] = 0.5f;
    ChannelState& ch = player.channels[k];
    ch.period = 0;
    ch.instrument = 0;
    ch.position = 0.0f;
    ch.cut_tick = -1;
    ch.delay_tick = -1;
  }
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

// Puts the player at the start of `song_list.current` after a switch or a move on.
static void start_current_song() {
  player.order_pos = 0;
  player.row = 0;
  player.tick = 0;
  player.song_ended = 0;
  start_sample_finetunes(song_list.current);
  if (song_list.current->is_xm == 1) apply_default_tempo(song_list.current);
}

static void switch_to_requested(int32_t index) {
  player.ticks_per_second = 50.0f;
  player.frames_per_tick = 882;
  reset_channels();
  song_list.current = song_list.songs[index];
  song_list.playing_index = index;
  player.speed = 6;
  start_current_song();
}

static void move_on() {
  player.ticks_per_second = 50.0f;
  player.frames_per_tick = 882;
  reset_channels();
  player.speed = 6;
  if (player.song_repeat.load(std::memory_order_acquire) != 1) {
    song_list.playing_index += 1;
    if (song_list.playing_index >= song_list.count) song_list.playing_index = 0;
  }
  // Deviation: a playing index outside the list (or an empty slot) restarts
  // the Song that just ended instead of reading a missing Song.
  // (tests/music/mixer_test.cpp: MovingOnToAnEmptySlot)
  int32_t index = song_list.playing_index;
  if (index >= 0 && index < 32 && song_list.songs[index]) song_list.current = song_list.songs[index];
  start_current_song();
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
  // (tests/tools/mod_tool_test.cpp: VolumeIsTheEnginesMasterVolume)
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

// Deviation: the ClipTable is not built; its rule, the sum clamped
// symmetrically to -32767..32767 (clip_table[s + 65536]), is computed in place.
// The MixBlock holds -32767..32767, so a saturating add followed by raising
// -32768 to -32767 gives the table's values, sixteen at a time, without 256 KB
// of table in the cache. (tests/music/mixer_test.cpp: BlocksEqualTheTickByTickSum) The first channel of a
// span adds to 0 and so only stores.
__attribute__((target("avx2"))) static void mix_span_avx2(const int16_t* in, int16_t* out, int32_t values,
                                                          bool first) {
  const __m256i lowest = _mm256_set1_epi16(-32767);
  int32_t i = 0;
  if (first) {
    for (; i + 16 <= values; i += 16) {
      __m256i value = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_max_epi16(value, lowest));
    }
  } else {
    for (; i + 16 <= values; i += 16) {
      __m256i sum = _mm256_adds_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + i)),
                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_max_epi16(sum, lowest));
    }
  }
  for (; i < values; ++i) {
    int32_t s = (first ? 0 : out[i]) + in[i];
    out[i] = static_cast<int16_t>(s < -32767 ? -32767 : s > 32767 ? 32767 : s);
  }
}

static void mix_span(const int16_t* in, int16_t* out, int32_t values, bool first) {
  if (player.cpu_level >= cpu_level_avx2) {
    mix_span_avx2(in, out, values, first);
    return;
  }
  for (int32_t i = 0; i < values; ++i) {
    int32_t s = (first ? 0 : out[i]) + in[i];
    out[i] = static_cast<int16_t>(s < -32767 ? -32767 : s > 32767 ? 32767 : s);
  }
}

void note_channel_sound(int32_t channel, int32_t start, int32_t end) {
  int32_t& from = player.zero_start[channel];
  int32_t& to = player.zero_end[channel];
  if (end <= from || start >= to) return;
  if (start <= from) {
    from = end < to ? end : to;
  } else {
    to = start;
  }
}

// Mixes frames [0, frame_count) of channel k, leaving out its known zeros
// (adding 0 to a clamped value changes nothing). The first channel sets every
// value of the MixBlock, 0 where it has known zeros.
static void mix_channel(int32_t k, int32_t frame_count, bool first) {
  int32_t from = player.zero_start[k] < frame_count ? player.zero_start[k] : frame_count;
  int32_t to = player.zero_end[k] < frame_count ? player.zero_end[k] : frame_count;
  if (from >= to) {
    mix_span(player.channel_buffers[k], player.mix_block, 2 * frame_count, first);
    return;
  }
  if (from > 0) mix_span(player.channel_buffers[k], player.mix_block, 2 * from, first);
  if (first) std::memset(player.mix_block + 2 * from, 0, sizeof(int16_t) * 2 * (to - from));
  if (to < frame_count) {
    mix_span(player.channel_buffers[k] + 2 * to, player.mix_block + 2 * to, 2 * (frame_count - to), first);
  }
}

// Moves channel k's frames [frame_count, write_end) to the buffer's start, and
// its known zeros with them.
static void carry_channel(int32_t k, int32_t frame_count, int32_t write_end) {
  int32_t from = player.zero_start[k], to = player.zero_end[k];
  int32_t rest = write_end - frame_count;
  // All zeros: the frames already in place are the ones that would arrive.
  if (from <= 0 && to >= write_end) return;
  std::memmove(player.channel_buffers[k], player.channel_buffers[k] + 2 * frame_count, sizeof(int16_t) * 2 * rest);
  // Zeros that moved, and zeros the move left alone (at and after `rest`).
  int32_t moved_from = (from > frame_count ? from : frame_count) - frame_count;
  int32_t moved_to = (to < write_end ? to : write_end) - frame_count;
  int32_t kept_from = from > rest ? from : rest;
  if (moved_from < moved_to && kept_from < to && moved_to >= kept_from) {
    player.zero_start[k] = moved_from;
    player.zero_end[k] = to;
  } else if (kept_from < to) {
    player.zero_start[k] = kept_from;
  } else if (moved_from < moved_to) {
    player.zero_start[k] = moved_from;
    player.zero_end[k] = moved_to;
  } else {
    player.zero_start[k] = player.zero_end[k] = 0;
  }
}

int16_t* render_block(int32_t frame_count) {
  player.active_channel_count = song_list.current->channel_count;
  while (player.write_pos < frame_count) {
    fade_tick();
    if (song_list.current->is_xm != 0) {
      xm_tick(song_list.current);
    } else {
      mod_tick(song_list.current);
    }
    switch_after_tick();
  }
  int32_t count = player.active_channel_count < max_channels ? player.active_channel_count : max_channels;
  // The clamp is applied after every channel, not to the total.
  // (tests/music/mixer_test.cpp: MixDownClampsAfterEveryChannel)
  if (count <= 0) std::memset(player.mix_block, 0, sizeof(int16_t) * 2 * frame_count);
  for (int32_t k = 0; k < count; ++k) mix_channel(k, frame_count, k == 0);
  int32_t rest = player.write_pos - frame_count;
  if (rest > 0) {
    for (int32_t k = 0; k < count; ++k) carry_channel(k, frame_count, player.write_pos);
  }
  player.write_pos = rest;
  return player.mix_block;
}

void prepare_music() {
  player.write_pos = 0;
  build_period_table();
  if (!player.mix_block) player.mix_block = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * 2 * mix_block_frames));
  player.ticks_per_second = 50.0f;
  player.frames_per_tick = 882;
  reset_channels();
  player.speed = 6;
  for (int32_t k = 0; k < max_channels; ++k) {
    if (!player.channel_buffers[k]) {
      player.channel_buffers[k] = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * 2 * channel_buffer_frames));
    }
    std::memset(player.channel_buffers[k], 0, sizeof(int16_t) * 2 * channel_buffer_frames);
    // Known zeros start empty: tests fill the buffers themselves after this.
    player.zero_start[k] = player.zero_end[k] = 0;
  }
  if (song_list.current && song_list.current->is_xm == 1) apply_default_tempo(song_list.current);
  start_sample_finetunes(song_list.current);
  player.song_ended = 0;
  player.order_pos = 0;
  player.row = 0;
  player.tick = 0;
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
  // Position.
  player.order_pos = player.row = player.tick = 0;
  player.loop_row = player.loop_count = player.pattern_delay = 0;
  player.song_ended = 0;
  std::memset(player.row_cells, 0, sizeof player.row_cells);
  player.row_started = 0;
  player.started_row = RowKey{};
  // Timing.
  player.speed = 6;
  player.ticks_per_second = 50.0f;
  player.frames_per_tick = 882;
  player.write_pos = 0;
  // Channels.
  player.active_channel_count = 0;
  std::memset(player.channels, 0, sizeof player.channels);
  for (float& pan : player.channel_pan) pan = 0.5f;
  std::memset(player.sample_finetunes, 0, sizeof player.sample_finetunes);
  std::memset(player.voice_traces, 0, sizeof player.voice_traces);
  // Buffers.
  release_music_buffers();
  std::memset(player.zero_start, 0, sizeof player.zero_start);
  std::memset(player.zero_end, 0, sizeof player.zero_end);
  // Controls.
  player.master_volume = 1.0f;
  player.fade_mode.store(-1, std::memory_order_release);
  player.fade_step.store(0.1f, std::memory_order_release);
  player.requested_song.store(-1, std::memory_order_release);
  player.song_repeat.store(0, std::memory_order_release);
  player.volume_request.store(-1.0f, std::memory_order_release);
  // The CPU level: the machine's, or a lower one the environment asks for (the
  // exactness tests run each level this way).
  player.cpu_level = start_cpu_level(std::getenv("QUORVALEN_CPU_LEVEL"));
}

int64_t song_pass_frames(int64_t max_frames) {
  std::set<uint64_t> sounded;
  int64_t frames = 0;
  Song* song = song_list.current;
  while (frames < max_frames) {
    player.row_started = 0;
    // Only the timing is walked: the row set-up (speed, tempo, jumps, loops,
    // delays) and the advance. Notes, effects and voices never move the position
    // or change a tick's length, so the tick's sound is left out.
    begin_tick(song);
    int32_t tick_frames = player.frames_per_tick;
    advance_position(song);
    if (player.row_started) {
      uint64_t key = (static_cast<uint64_t>(player.started_row.order_pos & 0xFFFF) << 48) |
                     (static_cast<uint64_t>(player.started_row.row & 0xFFFF) << 32) |
                     (static_cast<uint64_t>(player.started_row.loop_row & 0xFFFF) << 16) |
                     static_cast<uint64_t>(player.started_row.loop_count & 0xFFFF);
      if (!sounded.insert(key).second) break;
    }
    frames += tick_frames;
    if (player.song_ended == 1) break;
  }
  return frames < max_frames ? frames : max_frames;
}

int64_t measure_song_pass() {
  reset_player();
  set_fade_mode(4);
  prepare_music();
  int64_t frames = song_pass_frames(max_pass_frames);
  release_music_buffers();
  return frames;
}
