// The voice renderer's fast paths, called only by music/voice.cpp: a tick's run
// of one voice, the exact position walks (music/voice_walk.cpp) and the frame
// kernels for each CPU level (music/voice_kernels.cpp).
#pragma once
#include <immintrin.h>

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

// --- The walk of a run without wrap (music/voice_walk.cpp)

// Exact fixed-point form of the walk from a position: position = units x
// 2^-shift, advanced by `add` units per frame while the units stay below 2^24
// (the position in one power-of-two range).
struct FixedWalk {
  int64_t units;
  int64_t add;
  int32_t shift;  // fraction bits
};

// Fills `walk` for the walk from `pos` by `step`; false where the walk cannot be
// done this way (position below 1 or at 2^23 and above, a rounding tie, a step
// that crosses the range at once).
bool fixed_walk(float pos, float step, FixedWalk* walk);
// Frames from the walk's start whose integer position stays below `limit`, at
// most `most`.
int32_t frames_below(const FixedWalk& walk, int64_t limit, int32_t most);
// The position after `count` frames of the walk (count >= 1): the last frame's
// add is done in single precision, as it may leave the range.
float walk_end(const FixedWalk& walk, int32_t count, float step);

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

// --- The frame kernels (music/voice_kernels.cpp)

// The frames of a looping voice at the walk's positions.
using LoopKernel = void (*)(const VoiceRun& run, const Positions& at, int32_t count, int16_t* out);
// The frames of a run of a voice without loop, its positions from the walk's
// start; every integer position below `length`, or at it for MOD.
using RunKernel = void (*)(const VoiceRun& run, const FixedWalk& walk, int32_t count, int16_t* out);

// The vector kernels of one CPU level; null at the plain level, where only
// plain_frames runs.
struct VoiceKernels {
  LoopKernel forward;   // forward loops
  LoopKernel pingpong;  // ping-pong loops
  RunKernel run;        // no loop, samples of two frames or more
};
// Indexed by player.cpu_level.
extern const VoiceKernels voice_kernels[3];

// The frames of a run of any loop form in plain code, its positions from the
// walk's start (at most 1024 frames, none reaching a wrap or the sample's end).
void plain_frames(const VoiceRun& run, const FixedWalk& walk, int32_t count, int16_t* out);
