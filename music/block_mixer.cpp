// Block renderer: runs replay ticks until a MixBlock's worth of frames is in
// the ChannelBuffers, steers the master fade and Song switches, mixes down
// through the ClipTable and carries the rest over. Owns timing and buffers.
#include <immintrin.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "music/cpu_level.h"
#include "music/periods.h"
#include "music/player.h"

int32_t speed = 6;
float ticks_per_second = 50.0f;
int32_t frames_per_tick = 882;
int32_t write_pos = 0;
float master_volume = 1.0f;
int32_t active_channel_count = 0;

ChannelState channels[max_channels];
float channel_pan[max_channels];
int16_t* channel_buffers[max_channels];
int16_t* mix_block = nullptr;
int16_t* clip_table = nullptr;
int32_t zero_start[max_channels];
int32_t zero_end[max_channels];

std::atomic<int32_t> fade_mode{-1};
std::atomic<float> fade_step{0.1f};
std::atomic<int32_t> requested_song{-1};
std::atomic<int32_t> song_repeat{0};
static_assert(std::atomic<float>::is_always_lock_free, "fade_step must be a lock-free word");

void set_fade_mode(int32_t mode) { fade_mode.store(mode, std::memory_order_release); }
void set_fade_step(float step) { fade_step.store(step, std::memory_order_release); }
void request_song(int32_t index) { requested_song.store(index, std::memory_order_release); }
void set_song_repeat(int32_t flag) { song_repeat.store(flag, std::memory_order_release); }

void build_clip_table() {
  if (!clip_table) clip_table = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * clip_table_size));
  for (int32_t i = 0; i < clip_table_size; ++i) {
    int32_t s = i - 65536;
    // Symmetric clamp: -32768 becomes -32767, so no output value is -32768.
    clip_table[i] = static_cast<int16_t>(s <= -32768 ? -32767 : s >= 32768 ? 32767 : s);
  }
}

void free_clip_table() {
  std::free(clip_table);
  clip_table = nullptr;
}

void reset_channels() {
  for (int32_t k = 0; k < max_channels; ++k) {
    channel_pan[k] = 0.5f;
    ChannelState& ch = channels[k];
    ch.period = 0;
    ch.instrument = 0;
    ch.position = 0.0f;
    ch.cut_tick = -1;
    ch.delay_tick = -1;
  }
  active_channel_count = current_song ? current_song->channel_count : 0;
}

void apply_default_tempo(const Song* song) {
  speed = song->default_speed;
  // Deviation: a start tempo below 9 BPM (or 0) is held at 9; a longer tick
  // would overflow the ChannelBuffers. (tests/music/mixer_test.cpp: DefaultTempo)
  int32_t bpm = song->default_bpm < min_safe_bpm ? min_safe_bpm : song->default_bpm;
  ticks_per_second = static_cast<float>(2 * bpm) * 0.2f;
  frames_per_tick = static_cast<int32_t>(static_cast<double>(output_rate) / static_cast<double>(ticks_per_second));
}

// Puts the player at the start of `current_song` after a switch or a move on.
static void start_current_song() {
  order_pos = 0;
  row = 0;
  tick = 0;
  song_ended = 0;
  if (current_song->is_xm == 1) apply_default_tempo(current_song);
}

static void switch_to_requested(int32_t index) {
  ticks_per_second = 50.0f;
  frames_per_tick = 882;
  reset_channels();
  current_song = song_list.songs[index];
  song_list.playing_index = index;
  speed = 6;
  start_current_song();
}

static void move_on() {
  ticks_per_second = 50.0f;
  frames_per_tick = 882;
  reset_channels();
  speed = 6;
  if (song_repeat.load(std::memory_order_acquire) != 1) {
    song_list.playing_index += 1;
    if (song_list.playing_index >= song_list.count) song_list.playing_index = 0;
  }
  // Deviation: a playing index outside the list (or an empty slot) restarts
  // the Song that just ended instead of reading a missing Song.
  // (tests/music/mixer_test.cpp: MovingOnToAnEmptySlot)
  int32_t index = song_list.playing_index;
  if (index >= 0 && index < 32 && song_list.songs[index]) current_song = song_list.songs[index];
  start_current_song();
}

static void fade_tick() {
  int32_t mode = fade_mode.load(std::memory_order_acquire);
  if (mode == 1) {
    double v = static_cast<double>(master_volume) - fade_step.load(std::memory_order_acquire);
    if (v < 0.0) {
      master_volume = 0.0f;
      // Only clears the mode if the main thread has not stored a new one meanwhile.
      fade_mode.compare_exchange_strong(mode, -1, std::memory_order_acq_rel);
    } else {
      master_volume = static_cast<float>(v);
    }
  } else if (mode == 2) {
    double v = static_cast<double>(master_volume) + fade_step.load(std::memory_order_acquire);
    if (v > 1.0) {
      master_volume = 1.0f;
      fade_mode.compare_exchange_strong(mode, -1, std::memory_order_acq_rel);
    } else {
      master_volume = static_cast<float>(v);
    }
  } else if (mode == 3 || mode == 4) {
    master_volume = mode == 3 ? 0.0f : 1.0f;
    fade_mode.compare_exchange_strong(mode, -1, std::memory_order_acq_rel);
  }
  if (master_volume > 1.0f) master_volume = 1.0f;
}

static void switch_after_tick() {
  int32_t request = requested_song.load(std::memory_order_acquire);
  if (request != -1) {
    // Deviation: a request naming no loaded Song is dropped instead of read
    // as a Song. (tests/music/mixer_test.cpp: SongSwitching)
    bool valid = request >= 0 && request < song_list.count && request < 32 && song_list.songs[request];
    requested_song.compare_exchange_strong(request, -1, std::memory_order_acq_rel);
    if (valid) {
      switch_to_requested(request);
      return;
    }
  }
  if (song_ended == 1) move_on();
}

// The ClipTable's rule, clip_table[s + 65536], computed in place: the MixBlock
// holds -32767..32767, so a saturating add followed by raising -32768 to
// -32767 gives the same values, sixteen at a time. The first channel of a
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
  if (cpu_level.current >= cpu_level_avx2) {
    mix_span_avx2(in, out, values, first);
    return;
  }
  for (int32_t i = 0; i < values; ++i) {
    int32_t s = (first ? 0 : out[i]) + in[i];
    out[i] = static_cast<int16_t>(s < -32767 ? -32767 : s > 32767 ? 32767 : s);
  }
}

void note_channel_sound(int32_t channel, int32_t start, int32_t end) {
  int32_t& from = zero_start[channel];
  int32_t& to = zero_end[channel];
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
  int32_t from = zero_start[k] < frame_count ? zero_start[k] : frame_count;
  int32_t to = zero_end[k] < frame_count ? zero_end[k] : frame_count;
  if (from >= to) {
    mix_span(channel_buffers[k], mix_block, 2 * frame_count, first);
    return;
  }
  if (from > 0) mix_span(channel_buffers[k], mix_block, 2 * from, first);
  if (first) std::memset(mix_block + 2 * from, 0, sizeof(int16_t) * 2 * (to - from));
  if (to < frame_count) mix_span(channel_buffers[k] + 2 * to, mix_block + 2 * to, 2 * (frame_count - to), first);
}

// Moves channel k's frames [frame_count, write_end) to the buffer's start, and
// its known zeros with them.
static void carry_channel(int32_t k, int32_t frame_count, int32_t write_end) {
  int32_t from = zero_start[k], to = zero_end[k];
  int32_t rest = write_end - frame_count;
  // All zeros: the frames already in place are the ones that would arrive.
  if (from <= 0 && to >= write_end) return;
  std::memmove(channel_buffers[k], channel_buffers[k] + 2 * frame_count, sizeof(int16_t) * 2 * rest);
  // Zeros that moved, and zeros the move left alone (at and after `rest`).
  int32_t moved_from = (from > frame_count ? from : frame_count) - frame_count;
  int32_t moved_to = (to < write_end ? to : write_end) - frame_count;
  int32_t kept_from = from > rest ? from : rest;
  if (moved_from < moved_to && kept_from < to && moved_to >= kept_from) {
    zero_start[k] = moved_from;
    zero_end[k] = to;
  } else if (kept_from < to) {
    zero_start[k] = kept_from;
  } else if (moved_from < moved_to) {
    zero_start[k] = moved_from;
    zero_end[k] = moved_to;
  } else {
    zero_start[k] = zero_end[k] = 0;
  }
}

int16_t* render_block(int32_t frame_count) {
  active_channel_count = current_song->channel_count;
  while (write_pos < frame_count) {
    fade_tick();
    if (current_song->is_xm != 0) {
      xm_tick(current_song);
    } else {
      mod_tick(current_song);
    }
    switch_after_tick();
  }
  int32_t count = active_channel_count < max_channels ? active_channel_count : max_channels;
  // The clamp is applied after every channel, not to the total.
  // (tests/music/mixer_test.cpp: MixDownClampsAfterEveryChannel)
  if (count <= 0) std::memset(mix_block, 0, sizeof(int16_t) * 2 * frame_count);
  for (int32_t k = 0; k < count; ++k) mix_channel(k, frame_count, k == 0);
  int32_t rest = write_pos - frame_count;
  if (rest > 0) {
    for (int32_t k = 0; k < count; ++k) carry_channel(k, frame_count, write_pos);
  }
  write_pos = rest;
  return mix_block;
}

void prepare_music() {
  write_pos = 0;
  build_period_table();
  build_clip_table();
  if (!mix_block) mix_block = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * 2 * mix_block_frames));
  ticks_per_second = 50.0f;
  frames_per_tick = 882;
  reset_channels();
  speed = 6;
  for (int32_t k = 0; k < max_channels; ++k) {
    if (!channel_buffers[k]) {
      channel_buffers[k] = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * 2 * channel_buffer_frames));
    }
    std::memset(channel_buffers[k], 0, sizeof(int16_t) * 2 * channel_buffer_frames);
    // Known zeros start empty: tests fill the buffers themselves after this.
    zero_start[k] = zero_end[k] = 0;
  }
  if (current_song && current_song->is_xm == 1) apply_default_tempo(current_song);
  song_ended = 0;
  order_pos = 0;
  row = 0;
  tick = 0;
  requested_song.store(-1, std::memory_order_release);
}

void release_music() {
  if (songs_loaded == 1) {
    for (int32_t i = 0; i < song_list.count && i < 32; ++i) {
      free_song(song_list.songs[i]);
      // Emptied so that nothing points at a freed Song afterwards.
      song_list.songs[i] = nullptr;
    }
    current_song = nullptr;
  }
  release_music_buffers();
}

void release_music_buffers() {
  free_clip_table();
  std::free(mix_block);
  mix_block = nullptr;
  for (int32_t k = 0; k < max_channels; ++k) {
    std::free(channel_buffers[k]);
    channel_buffers[k] = nullptr;
  }
}

void reset_player() {
  speed = 6;
  ticks_per_second = 50.0f;
  frames_per_tick = 882;
  write_pos = 0;
  master_volume = 1.0f;
  active_channel_count = 0;
  order_pos = row = tick = 0;
  loop_row = loop_count = pattern_delay = 0;
  song_ended = 0;
  row_started = 0;
  std::memset(channels, 0, sizeof channels);
  std::memset(row_cells, 0, sizeof row_cells);
  std::memset(voice_traces, 0, sizeof voice_traces);
  for (float& pan : channel_pan) pan = 0.5f;
  std::memset(zero_start, 0, sizeof zero_start);
  std::memset(zero_end, 0, sizeof zero_end);
  cpu_level.current = cpu_level.start;
  fade_mode.store(-1);
  fade_step.store(0.1f);
  requested_song.store(-1);
  song_repeat.store(0);
}

int64_t song_pass_frames(int64_t max_frames) {
  std::set<uint64_t> sounded;
  int64_t frames = 0;
  Song* song = current_song;
  while (frames < max_frames) {
    row_started = 0;
    int32_t before = write_pos;
    if (song->is_xm != 0) {
      xm_tick(song);
    } else {
      mod_tick(song);
    }
    // Only positions matter here, not the audio: every tick reuses the same span.
    int32_t rendered = write_pos - before;
    write_pos = before;
    if (row_started) {
      uint64_t key = (static_cast<uint64_t>(started_row.order_pos & 0xFFFF) << 48) |
                     (static_cast<uint64_t>(started_row.row & 0xFFFF) << 32) |
                     (static_cast<uint64_t>(started_row.loop_row & 0xFFFF) << 16) |
                     static_cast<uint64_t>(started_row.loop_count & 0xFFFF);
      if (!sounded.insert(key).second) break;
    }
    frames += rendered;
    if (song_ended == 1) break;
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
