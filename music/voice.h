// The voice renderer (music/voice.cpp): one tick of one channel's sample into
// its ChannelBuffer at write_pos, with the parameters a replay worked out.
#pragma once
#include <cstdint>

#include "music/player.h"

// Per-tick voice parameters, worked out once per tick and channel.
struct VoiceTick {
  float step;     // sample frames per output frame
  float gain;     // factor on the interpolated sample value
  float share;    // part of the scaled value that goes left
  int32_t is_xm;  // 1: XM loop forms (loop_type); 0: MOD loop forms
};

// Renders one tick of channel `channel` at write_pos: frames_per_tick frames
// of `sample` with the tick's parameters; advances `position`, may set
// `period` to 0 when a sample without loop runs out.
void render_voice(int32_t channel, ChannelState* state, const Sample* sample, const VoiceTick& voice);
// Makes frames_per_tick frames at write_pos zero for the channel (writing only
// those not already known to be zero).
void render_silence(int32_t channel);
// Channel `channel` sounds nothing this tick: no voice trace, zeros in its
// ChannelBuffer.
void silent_tick(int32_t channel);
// Maps a pan value 0..1 to the left share (0 all right, 1 all left).
float pan_curve(double pan);
