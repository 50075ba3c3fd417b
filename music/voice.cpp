// Voice rendering: one tick of one channel's sample, resampled with linear
// interpolation, scaled and split into left and right, written into the
// channel's ChannelBuffer at write_pos.
//
// The position walk is single precision, one rounded add per frame. Within one
// power-of-two range of the position every such add moves it by the same whole
// number of units of its last bit, so runs of frames that neither cross that
// range nor reach a loop wrap or the sample end are walked in exact fixed
// point, and their frames are computed without branches. A looping voice's
// tick is walked first (positions only; wraps, range changes and short ranges
// frame by frame) and its frames computed from the positions afterwards, eight
// at a time; a voice at gain 0 only walks. Every other frame takes the plain
// per-frame path. All give the same output to the bit, at every CPU level
// (plain code, 256-bit or 512-bit vectors).
#include <immintrin.h>

#include <cmath>
#include <cstring>

#include "music/cpu_level.h"
#include "music/player.h"

namespace {

// Loop bounds of one tick, checked against the sample's data.
struct LoopSpan {
  int32_t form;  // 0 none, 1 forward, 2 ping-pong
  int32_t start;
  int32_t length;
};

LoopSpan voice_loop(const Sample* sample, int32_t is_xm) {
  LoopSpan loop{0, sample->loop_start, sample->loop_length};
  if (is_xm) {
    if (sample->loop_type == 1 || sample->loop_type == 2) loop.form = sample->loop_type;
  } else if (loop.length != 0 && loop.length != 2) {
    loop.form = 1;
  }
  // Deviation: a loop of length 0 or below, or one starting outside the data,
  // plays as no loop, and a loop reaching past the end is cut at the end; the
  // wrap would divide by zero or read outside the sample.
  // (tests/music/voice_test.cpp: BadLoopsStayInsideTheSample)
  if (loop.form != 0) {
    if (loop.length <= 0 || loop.start < 0 || loop.start >= sample->length) {
      loop.form = 0;
    } else if (loop.length > sample->length - loop.start) {
      loop.length = sample->length - loop.start;
    }
  }
  return loop;
}

inline int32_t fold_forward(int32_t i, const LoopSpan& loop) { return loop.start + (i - loop.start) % loop.length; }

inline int32_t fold_pingpong(int32_t i, const LoopSpan& loop) {
  int32_t d = (i - loop.start) % (2 * loop.length);
  return d < loop.length ? loop.start + d : loop.start + 2 * loop.length - 1 - d;
}

// A run's frames: the sample value, the step to the partner value, and the
// fraction between them in units of `unit`.
struct Span {
  int32_t s0[1024];
  int32_t delta[1024];
  int32_t fraction[1024];
  uint32_t frames[1024];  // left in the low half, right in the high half
};

// The branch-free arithmetic of a run of frames, compiled twice: for any x86-64
// and for AVX2. The choice is made by the caller, not by an ifunc resolver, which
// would run before the sanitizers' runtimes are up.
__attribute__((always_inline)) inline void scale_and_split_body(Span& span, int32_t count, double unit,
                                                                double gain, double share) {
  for (int32_t i = 0; i < count; ++i) {
    double frac = static_cast<double>(span.fraction[i]) * unit;
    int32_t value = static_cast<int32_t>((span.s0[i] + span.delta[i] * frac) * gain);
    int32_t left = static_cast<int32_t>(value * share);
    span.frames[i] = static_cast<uint16_t>(left) | static_cast<uint32_t>(static_cast<uint16_t>(value - left)) << 16;
  }
}

void scale_and_split(Span& span, int32_t count, double unit, double gain, double share) {
  scale_and_split_body(span, count, unit, gain, share);
}

__attribute__((target("avx2"))) void scale_and_split_avx2(Span& span, int32_t count, double unit, double gain,
                                                          double share) {
  scale_and_split_body(span, count, unit, gain, share);
}

struct VoiceRun {
  const int16_t* data;
  int32_t length;
  LoopSpan loop;
  int32_t is_xm;
  float step;
  double gain, share;
};

// Exact fixed-point form of the walk from `pos`: position = units x 2^-shift,
// advanced by `add` units per frame while it stays below 2^(24 - shift)... in
// units, below 2^24. Returns false where the walk cannot be done this way.
struct FixedWalk {
  int64_t units;
  int64_t add;
  int32_t shift;  // fraction bits
};

// 2^e for -64 < e < 64, exactly.
inline double power_of_two(int32_t e) {
  uint64_t bits = static_cast<uint64_t>(1023 + e) << 52;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool fixed_walk(float pos, float step, FixedWalk* walk) {
  if (!(pos >= 1.0f) || !(pos < 8388608.0f) || !(step > 0.0f)) return false;
  uint32_t bits;
  std::memcpy(&bits, &pos, sizeof bits);
  int32_t exponent = static_cast<int32_t>(bits >> 23) - 126;  // pos in [2^(exponent-1), 2^exponent)
  int32_t shift = 24 - exponent;
  double scaled = static_cast<double>(step) * power_of_two(shift);  // step in units, exact
  double whole = std::floor(scaled);
  double rest = scaled - whole;
  if (rest == 0.5 || scaled > 4194304.0) return false;  // a tie rounds by parity; huge steps cross at once
  walk->units = static_cast<int64_t>(static_cast<double>(pos) * power_of_two(shift));
  walk->add = static_cast<int64_t>(whole) + (rest > 0.5 ? 1 : 0);
  walk->shift = shift;
  return true;
}

// Fills the run's sample values for `count` frames from fixed-point units.
// Every frame's integer position is below the run's limit (no wrap, no end).
template <int Form>
void gather(const VoiceRun& run, const FixedWalk& walk, int32_t count, Span* span) {
  const int16_t* data = run.data;
  const int32_t length = run.length;
  const int32_t ls = run.loop.start;
  const int32_t end = ls + run.loop.length;
  const int64_t mask = (int64_t{1} << walk.shift) - 1;
  int64_t units = walk.units;
  for (int32_t i = 0; i < count; ++i, units += walk.add) {
    int32_t ip = static_cast<int32_t>(units >> walk.shift);
    span->fraction[i] = static_cast<int32_t>(units & mask);
    int32_t next = ip + 1;
    int32_t s0, s1;
    if (Form == 1) {
      // The partner of the loop's last index is the loop start.
      next = next >= end ? ls : next;
      s0 = data[ip];
      s1 = data[next];
    } else if (Form == 2) {
      // Backward half of the ping-pong range reads mirrored indices.
      int32_t i0 = ip < end ? ip : 2 * end - 1 - ip;
      int32_t i1 = next < end ? next : next < end + run.loop.length ? 2 * end - 1 - next : ls;
      s0 = data[i0];
      s1 = data[i1];
    } else {
      // MOD reads index `length` as the zero frame after the data.
      s0 = ip < length ? data[ip] : 0;
      s1 = next < length ? data[next] : s0;
    }
    span->s0[i] = s0;
    span->delta[i] = s1 - s0;
  }
}

// A looping voice's positions for up to walk_chunk frames: the integer index
// (inside the loop's period) and the fraction, both exact, plus room for the
// vectors the walk writes past a stretch and the one that reads past the last
// frame.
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

void start_walk_table(float step, WalkTable* table) {
  std::memset(table->ranges, 0, sizeof table->ranges);
  // Ranges narrower than 16 steps: a stretch there is cheaper a frame at a time.
  int exponent = 0;
  std::frexp(16.0 * static_cast<double>(step), &exponent);
  table->short_below = exponent > 100 ? 0.0f : static_cast<float>(std::ldexp(1.0, exponent));
}

// 2^e for -126 <= e <= 127, exactly.
inline float power_of_two_f(int32_t e) {
  uint32_t bits = static_cast<uint32_t>(127 + e) << 23;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The position walk of a looping voice for `frames` frames from `pos`, into
// `at`. While frames stay in one power-of-two range of the position and below
// the wrap, the float's mantissa is the position in units of its last bit and
// each add moves it by the same whole number of units (one per range), so such
// a stretch is written eight frames at a time from its start. Frames in short
// ranges, a wrap frame, and every frame where that cannot be done (a rounding
// tie, a tiny step or position) take the frame-by-frame walk. Returns the
// position after the last frame.
__attribute__((target("avx2"))) float walk_loop_avx2(const VoiceRun& run, float pos, int32_t frames, WalkTable* table,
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
    uint32_t bits;
    std::memcpy(&bits, &pos, sizeof bits);
    int32_t exponent = static_cast<int32_t>(bits >> 23) - 126;
    if (exponent >= -31 && exponent <= 23 && bits < 0x80000000u) {
      RangeStep& range = table->ranges[exponent + 31];
      int32_t shift = 24 - exponent;
      if (range.add == 0) {
        double scaled = static_cast<double>(step) * power_of_two(shift);
        double whole = std::floor(scaled);
        double rest = scaled - whole;
        int64_t add = rest == 0.5 || scaled > 4194304.0 || !(scaled > 0.0) ? -1 : static_cast<int64_t>(whole) + (rest > 0.5);
        range.add = add == 0 ? -1 : static_cast<int32_t>(add);  // below half a unit: the frame-by-frame walk
        int64_t bound = int64_t{1} << 24;
        if (shift <= 32 && (limit << shift) < bound) bound = limit << shift;
        range.bound = static_cast<int32_t>(bound);
      }
      // Frames whose units stay in the range and whose index stays below the wrap.
      const int32_t units = static_cast<int32_t>((bits & 0x7FFFFF) | 0x800000);
      const int32_t add = range.add;
      int32_t n = 0;
      if (add > 0 && units < range.bound) n = (range.bound - 1 - units) / add + 1;
      if (n > frames - i) n = frames - i;
      if (n > 0) {
        __m256i u = _mm256_add_epi32(_mm256_set1_epi32(units), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(add)));
        const __m256i add8 = _mm256_set1_epi32(add * 8);
        const __m128i count = _mm_cvtsi32_si128(shift);  // the index is 0 from 32 bits of fraction on
        const __m256i mask = _mm256_set1_epi32(shift < 32 ? static_cast<int32_t>((int64_t{1} << shift) - 1) : -1);
        const float unit = power_of_two_f(-shift);
        const __m256 unit8 = _mm256_set1_ps(unit);
        int32_t* index = at->index + i;
        float* fraction = at->fraction + i;
        // Four vectors at a time whatever n is: the frames past the stretch are
        // written over later, and the loop's end is easier to foresee.
        for (int32_t k = 0; k < n; k += 32) {
          for (int32_t v = 0; v < 32; v += 8, u = _mm256_add_epi32(u, add8)) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(index + k + v), _mm256_srl_epi32(u, count));
            _mm256_storeu_ps(fraction + k + v, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(u, mask)), unit8));
          }
        }
        // The last frame's add is done in single precision: it may leave the range.
        pos = static_cast<float>(units + (n - 1) * add) * unit + step;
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

// The sample values of eight frames at the walk's positions `index`: each
// frame's value and the step to its partner. Eight forward indices within
// eight of the first, with nine values of data from there, take two loads and
// a permute each; any others one 32-bit gather of index pairs, each lane
// picking its value and partner from it. Ping-pong frames in the backward half
// read mirrored indices.
__attribute__((target("avx2"), always_inline)) inline void loop_values(const VoiceRun& run, const int32_t* index,
                                                                        __m256i* value, __m256i* delta) {
  const int32_t ls = run.loop.start;
  const int32_t le = ls + run.loop.length;
  const bool pingpong = run.loop.form == 2;
  const __m256i loop_end = _mm256_set1_epi32(le);
  const __m256i one = _mm256_set1_epi32(1);
  const int32_t last_load = run.length - 9;  // the last first index whose nine values are data
  __m256i ip = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(index));
  __m256i i0 = ip;
  __m256i g = ip;
  __m256i backward = _mm256_setzero_si256();
  if (pingpong) {
    backward = _mm256_cmpgt_epi32(ip, _mm256_sub_epi32(loop_end, one));
    i0 = _mm256_blendv_epi8(ip, _mm256_sub_epi32(_mm256_set1_epi32(2 * le - 1), ip), backward);
    g = _mm256_max_epi32(_mm256_blendv_epi8(ip, _mm256_sub_epi32(i0, one), backward), _mm256_setzero_si256());
  }
  const int32_t first = _mm256_cvtsi256_si32(ip);
  const __m256i offset = _mm256_sub_epi32(ip, _mm256_set1_epi32(first));
  __m256i s0, low, high;
  if (first <= last_load && _mm256_testz_si256(_mm256_or_si256(offset, backward), _mm256_set1_epi32(~7))) {
    s0 = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data + first))), offset);
    high = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data + first + 1))), offset);
    low = s0;
  } else {
    g = _mm256_min_epi32(g, _mm256_set1_epi32(run.length - 2));
    __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(run.data), g, 2);
    low = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
    high = _mm256_srai_epi32(pair, 16);
    s0 = _mm256_blendv_epi8(high, low, _mm256_cmpeq_epi32(i0, g));
  }
  __m256i at_end = _mm256_cmpeq_epi32(_mm256_add_epi32(ip, one), loop_end);
  __m256i s1;
  if (pingpong) {
    // Forward half: the next index, the loop's last index its own partner.
    // Backward half: the index below, the loop start its own partner.
    s1 = _mm256_blendv_epi8(high, s0, at_end);
    __m256i down = _mm256_blendv_epi8(s0, low, _mm256_cmpgt_epi32(i0, _mm256_set1_epi32(ls)));
    s1 = _mm256_blendv_epi8(s1, down, backward);
  } else {
    // The partner of the loop's last index is the loop start.
    s1 = _mm256_blendv_epi8(high, _mm256_set1_epi32(run.data[ls]), at_end);
  }
  *value = s0;
  *delta = _mm256_sub_epi32(s1, s0);
}

// Stores eight frames (or the first `count`) of left values and scaled values
// (right = value - left) as stereo pairs.
__attribute__((target("avx2"), always_inline)) inline void store_frames(__m256i value, __m256i left, int32_t count,
                                                                         int16_t* out) {
  __m256i right = _mm256_sub_epi32(value, left);
  __m256i packed = _mm256_or_si256(_mm256_and_si256(left, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(right, 16));
  int* to = reinterpret_cast<int*>(out);
  if (count >= 8) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), packed);
  } else {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    _mm256_maskstore_epi32(to, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lanes), packed);
  }
}

// The frames of a looping voice at the walk's positions, eight at a time, the
// arithmetic in two halves of four doubles.
__attribute__((target("avx2"))) void emit_loop_avx2(const VoiceRun& run, const Positions& at, int32_t frames,
                                                     int16_t* out) {
  const __m256d gain4 = _mm256_set1_pd(run.gain);
  const __m256d share4 = _mm256_set1_pd(run.share);
  for (int32_t k = 0; k < frames; k += 8) {
    __m256i s0, delta;
    loop_values(run, at.index + k, &s0, &delta);
    __m256 fraction = _mm256_loadu_ps(at.fraction + k);
    __m128i value[2];
    for (int half = 0; half < 2; ++half) {
      __m128i s0h = half ? _mm256_extracti128_si256(s0, 1) : _mm256_castsi256_si128(s0);
      __m128i dh = half ? _mm256_extracti128_si256(delta, 1) : _mm256_castsi256_si128(delta);
      __m256d frac = _mm256_cvtps_pd(half ? _mm256_extractf128_ps(fraction, 1) : _mm256_castps256_ps128(fraction));
      __m256d x = _mm256_add_pd(_mm256_cvtepi32_pd(s0h), _mm256_mul_pd(_mm256_cvtepi32_pd(dh), frac));
      value[half] = _mm256_cvttpd_epi32(_mm256_mul_pd(x, gain4));
    }
    __m128i left_lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(value[0]), share4));
    __m128i left_hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(value[1]), share4));
    store_frames(_mm256_set_m128i(value[1], value[0]), _mm256_set_m128i(left_hi, left_lo), frames - k, out + 2 * k);
  }
}

// The same with the arithmetic in one vector of eight doubles. Every lane does
// the same operations as above (the product of a partner step and a fraction
// is exact, so a fused multiply-add gives the same sum), so the frames are the
// same to the bit.
__attribute__((target("avx2,avx512f"))) void emit_loop_avx512(const VoiceRun& run, const Positions& at,
                                                               int32_t frames, int16_t* out) {
  const __m512d gain8 = _mm512_set1_pd(run.gain);
  const __m512d share8 = _mm512_set1_pd(run.share);
  for (int32_t k = 0; k < frames; k += 8) {
    __m256i s0, delta;
    loop_values(run, at.index + k, &s0, &delta);
    // The masked forms with every lane set: the plain ones trip a false
    // uninitialised-value warning in the compiler's own header.
    __m512d frac = _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(at.fraction + k));
    __m512d x = _mm512_add_pd(_mm512_maskz_cvtepi32_pd(0xFF, s0),
                              _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, delta), frac));
    __m256i value = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(x, gain8));
    __m256i left = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, value), share8));
    store_frames(value, left, frames - k, out + 2 * k);
  }
}

// The sample values of eight frames of a forward-loop or no-loop run at
// integer positions `ip`: each frame's value and the step to its partner.
// Eight indices within eight of the first, with nine values of data from
// there, take two loads and a permute each; any others one 32-bit gather of
// data[ip] and data[ip + 1] (the index held below length - 1), and blends put
// in the loop start partner and the sample's end.
__attribute__((target("avx2"), always_inline)) inline void run_values(const VoiceRun& run, __m256i ip, __m256i* value,
                                                                       __m256i* delta) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i loop_end = _mm256_set1_epi32(run.loop.form == 1 ? run.loop.start + run.loop.length : -1);
  const __m256i loop_value = _mm256_set1_epi32(run.loop.form == 1 ? run.data[run.loop.start] : 0);
  const int32_t first = _mm256_cvtsi256_si32(ip);
  const __m256i offset = _mm256_sub_epi32(ip, _mm256_set1_epi32(first));
  __m256i s0, s1;
  if (first <= run.length - 9 && _mm256_testz_si256(offset, _mm256_set1_epi32(~7))) {
    s0 = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data + first))), offset);
    s1 = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data + first + 1))), offset);
    s1 = _mm256_blendv_epi8(s1, loop_value, _mm256_cmpeq_epi32(_mm256_add_epi32(ip, one), loop_end));
  } else {
    const __m256i last = _mm256_set1_epi32(run.length - 1);
    const __m256i past = _mm256_set1_epi32(run.loop.form == 0 && !run.is_xm ? run.length : -1);
    __m256i pair = _mm256_i32gather_epi32(reinterpret_cast<const int*>(run.data),
                                          _mm256_min_epi32(ip, _mm256_set1_epi32(run.length - 2)), 2);
    __m256i low = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
    __m256i high = _mm256_srai_epi32(pair, 16);
    __m256i at_last = _mm256_cmpeq_epi32(ip, last);
    s0 = _mm256_blendv_epi8(low, high, at_last);
    // Forward loop: the partner of the loop's last index is the loop start.
    // No loop: the last index is its own partner; MOD's index `length` is 0.
    s1 = _mm256_blendv_epi8(high, loop_value, _mm256_cmpeq_epi32(_mm256_add_epi32(ip, one), loop_end));
    if (run.loop.form == 0) s1 = _mm256_blendv_epi8(s1, s0, at_last);
    __m256i beyond = _mm256_cmpeq_epi32(ip, past);
    s0 = _mm256_andnot_si256(beyond, s0);
    s1 = _mm256_andnot_si256(beyond, s1);
  }
  *value = s0;
  *delta = _mm256_sub_epi32(s1, s0);
}

// A whole run of forward-loop or no-loop frames from the walk, eight at a
// time, the arithmetic in two halves of four doubles. The last vector stores
// only the run's frames. The units stay below 2^24.
__attribute__((target("avx2"))) void run_avx2(const VoiceRun& run, const FixedWalk& walk, int32_t count,
                                              int16_t* out) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i add8 = _mm256_set1_epi32(static_cast<int32_t>(walk.add * 8));
  __m256i units = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(walk.units)),
                                   _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(walk.add))));
  const __m128i shift = _mm_cvtsi32_si128(walk.shift);
  const __m256i mask = _mm256_set1_epi32((1 << walk.shift) - 1);
  const __m256d unit = _mm256_set1_pd(power_of_two(-walk.shift));
  const __m256d gain4 = _mm256_set1_pd(run.gain);
  const __m256d share4 = _mm256_set1_pd(run.share);
  for (int32_t i = 0; i < count; i += 8, units = _mm256_add_epi32(units, add8)) {
    __m256i s0, delta;
    run_values(run, _mm256_srl_epi32(units, shift), &s0, &delta);
    __m256i fraction = _mm256_and_si256(units, mask);
    __m128i value[2];
    for (int half = 0; half < 2; ++half) {
      __m128i s0h = half ? _mm256_extracti128_si256(s0, 1) : _mm256_castsi256_si128(s0);
      __m128i dh = half ? _mm256_extracti128_si256(delta, 1) : _mm256_castsi256_si128(delta);
      __m128i fh = half ? _mm256_extracti128_si256(fraction, 1) : _mm256_castsi256_si128(fraction);
      __m256d frac = _mm256_mul_pd(_mm256_cvtepi32_pd(fh), unit);
      __m256d x = _mm256_add_pd(_mm256_cvtepi32_pd(s0h), _mm256_mul_pd(_mm256_cvtepi32_pd(dh), frac));
      value[half] = _mm256_cvttpd_epi32(_mm256_mul_pd(x, gain4));
    }
    __m128i left_lo = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(value[0]), share4));
    __m128i left_hi = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(value[1]), share4));
    store_frames(_mm256_set_m128i(value[1], value[0]), _mm256_set_m128i(left_hi, left_lo), count - i, out + 2 * i);
  }
}

// The same with the arithmetic in one vector of eight doubles, lane for lane
// the same operations (a fused multiply-add of an exact product gives the same
// sum), so the frames are the same to the bit.
__attribute__((target("avx2,avx512f"))) void run_avx512(const VoiceRun& run, const FixedWalk& walk, int32_t count,
                                                         int16_t* out) {
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256i add8 = _mm256_set1_epi32(static_cast<int32_t>(walk.add * 8));
  __m256i units = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(walk.units)),
                                   _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(walk.add))));
  const __m128i shift = _mm_cvtsi32_si128(walk.shift);
  const __m256i mask = _mm256_set1_epi32((1 << walk.shift) - 1);
  const __m512d unit = _mm512_set1_pd(power_of_two(-walk.shift));
  const __m512d gain8 = _mm512_set1_pd(run.gain);
  const __m512d share8 = _mm512_set1_pd(run.share);
  for (int32_t i = 0; i < count; i += 8, units = _mm256_add_epi32(units, add8)) {
    __m256i s0, delta;
    run_values(run, _mm256_srl_epi32(units, shift), &s0, &delta);
    // The masked forms with every lane set: the plain ones trip a false
    // uninitialised-value warning in the compiler's own header.
    __m512d frac = _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, _mm256_and_si256(units, mask)), unit);
    __m512d x = _mm512_add_pd(_mm512_maskz_cvtepi32_pd(0xFF, s0),
                              _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, delta), frac));
    __m256i value = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(x, gain8));
    __m256i left = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, value), share8));
    store_frames(value, left, count - i, out + 2 * i);
  }
}

// Frames from the walk's start whose integer position stays below `limit`.
int32_t frames_below(const FixedWalk& walk, int64_t limit, int32_t most) {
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

}  // namespace

float pan_curve(double pan) {
  if (pan >= 0.5) return static_cast<float>(0.5 + 0.5 * std::sqrt(2.0 * (pan - 0.5)));
  return static_cast<float>(0.5 - 0.5 * std::sqrt(2.0 * (0.5 - pan)));
}

void render_silence(int32_t channel) {
  int32_t start = player.write_pos, end = player.write_pos + player.frames_per_tick;
  int32_t& from = player.zero_start[channel];
  int32_t& to = player.zero_end[channel];
  // Starting inside or right after the known zeros: write only what lies past them.
  if (start >= from && start <= to) {
    if (end > to) {
      std::memset(player.channel_buffers[channel] + 2 * to, 0, sizeof(int16_t) * 2 * (end - to));
      to = end;
    }
    return;
  }
  std::memset(player.channel_buffers[channel] + 2 * start, 0, sizeof(int16_t) * 2 * player.frames_per_tick);
  from = start;
  to = end;
}

void render_voice(int32_t channel, ChannelState* state, const Sample* sample, const VoiceTick& voice) {
  int16_t* out = player.channel_buffers[channel] + 2 * player.write_pos;
  VoiceRun run{sample->data, sample->length, voice_loop(sample, voice.is_xm), voice.is_xm, voice.step,
               voice.gain, voice.share};
  const int16_t* data = run.data;
  const int32_t length = run.length;
  const LoopSpan& loop = run.loop;
  // Integer positions below this read data[ip] and data[ip + 1] inside the data.
  const int64_t plain_limit = (loop.form != 0 ? loop.start + loop.length : length) - 1;
  const bool have_avx2 = player.cpu_level >= cpu_level_avx2;
  const bool wide = player.cpu_level >= cpu_level_avx512;
  const bool whole_runs = have_avx2 && loop.form != 2 && length >= 2;
  const bool loop_runs = have_avx2 && loop.form != 0 && length >= 2;
  // Integer positions below this need no wrap and do not end the sample.
  const int64_t run_limit = loop.form == 1   ? loop.start + loop.length
                            : loop.form == 2 ? loop.start + 2 * loop.length
                            : voice.is_xm    ? length
                                             : length + 1;
  if (loop_runs) {
    // A voice at gain 0 sounds as zeros: only its position moves on.
    const bool quiet = voice.gain == 0.0f;
    WalkTable table;
    start_walk_table(voice.step, &table);
    Positions at;
    float pos = state->position;
    for (int32_t done = 0; done < player.frames_per_tick; done += walk_chunk) {
      int32_t count = player.frames_per_tick - done < walk_chunk ? player.frames_per_tick - done : walk_chunk;
      pos = walk_loop_avx2(run, pos, count, &table, &at);
      if (quiet) continue;
      if (wide) {
        emit_loop_avx512(run, at, count, out + 2 * done);
      } else {
        emit_loop_avx2(run, at, count, out + 2 * done);
      }
    }
    state->position = pos;
    if (quiet) {
      render_silence(channel);
    } else {
      note_channel_sound(channel, player.write_pos, player.write_pos + player.frames_per_tick);
    }
    return;
  }
  note_channel_sound(channel, player.write_pos, player.write_pos + player.frames_per_tick);
  Span span;
  float pos = state->position;
  int32_t i = 0;
  while (i < player.frames_per_tick) {
    FixedWalk walk;
    if (fixed_walk(pos, voice.step, &walk)) {
      int32_t count = frames_below(walk, run_limit, player.frames_per_tick - i);
      if (count >= 2) {
        if (!whole_runs && count > 1024) count = 1024;
        // Ping-pong: the forward half in vectors, the rest a frame pair at a time.
        int32_t plain = whole_runs ? count : have_avx2 ? frames_below(walk, plain_limit, count) & ~7 : 0;
        if (plain > 0) {
          if (wide) {
            run_avx512(run, walk, plain, out);
          } else {
            run_avx2(run, walk, plain, out);
          }
        }
        int32_t rest = count - plain;
        if (rest > 0) {
          FixedWalk tail = walk;
          tail.units += plain * walk.add;
          if (loop.form == 1) {
            gather<1>(run, tail, rest, &span);
          } else if (loop.form == 2) {
            gather<2>(run, tail, rest, &span);
          } else {
            gather<0>(run, tail, rest, &span);
          }
          if (have_avx2) {
            scale_and_split_avx2(span, rest, power_of_two(-walk.shift), run.gain, run.share);
          } else {
            scale_and_split(span, rest, power_of_two(-walk.shift), run.gain, run.share);
          }
          std::memcpy(out + 2 * plain, span.frames, sizeof(uint32_t) * rest);
        }
        // The last frame's add is done in single precision: it may leave the range.
        float last = static_cast<float>(static_cast<double>(walk.units + (count - 1) * walk.add) *
                                        power_of_two(-walk.shift));
        pos = last + voice.step;
        out += 2 * count;
        i += count;
        continue;
      }
    }
    // One frame, exactly as the algorithm states it.
    int32_t ip = static_cast<int32_t>(pos);
    float frac = pos - static_cast<float>(ip);
    pos = pos + voice.step;
    int32_t next = ip + 1;
    int32_t s0, s1;
    if (loop.form == 1) {
      if (ip > loop.start) {
        ip = fold_forward(ip, loop);
        pos = static_cast<float>(ip) + frac;
        pos = pos + voice.step;
      }
      if (voice.is_xm) {
        if (next > loop.start) next = fold_forward(next, loop);
        s0 = data[ip];
        s1 = next < length ? data[next] : s0;
      } else {
        next = ip + 1;
        if (next >= loop.start + loop.length) next = loop.start;
        if (next >= length) next = next - 1;
        s0 = data[ip];
        s1 = data[next];
      }
    } else if (loop.form == 2) {
      if (ip > loop.start) {
        int32_t d = (ip - loop.start) % (2 * loop.length);
        ip = fold_pingpong(ip, loop);
        pos = static_cast<float>(loop.start + d) + frac;
        pos = pos + voice.step;
      }
      if (next > loop.start) next = fold_pingpong(next, loop);
      s0 = data[ip];
      s1 = next < length ? data[next] : s0;
    } else {
      // A sample without loop ends on the first frame past its data: XM at
      // index length, MOD one frame later (it reads the zero frame the loader
      // stores after the data).
      if (voice.is_xm ? ip >= length : ip > length) {
        std::memset(out, 0, sizeof(int16_t) * 2 * (player.frames_per_tick - i));
        state->period = 0;
        break;
      }
      // Deviation: MOD index `length` reads as 0 here instead of from the
      // loader's padding, so a Sample without padding is never read past its
      // data. (tests/music/voice_test.cpp: NoLoopEnds)
      s0 = ip < length ? data[ip] : 0;
      s1 = next < length ? data[next] : s0;
    }
    double value = std::trunc((s0 + (s1 - s0) * static_cast<double>(frac)) * voice.gain);
    double left = std::trunc(value * voice.share);
    out[0] = static_cast<int16_t>(static_cast<int32_t>(left));
    out[1] = static_cast<int16_t>(static_cast<int32_t>(value - left));
    out += 2;
    ++i;
  }
  state->position = pos;
}
