// XM envelope evaluation: interpolation between EnvelopePoints, loop folding,
// sustain holding, and the choice of evaluator by Envelope type.
// Stateless; reads the Instruments of song_list.current, whose point numbers
// finish_song has made safe.
#include "music/envelope.h"

#include "music/song.h"

namespace {

const double no_volume = 0.0;
const double no_panning = 0.5;

const Envelope* find_envelope(int32_t instrument, bool volume) {
  if (song_list.current == nullptr) return nullptr;
  const Instrument& ins = song_list.current->instruments[instrument];
  return volume ? &ins.volume_envelope : &ins.panning_envelope;
}

// Interpolates in the first of segments 0..last_segment holding tick; false
// when none does. In double precision: see the precision note above xm_voice
// (music/xm_replay.cpp).
bool interpolate(const Envelope& env, int32_t tick, int32_t last_segment, double* value) {
  for (int32_t j = 0; j <= last_segment && j < 11; j++) {
    int32_t x0 = env.points[j].x;
    int32_t x1 = env.points[j + 1].x;
    if (x1 <= x0 || tick < x0 || tick >= x1) continue;
    double u = static_cast<double>(tick - x0) / (x1 - x0);
    *value = (env.points[j].y * (1.0 - u) + env.points[j + 1].y * u) / 64.0;
    return true;
  }
  return false;
}

double plain(const Envelope* env, int32_t tick, double fallback) {
  double value = fallback;
  if (env != nullptr) interpolate(*env, tick, 10, &value);
  return value;
}

double looped(const Envelope* env, int32_t tick, double fallback) {
  if (env == nullptr) return fallback;
  // A loop whose end does not lie after its start leaves the position unfolded
  // (no division by zero); see finish_song for loop points outside the twelve.
  int32_t ls = env->points[env->loop_start].x;
  int32_t le = env->points[env->loop_end].x;
  if (le > ls && tick > ls) tick = ls + (tick - ls) % (le - ls);
  return plain(env, tick, fallback);
}

double sustained(const Envelope* env, int32_t tick, double fallback) {
  if (env == nullptr) return fallback;
  int32_t s = env->sustain_point;
  double value = 0.0;
  if (s >= 1 && interpolate(*env, tick, s - 1, &value)) return value;
  return env->points[s].y / 64.0;
}

}  // namespace

double volume_envelope_value(int32_t instrument, int32_t tick) {
  return plain(find_envelope(instrument, true), tick, no_volume);
}

double volume_envelope_looped(int32_t instrument, int32_t tick) {
  return looped(find_envelope(instrument, true), tick, no_volume);
}

double volume_envelope_sustained(int32_t instrument, int32_t tick) {
  return sustained(find_envelope(instrument, true), tick, no_volume);
}

double panning_envelope_value(int32_t instrument, int32_t tick) {
  return plain(find_envelope(instrument, false), tick, no_panning);
}

double panning_envelope_looped(int32_t instrument, int32_t tick) {
  return looped(find_envelope(instrument, false), tick, no_panning);
}

double panning_envelope_sustained(int32_t instrument, int32_t tick) {
  return sustained(find_envelope(instrument, false), tick, no_panning);
}

EnvelopeEvaluator select_volume_envelope(int32_t type) {
  if (type == 0) return nullptr;
  if (type & 2) return volume_envelope_sustained;
  if (type & 4) return volume_envelope_looped;
  return volume_envelope_value;
}

EnvelopeEvaluator select_panning_envelope(int32_t type) {
  if (type == 0) return nullptr;
  if (type & 2) return panning_envelope_sustained;
  if (type & 1) return panning_envelope_value;
  if (type & 4) return panning_envelope_looped;
  // Deviation: a type with none of the on, sustain and loop bits has no
  // defined pan; it counts as no panning envelope.
  // (tests/music/envelope_test.cpp: EvaluatorChoiceByType)
  return nullptr;
}
