// Voice rendering: one tick of one channel's sample, resampled with linear
// interpolation, scaled and split into left and right, written into the
// channel's ChannelBuffer at write_pos.
#include <cmath>
#include <cstring>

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

inline int32_t fold_forward(int32_t i, const LoopSpan& loop) {
  return loop.start + (i - loop.start) % loop.length;
}

inline int32_t fold_pingpong(int32_t i, const LoopSpan& loop) {
  int32_t d = (i - loop.start) % (2 * loop.length);
  return d < loop.length ? loop.start + d : loop.start + 2 * loop.length - 1 - d;
}

inline void put_frame(int16_t* out, int32_t s0, int32_t s1, float frac, const VoiceTick& voice) {
  double value = std::trunc((s0 + (s1 - s0) * static_cast<double>(frac)) * voice.gain);
  double left = std::trunc(value * voice.share);
  out[0] = static_cast<int16_t>(static_cast<int32_t>(left));
  out[1] = static_cast<int16_t>(static_cast<int32_t>(value - left));
}

}  // namespace

float pan_curve(double pan) {
  if (pan >= 0.5) return static_cast<float>(0.5 + 0.5 * std::sqrt(2.0 * (pan - 0.5)));
  return static_cast<float>(0.5 - 0.5 * std::sqrt(2.0 * (0.5 - pan)));
}

void render_silence(int32_t channel) {
  std::memset(channel_buffers[channel] + 2 * write_pos, 0, sizeof(int16_t) * 2 * frames_per_tick);
}

void render_voice(int32_t channel, ChannelState* state, const Sample* sample, const VoiceTick& voice) {
  int16_t* out = channel_buffers[channel] + 2 * write_pos;
  const int16_t* data = sample->data;
  const int32_t length = sample->length;
  const LoopSpan loop = voice_loop(sample, voice.is_xm);
  float pos = state->position;
  for (int32_t i = 0; i < frames_per_tick; ++i, out += 2) {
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
        std::memset(out, 0, sizeof(int16_t) * 2 * (frames_per_tick - i));
        state->period = 0;
        break;
      }
      // Deviation: MOD index `length` reads as 0 here instead of from the
      // loader's padding, so a Sample without padding is never read past its
      // data. (tests/music/voice_test.cpp: NoLoopEnds)
      s0 = ip < length ? data[ip] : 0;
      s1 = next < length ? data[next] : s0;
    }
    put_frame(out, s0, s1, frac, voice);
  }
  state->position = pos;
}
