// The vector frame kernels of the voice renderer: a walk's positions turned
// into stereo frames, eight at a time in 256-bit vectors with the double
// arithmetic in 256-bit or 512-bit vectors. One frame loop serves every vector
// width, position source and loop form; all give the frame-by-frame renderer's
// output to the bit.
#include "music/voice_kernels.h"

#include "music/cpu_level.h"

static_assert(cpu_level_generic == 0 && cpu_level_avx2 == 1 && cpu_level_avx512 == 2, "voice_kernels is indexed by level");

namespace {

// --- Where eight frames' positions come from

// The looping walk's positions, read from its arrays.
struct WalkedPositions {
  using From = Positions;
  const Positions& at;
  __attribute__((target("avx2"), always_inline)) explicit WalkedPositions(const Positions& walked) : at(walked) {}
  __attribute__((target("avx2"), always_inline)) void next(int32_t k, __m256i* index, __m256* fraction) {
    *index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at.index + k));
    *fraction = _mm256_loadu_ps(at.fraction + k);
  }
};

// A run's positions, worked out from the fixed-point walk eight at a time
// (the units stay below 2^24, so the shift is below 24).
struct FixedPositions {
  using From = FixedWalk;
  __m256i units, add8, mask;
  __m128i count;
  __m256 unit;
  __attribute__((target("avx2"), always_inline)) explicit FixedPositions(const FixedWalk& walk) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int32_t add = static_cast<int32_t>(walk.add);
    units = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(walk.units)),
                             _mm256_mullo_epi32(lanes, _mm256_set1_epi32(add)));
    add8 = _mm256_set1_epi32(add * 8);
    mask = _mm256_set1_epi32((1 << walk.shift) - 1);
    count = _mm_cvtsi32_si128(walk.shift);
    unit = _mm256_set1_ps(static_cast<float>(power_of_two(-walk.shift)));
  }
  __attribute__((target("avx2"), always_inline)) void next(int32_t, __m256i* index, __m256* fraction) {
    split_units(units, count, mask, unit, index, fraction);
    units = _mm256_add_epi32(units, add8);
  }
};

// --- The sample fetcher

// The sample values of eight frames at integer positions `ip` (a ping-pong
// loop's backward half past the loop's end): each frame's value and the step
// to its partner. Eight forward indices within eight of the first, with nine
// values of data from there, take two loads and a permute each; any others
// one 32-bit gather of index pairs, each lane picking its value and partner
// from it.
template <int Form>
__attribute__((target("avx2"), always_inline)) inline void sample_values(const VoiceRun& run, __m256i ip,
                                                                          __m256i* value, __m256i* delta) {
  const int32_t ls = run.loop.start;
  const int32_t le = ls + run.loop.length;
  const __m256i one = _mm256_set1_epi32(1);
  __m256i i0 = ip;  // the index read
  __m256i g = ip;   // the first index of the pair gathered
  __m256i backward = _mm256_setzero_si256();
  if (Form == 2) {
    // Backward half: mirrored indices, the partner the index below.
    backward = _mm256_cmpgt_epi32(ip, _mm256_set1_epi32(le - 1));
    i0 = _mm256_blendv_epi8(ip, _mm256_sub_epi32(_mm256_set1_epi32(2 * le - 1), ip), backward);
    g = _mm256_max_epi32(_mm256_blendv_epi8(ip, _mm256_sub_epi32(i0, one), backward), _mm256_setzero_si256());
  }
  const int32_t first = _mm256_cvtsi256_si32(ip);
  const __m256i offset = _mm256_sub_epi32(ip, _mm256_set1_epi32(first));
  __m256i s0, low, high;
  bool gathered = false;
  if (first <= run.length - 9 && _mm256_testz_si256(_mm256_or_si256(offset, backward), _mm256_set1_epi32(~7))) {
    s0 = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data + first))), offset);
    high = _mm256_permutevar8x32_epi32(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(run.data + first + 1))), offset);
    low = s0;
  } else {
    // The pair's first index held below length - 1: the last index reads its
    // value as the pair's second.
    g = _mm256_min_epi32(g, _mm256_set1_epi32(run.length - 2));
    // A gather keeps its destination's lanes where the mask is clear, so the
    // destination register is one of its inputs. Started from zeros it waits
    // on nothing; with the plain form the compiler leaves in it whatever it
    // held, often the previous vector's frames, and every gather then waits
    // for all of the previous vector's arithmetic. The mask is hidden from the
    // optimiser, which would drop the zeros under a mask it knows is full.
    __m256i every_lane = _mm256_set1_epi32(-1);
    __asm__("" : "+x"(every_lane));
    __m256i pair = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), reinterpret_cast<const int*>(run.data), g,
                                               every_lane, 2);
    low = _mm256_srai_epi32(_mm256_slli_epi32(pair, 16), 16);
    high = _mm256_srai_epi32(pair, 16);
    s0 = _mm256_blendv_epi8(high, low, _mm256_cmpeq_epi32(i0, g));
    gathered = true;
  }
  __m256i s1 = high;
  if (Form == 1) {
    // The partner of the loop's last index is the loop start.
    s1 = _mm256_blendv_epi8(high, _mm256_set1_epi32(run.data[ls]), _mm256_cmpeq_epi32(_mm256_add_epi32(ip, one),
                                                                                      _mm256_set1_epi32(le)));
  } else if (Form == 2) {
    // Forward half: the next index, the loop's last index its own partner.
    // Backward half: the index below, the loop start its own partner.
    s1 = _mm256_blendv_epi8(high, s0, _mm256_cmpeq_epi32(_mm256_add_epi32(ip, one), _mm256_set1_epi32(le)));
    __m256i down = _mm256_blendv_epi8(s0, low, _mm256_cmpgt_epi32(i0, _mm256_set1_epi32(ls)));
    s1 = _mm256_blendv_epi8(s1, down, backward);
  } else if (gathered) {
    // No loop: the last index is its own partner; MOD's index `length` is 0.
    // (Nine values of data from the first index hold neither.)
    s1 = _mm256_blendv_epi8(s1, s0, _mm256_cmpeq_epi32(ip, _mm256_set1_epi32(run.length - 1)));
    __m256i beyond = _mm256_cmpeq_epi32(ip, _mm256_set1_epi32(run.is_xm ? -1 : run.length));
    s0 = _mm256_andnot_si256(beyond, s0);
    s1 = _mm256_andnot_si256(beyond, s1);
  }
  *value = s0;
  *delta = _mm256_sub_epi32(s1, s0);
}

// --- The arithmetic of eight frames at each width: the value
// trunc((s0 + delta x fraction) x gain) and its left part trunc(value x share),
// gain and share given in every lane of a vector of doubles

__attribute__((target("avx2"), always_inline)) inline void broadcast(double x, __m256d* lanes) {
  *lanes = _mm256_set1_pd(x);
}
__attribute__((target("avx2,avx512f"), always_inline)) inline void broadcast(double x, __m512d* lanes) {
  *lanes = _mm512_set1_pd(x);
}

// In two halves of four doubles.
__attribute__((target("avx2"), always_inline)) inline void scale_frames(__m256d gain, __m256d share, __m256i s0,
                                                                         __m256i delta, __m256 fraction,
                                                                         __m256i* value, __m256i* left) {
  __m128i values[2], lefts[2];
  for (int half = 0; half < 2; ++half) {
    __m128i s0h = half ? _mm256_extracti128_si256(s0, 1) : _mm256_castsi256_si128(s0);
    __m128i dh = half ? _mm256_extracti128_si256(delta, 1) : _mm256_castsi256_si128(delta);
    __m256d frac = _mm256_cvtps_pd(half ? _mm256_extractf128_ps(fraction, 1) : _mm256_castps256_ps128(fraction));
    __m256d x = _mm256_add_pd(_mm256_cvtepi32_pd(s0h), _mm256_mul_pd(_mm256_cvtepi32_pd(dh), frac));
    values[half] = _mm256_cvttpd_epi32(_mm256_mul_pd(x, gain));
  }
  for (int half = 0; half < 2; ++half) {
    lefts[half] = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(values[half]), share));
  }
  *value = _mm256_set_m128i(values[1], values[0]);
  *left = _mm256_set_m128i(lefts[1], lefts[0]);
}

// In one vector of eight doubles, lane for lane the same operations (the
// product of a partner step and a fraction is exact, so a fused multiply-add
// gives the same sum). The masked forms with every lane set: the plain ones
// trip a false uninitialised-value warning in the compiler's own header.
__attribute__((target("avx2,avx512f"), always_inline)) inline void scale_frames(__m512d gain, __m512d share,
                                                                                 __m256i s0, __m256i delta,
                                                                                 __m256 fraction, __m256i* value,
                                                                                 __m256i* left) {
  __m512d frac = _mm512_maskz_cvtps_pd(0xFF, fraction);
  __m512d x =
      _mm512_add_pd(_mm512_maskz_cvtepi32_pd(0xFF, s0), _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, delta), frac));
  *value = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(x, gain));
  *left = _mm512_maskz_cvttpd_epi32(0xFF, _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(0xFF, *value), share));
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

// --- The frame loop

// `count` frames of a voice with loop form `Form`, positions from `Source`,
// arithmetic in vectors of `Doubles`, eight frames a vector; the last vector
// stores only the frames asked for. A template argument cannot choose the
// target a function is compiled for, so the loop is stamped once per width.
#define VOICE_FRAME_LOOP(name, isa, Doubles)                                                               \
  template <int Form, class Source>                                                                        \
  __attribute__((target(isa))) void name(const VoiceRun& voice, const typename Source::From& from,        \
                                         int32_t count, int16_t* out) {                                    \
    const VoiceRun run = voice; /* a copy the stores cannot reach: its fields stay in registers */         \
    Source source(from);                                                                                   \
    Doubles gain, share;                                                                                   \
    broadcast(run.gain, &gain);                                                                            \
    broadcast(run.share, &share);                                                                          \
    for (int32_t k = 0; k < count; k += 8) {                                                               \
      __m256i ip, s0, delta, value, left;                                                                  \
      __m256 fraction;                                                                                     \
      source.next(k, &ip, &fraction);                                                                      \
      sample_values<Form>(run, ip, &s0, &delta);                                                           \
      scale_frames(gain, share, s0, delta, fraction, &value, &left);                                       \
      store_frames(value, left, count - k, out + 2 * k);                                                   \
    }                                                                                                      \
  }
VOICE_FRAME_LOOP(frames_avx2, "avx2", __m256d)
VOICE_FRAME_LOOP(frames_avx512, "avx2,avx512f", __m512d)
#undef VOICE_FRAME_LOOP

}  // namespace

const VoiceKernels voice_kernels[3] = {
    {nullptr, nullptr, nullptr},
    {frames_avx2<1, WalkedPositions>, frames_avx2<2, WalkedPositions>, frames_avx2<0, FixedPositions>},
    {frames_avx512<1, WalkedPositions>, frames_avx512<2, WalkedPositions>, frames_avx512<0, FixedPositions>},
};
