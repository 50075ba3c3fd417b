// Voice rendering: one tick of one channel's sample, resampled with linear
// interpolation, scaled and split into left and right, written into the
// channel's ChannelBuffer at write_pos.
//
// This file holds the loop forms, the choice of path and the frame-by-frame
// renderer every other path must match to the bit. Runs of frames that neither
// leave one power-of-two range of the position nor reach a loop wrap or the
// sample end are walked in exact fixed point (music/voice_walk.h) and their
// frames computed by a kernel (music/voice_kernels.h); a looping voice's
// tick, where the CPU has vectors, is walked first (positions only) and its
// frames computed from the positions afterwards, eight at a time; a voice at
// gain 0 only walks. Every other frame takes the frame-by-frame path. All give
// the same output at every CPU level (plain code, 256-bit or 512-bit vectors).
#include <cmath>
#include <cstring>

#include "music/voice.h"
#include "music/voice_kernels.h"

namespace {

LoopSpan voice_loop(const Sample* sample, int32_t is_xm) {
  LoopSpan loop{0, sample->loop_start, sample->loop_length};
  if (is_xm) {
    if (sample->loop_type == 1 || sample->loop_type == 2) loop.form = sample->loop_type;
  } else if (loop.length != 0 && loop.length != 2) {
    loop.form = 1;
  }
  // A loop that plays has a positive length and lies inside the data: the XM
  // and MOD loaders make it so when they build the Sample.
  return loop;
}

inline int32_t fold_forward(int32_t i, const LoopSpan& loop) { return loop.start + (i - loop.start) % loop.length; }

inline int32_t fold_pingpong(int32_t i, const LoopSpan& loop) {
  int32_t d = (i - loop.start) % (2 * loop.length);
  return d < loop.length ? loop.start + d : loop.start + 2 * loop.length - 1 - d;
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

void silent_tick(int32_t channel) {
  player.voice_traces[channel] = VoiceTrace{};
  render_silence(channel);
}

void render_voice(int32_t channel, ChannelState* state, const Sample* sample, const VoiceTick& voice) {
  int16_t* out = player.channel_buffers[channel] + 2 * player.write_pos;
  VoiceRun run{sample->data, sample->length, voice_loop(sample, voice.is_xm), voice.is_xm, voice.step,
               voice.gain, voice.share};
  const int16_t* data = run.data;
  const int32_t length = run.length;
  const LoopSpan& loop = run.loop;
  // The caller picks the kernels (not an ifunc resolver, which would run before
  // the sanitizers' runtimes are up); the plain level has none.
  const VoiceKernels& kernels = voice_kernels[player.cpu_level];
  if (kernels.forward != nullptr && loop.form != 0 && length >= 2) {
    // A looping voice: walked first, then its frames from the positions. A
    // voice at gain 0 sounds as zeros: only its position moves on.
    const LoopKernel frames = loop.form == 2 ? kernels.pingpong : kernels.forward;
    const bool quiet = voice.gain == 0.0f;
    WalkTable table;
    start_walk_table(voice.step, &table);
    Positions at;
    float pos = state->position;
    for (int32_t done = 0; done < player.frames_per_tick; done += walk_chunk) {
      int32_t count = player.frames_per_tick - done < walk_chunk ? player.frames_per_tick - done : walk_chunk;
      pos = walk_loop(run, pos, count, &table, &at);
      if (!quiet) frames(run, at, count, out + 2 * done);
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
  // Runs of frames without wrap or end take a kernel; a voice without loop the
  // vector one, whole, where the level has it.
  const bool whole_runs = kernels.run != nullptr && loop.form == 0 && length >= 2;
  // Integer positions below this need no wrap and do not end the sample.
  const int64_t run_limit = loop.form == 1   ? loop.start + loop.length
                            : loop.form == 2 ? loop.start + 2 * loop.length
                            : voice.is_xm    ? length
                                             : length + 1;
  float pos = state->position;
  int32_t i = 0;
  while (i < player.frames_per_tick) {
    FixedWalk walk;
    if (fixed_walk(pos, voice.step, &walk)) {
      int32_t count = frames_below(walk, run_limit, player.frames_per_tick - i);
      if (count >= 2) {
        if (whole_runs) {
          kernels.run(run, walk, count, out);
        } else {
          if (count > 1024) count = 1024;
          plain_frames(run, walk, count, out);
        }
        pos = walk_end(walk, count, voice.step);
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
      // index length, MOD one frame later, after playing index length as 0.
      if (voice.is_xm ? ip >= length : ip > length) {
        std::memset(out, 0, sizeof(int16_t) * 2 * (player.frames_per_tick - i));
        state->period = 0;
        break;
      }
      // Deviation: MOD index `length` reads as 0 here instead of from padding
      // stored after the data, which the Sample does not have, so no Sample is
      // read past its data. (tests/music/voice_test.cpp: NoLoopEnds)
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
