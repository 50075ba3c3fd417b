// The voice renderer's frame kernels for each CPU level (music/voice_kernels.cpp),
// called only by music/voice.cpp: a walk's positions turned into stereo frames.
#pragma once
#include <cstdint>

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

// The frames of a run of any loop form in plain code, its positions from the
// walk's start (at most 1024 frames, none reaching a wrap or the sample's end).
void plain_frames(const VoiceRun& run, const FixedWalk& walk, int32_t count, int16_t* out);
