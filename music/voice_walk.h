// A voice's tick as the renderer's fast paths see it, and its exact position
// walks: a run without wrap in fixed point (here, inline: it runs once per run
// in the tick loop) and a looping voice's positions (music/voice_walk.cpp).
#pragma once
#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

// Loop bounds of one tick, checked against the sample's data.
struct LoopSpan {
  int32_t form;  // 0 none, 1 forward, 2 ping-pong
  int32_t start;
  int32_t length;
};

// One tick of one voice as the fast paths see it.
struct VoiceRun {
  const int16_t* data;
  int32_t length;
  LoopSpan loop;
  int32_t is_xm;
  float step;
  double gain, share;
};

// 2^e for -64 < e < 64, exactly.
inline double power_of_two(int32_t e) {
  uint64_t bits = static_cast<uint64_t>(1023 + e) << 52;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// --- The walk of a run without wrap

// Exact fixed-point form of the walk from a position: position = units x
// 2^-shift, advanced by `add` units per frame while the units stay below 2^24
// (the position in one power-of-two range).
struct FixedWalk {
  int64_t units;
  int64_t add;
  int32_t shift;  // fraction bits
};

// The exponent e of a positive float in [2^(e-1), 2^e) and its 24 bits of
// mantissa, the position in units of 2^(e-24).
inline int32_t float_exponent(float x, int32_t* units) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  *units = static_cast<int32_t>((bits & 0x7FFFFF) | 0x800000);
  return static_cast<int32_t>(bits >> 23) - 126;
}

// The units of 2^-shift that every add of `step` moves a position whose last
// bit is 2^-shift; -1 where that is not one number (a rounding tie, a step so
// large it crosses the range at once, no step).
inline int64_t units_per_add(float step, int32_t shift) {
  double scaled = static_cast<double>(step) * power_of_two(shift);  // exact
  double whole = std::floor(scaled);
  double rest = scaled - whole;
  if (rest == 0.5 || scaled > 4194304.0 || !(scaled > 0.0)) return -1;
  return static_cast<int64_t>(whole) + (rest > 0.5 ? 1 : 0);
}

// The float units x 2^-shift, exactly (units below 2^24).
inline float units_position(int64_t units, int32_t shift) {
  return static_cast<float>(static_cast<double>(units) * power_of_two(-shift));
}

// Fills `walk` for the walk from `pos` by `step`; false where the walk cannot be
// done this way (position below 1 or at 2^23 and above, a rounding tie, a step
// that crosses the range at once).
inline bool fixed_walk(float pos, float step, FixedWalk* walk) {
  if (!(pos >= 1.0f) || !(pos < 8388608.0f) || !(step > 0.0f)) return false;
  int32_t units;
  int32_t shift = 24 - float_exponent(pos, &units);
  int64_t add = units_per_add(step, shift);
  if (add < 0) return false;
  walk->units = units;
  walk->add = add;
  walk->shift = shift;
  return true;
}

// Frames from the walk's start whose integer position stays below `limit`, at
// most `most`.
inline int32_t frames_below(const FixedWalk& walk, int64_t limit, int32_t most) {
  int64_t bound = limit << walk.shift;
  if (bound > (int64_t{1} << 24)) bound = int64_t{1} << 24;
  if (walk.units >= bound) return 0;
  if (walk.add == 0) return most;  // a step below half a unit never moves the position
  // The quotient in double precision, then made exact.
  int64_t frames = static_cast<int64_t>(static_cast<double>(bound - walk.units) / static_cast<double>(walk.add));
  while (walk.units + frames * walk.add < bound) ++frames;
  while (frames > 0 && walk.units + (frames - 1) * walk.add >= bound) --frames;
  return frames < most ? static_cast<int32_t>(frames) : most;
}

// The position after `count` frames of the walk (count >= 1): the last frame's
// add is done in single precision, as it may leave the range.
inline float walk_end(const FixedWalk& walk, int32_t count, float step) {
  return units_position(walk.units + (count - 1) * walk.add, walk.shift) + step;
}

// --- The walk of a looping voice (music/voice_walk.cpp)

// A looping voice's positions for up to walk_chunk frames: the integer index
// (inside the loop's period: a ping-pong loop's backward half lies past its
// end) and the fraction, both exact, plus room for the vectors the walk writes
// past a stretch and the one that reads past the last frame.
constexpr int32_t walk_chunk = 1024;
struct Positions {
  int32_t index[walk_chunk + 32];
  float fraction[walk_chunk + 32];
};

// One power-of-two range of the position, [2^(e-1), 2^e), in units of the
// float's last bit there: the units each add moves (0 not yet known, -1 not
// usable) and the units where a stretch ends (the range's end or the wrap).
struct RangeStep {
  int32_t add;
  int32_t bound;
};

// What the walk of one tick works out as it goes: the ranges for e from -31 to
// 23, and the position below which ranges are too short for whole stretches.
struct WalkTable {
  RangeStep ranges[55];
  float short_below;
};

// Empties `table` for a tick walked by `step`.
void start_walk_table(float step, WalkTable* table);
// Walks a looping voice (forward or ping-pong) `frames` frames (at most
// walk_chunk) from `pos` into `at`; returns the position after the last
// frame. Needs AVX2.
float walk_loop(const VoiceRun& run, float pos, int32_t frames, WalkTable* table, Positions* at);

// The integer index and the fraction of eight fixed-point positions `units`
// (below 2^24) with `shift` fraction bits: `count` holds the shift, `mask` the
// fraction's bits (all bits from 32 on), `unit` 2^-shift. Both exact.
__attribute__((target("avx2"), always_inline)) inline void split_units(__m256i units, __m128i count, __m256i mask,
                                                                        __m256 unit, __m256i* index,
                                                                        __m256* fraction) {
  *index = _mm256_srl_epi32(units, count);
  *fraction = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(units, mask)), unit);
}
