// The position walk of a looping voice's tick. The walk is single precision,
// one rounded add per frame; within one power-of-two range of the position
// every such add moves it by the same whole number of units of its last bit, so
// stretches of frames that neither leave that range nor reach a wrap are walked
// in exact fixed point (music/voice_walk.h), the rest frame by frame. It gives
// the frame-by-frame walk's positions to the bit.
#include <cmath>

#include "music/voice_walk.h"

void start_walk_table(float step, WalkTable* table) {
  std::memset(table->ranges, 0, sizeof table->ranges);
  // Ranges narrower than 16 steps: a stretch there is cheaper a frame at a time.
  int exponent = 0;
  std::frexp(16.0 * static_cast<double>(step), &exponent);
  table->short_below = exponent > 100 ? 0.0f : static_cast<float>(std::ldexp(1.0, exponent));
}

// While frames stay in one range and below the wrap, a stretch is written
// eight frames at a time from its start. Frames in short ranges, a wrap frame,
// and every frame where a stretch cannot be done (a rounding tie, a tiny step
// or position) take the frame-by-frame walk.
__attribute__((target("avx2"))) float walk_loop(const VoiceRun& run, float pos, int32_t frames, WalkTable* table,
                                                 Positions* at) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const int32_t ls = run.loop.start;
  const int64_t limit = run.loop.form == 2 ? int64_t{ls} + 2 * int64_t{run.loop.length} : ls + run.loop.length;
  const float step = run.step;
  const float short_below = table->short_below;
  int32_t i = 0;
  while (i < frames) {
    // Short ranges, frame by frame until a wrap is due.
    while (pos < short_below && i < frames) {
      int32_t ip = static_cast<int32_t>(pos);
      if (ip >= limit) break;
      at->index[i] = ip;
      at->fraction[i] = pos - static_cast<float>(ip);
      pos = pos + step;
      ++i;
    }
    if (i >= frames) break;
    int32_t units;
    int32_t exponent = float_exponent(pos, &units);
    if (exponent >= -31 && exponent <= 23 && pos > 0.0f) {
      RangeStep& range = table->ranges[exponent + 31];
      int32_t shift = 24 - exponent;
      if (range.add == 0) {
        int64_t add = units_per_add(step, shift);
        range.add = add == 0 ? -1 : static_cast<int32_t>(add);  // below half a unit: the frame-by-frame walk
        int64_t bound = int64_t{1} << 24;
        if (shift <= 32 && (limit << shift) < bound) bound = limit << shift;
        range.bound = static_cast<int32_t>(bound);
      }
      // Frames whose units stay in the range and whose index stays below the wrap.
      const int32_t add = range.add;
      int32_t n = 0;
      if (add > 0 && units < range.bound) n = (range.bound - 1 - units) / add + 1;
      if (n > frames - i) n = frames - i;
      if (n > 0) {
        __m256i u = _mm256_add_epi32(_mm256_set1_epi32(units), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(add)));
        const __m256i add8 = _mm256_set1_epi32(add * 8);
        const __m128i count = _mm_cvtsi32_si128(shift);  // the index is 0 from 32 bits of fraction on
        const __m256i mask = _mm256_set1_epi32(shift < 32 ? static_cast<int32_t>((int64_t{1} << shift) - 1) : -1);
        const __m256 unit = _mm256_set1_ps(static_cast<float>(power_of_two(-shift)));
        int32_t* index = at->index + i;
        float* fraction = at->fraction + i;
        // Four vectors at a time whatever n is: the frames past the stretch are
        // written over later, and the loop's end is easier to foresee.
        for (int32_t k = 0; k < n; k += 32) {
          for (int32_t v = 0; v < 32; v += 8, u = _mm256_add_epi32(u, add8)) {
            __m256i ip;
            __m256 frac;
            split_units(u, count, mask, unit, &ip, &frac);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + k + v), ip);
            _mm256_storeu_ps(fraction + k + v, frac);
          }
        }
        pos = units_position(units + (n - 1) * add, shift) + step;
        i += n;
        continue;
      }
    }
    // One frame, as the frame-by-frame walk does it; a wrap only where the
    // integer position reaches the period's end (below it the fold changes
    // nothing).
    int32_t ip = static_cast<int32_t>(pos);
    float frac = pos - static_cast<float>(ip);
    pos = pos + step;
    if (ip >= limit) {
      const int32_t period = static_cast<int32_t>(limit - ls);
      int32_t d = ip - ls - period;
      if (d >= period) d %= period;  // a step longer than the loop
      pos = static_cast<float>(ls + d) + frac;
      pos = pos + step;
      ip = ls + d;
    }
    at->index[i] = ip;
    at->fraction[i] = frac;
    ++i;
  }
  // The vector reading the last frames reads valid indices past them.
  for (int32_t k = 0; k < 8; ++k) {
    at->index[frames + k] = ls;
    at->fraction[frames + k] = 0.0f;
  }
  return pos;
}
