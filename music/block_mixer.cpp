// Block renderer: runs the player's ticks until a MixBlock's worth of frames
// is in the ChannelBuffers, mixes them down with the ClipTable's symmetric
// clamp, leaving out each channel's known zeros, and carries the rest over.
#include <immintrin.h>

#include <cstring>

#include "music/cpu_level.h"
#include "music/player.h"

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
  while (player.write_pos < frame_count) play_tick();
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
