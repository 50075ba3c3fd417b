// The voice renderer's frame kernels, called only by music/voice.cpp: a walk's
// positions turned into stereo frames, in vectors for each CPU level
// (music/voice_kernels.cpp) or in plain code (here, inline in the tick loop).
#pragma once
#include <cstdint>
#include <cstring>

#include "music/voice_walk.h"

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

// --- Plain code

// A run's frames: the sample value, the step to the partner value, and the
// fraction between them in units of 2^-shift.
struct RunSpan {
  int32_t s0[1024];
  int32_t delta[1024];
  int32_t fraction[1024];
  uint32_t frames[1024];  // left in the low half, right in the high half
};

// Fills the run's sample values for `count` frames from fixed-point units.
// Every frame's integer position is below the run's limit (no wrap, no end).
template <int Form>
inline void gather_run(const VoiceRun& run, const FixedWalk& walk, int32_t count, RunSpan* span) {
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

// The frames of a run of any loop form in plain code, its positions from the
// walk's start (at most 1024 frames, none reaching a wrap or the sample's end).
// Inline, into the tick loop: the plain level rendered up to 5 % slower with it
// a call of its own.
inline void plain_frames(const VoiceRun& run, const FixedWalk& walk, int32_t count, int16_t* out) {
  RunSpan span;
  if (run.loop.form == 1) {
    gather_run<1>(run, walk, count, &span);
  } else if (run.loop.form == 2) {
    gather_run<2>(run, walk, count, &span);
  } else {
    gather_run<0>(run, walk, count, &span);
  }
  const double unit = power_of_two(-walk.shift);
  for (int32_t i = 0; i < count; ++i) {
    double frac = static_cast<double>(span.fraction[i]) * unit;
    int32_t value = static_cast<int32_t>((span.s0[i] + span.delta[i] * frac) * run.gain);
    int32_t left = static_cast<int32_t>(value * run.share);
    span.frames[i] = static_cast<uint16_t>(left) | static_cast<uint32_t>(static_cast<uint16_t>(value - left)) << 16;
  }
  std::memcpy(out, span.frames, sizeof(uint32_t) * count);
}
