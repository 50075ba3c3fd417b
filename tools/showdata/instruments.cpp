// Instrument synthesis: drums from shaped noise and pitch sweeps, tones from
// band-limited additive waveforms whose loops hold whole cycles, a plucked
// string from a delay line, and a wind texture for a ping-pong loop.
#include <algorithm>
#include <cmath>

#include "canvas.h"
#include "music.h"

constexpr double pi = 3.141592653589793;
// Tonal samples hold 128 frames per cycle and play with relative note +24,
// so a cell's C-4 sounds at about 261 Hz (4 x 8363 Hz / 128).
constexpr int32_t cycle = 128;
constexpr double rate = 8363.0 * 4;

// Every sample is scaled down a little, so that ten channels summed at their
// loudest moments stay below full scale.
constexpr double headroom = 0.8;

static int16_t to_frame(double v) {
  return static_cast<int16_t>(std::lround(std::clamp(v * headroom, -1.0, 1.0) * 32767.0));
}

static XmEnvelopeDef envelope(std::initializer_list<std::pair<uint16_t, int16_t>> points, int32_t type,
                              int32_t sustain = 0, int32_t loop_start = 0, int32_t loop_end = 0) {
  XmEnvelopeDef e;
  e.points.assign(points.begin(), points.end());
  e.type = type;
  e.sustain_point = sustain;
  e.loop_start = loop_start;
  e.loop_end = loop_end;
  return e;
}

// A looped waveform: the sum of harmonics (amplitude per harmonic number)
// over `cycles` whole cycles, each oscillator detuned by whole cycles per
// loop so the loop stays seamless.
static std::vector<int16_t> additive(int32_t length, const std::vector<std::pair<double, double>>& partials,
                                     double gain) {
  std::vector<int16_t> out(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    double v = 0;
    for (const auto& [cycles_per_loop, amplitude] : partials) v += amplitude * std::sin(2 * pi * cycles_per_loop * i / length);
    out[static_cast<size_t>(i)] = to_frame(v * gain);
  }
  return out;
}

static std::vector<int16_t> make_kick() {
  std::vector<int16_t> out;
  double phase = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(rate * 0.32); ++i) {
    double t = i / rate;
    double f = 45 + 120 * std::exp(-t * 28);
    phase += 2 * pi * f / rate;
    double body = std::sin(phase) * std::exp(-t * 9);
    double click = std::exp(-t * 400) * 0.4;
    out.push_back(to_frame((body + click) * 0.8));
  }
  return out;
}

static std::vector<int16_t> make_noise_hit(double seconds, double decay, double tone_hz, double tone_mix,
                                           double brightness, uint32_t seed) {
  std::vector<int16_t> out;
  Random random{seed};
  double low = 0, phase = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(rate * seconds); ++i) {
    double t = i / rate;
    double white = random_unit(random) * 2 - 1;
    low += (white - low) * (1 - brightness);
    double noise = brightness > 0.5 ? white - low : low * 2;
    phase += 2 * pi * tone_hz / rate;
    double v = (noise * (1 - tone_mix) + std::sin(phase) * tone_mix) * std::exp(-t * decay);
    out.push_back(to_frame(v * 0.7));
  }
  return out;
}

static std::vector<int16_t> make_pluck() {
  // A plucked string: a burst of noise circulating in a delay of one cycle,
  // averaged on every pass so the upper harmonics die first.
  Random random{0x9u};
  std::vector<double> line(cycle);
  for (double& v : line) v = random_unit(random) * 2 - 1;
  std::vector<int16_t> out;
  double previous = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(rate * 1.4); ++i) {
    double& slot = line[static_cast<size_t>(i % cycle)];
    double next = 0.5 * (slot + previous) * 0.996;
    previous = slot;
    out.push_back(to_frame(slot * 0.55));
    slot = next;
  }
  return out;
}

static std::vector<int16_t> make_wind() {
  Random random{0x3u};
  std::vector<int16_t> out;
  double a = 0, b = 0;
  for (int32_t i = 0; i < 24000; ++i) {
    double white = random_unit(random) * 2 - 1;
    a += (white - a) * 0.08;
    b += (a - b) * 0.08;
    double swell = 0.7 + 0.3 * std::sin(2 * pi * i / 24000.0 * 3);
    out.push_back(to_frame(b * 3.0 * swell));
  }
  return out;
}

std::vector<XmInstrumentDef> make_instruments() {
  std::vector<XmInstrumentDef> list;
  XmInstrumentDef k;
  k.name = "kick";
  k.data = make_kick();
  k.relative_note = 24;
  list.push_back(k);

  XmInstrumentDef s;
  s.name = "snare";
  s.data = make_noise_hit(0.28, 14, 190, 0.3, 0.3, 0x51u);
  s.is_16bit = false;
  s.relative_note = 24;
  s.volume_envelope = envelope({{0, 64}, {6, 40}, {14, 14}, {24, 0}}, 1);
  s.fadeout = 512;
  list.push_back(s);

  XmInstrumentDef h;
  h.name = "hat";
  h.data = make_noise_hit(0.09, 45, 0, 0, 0.9, 0x4Au);
  h.is_16bit = false;
  h.relative_note = 24;
  h.panning = 140;
  h.volume_envelope = envelope({{0, 64}, {3, 30}, {8, 0}}, 1);
  list.push_back(h);

  XmInstrumentDef c;
  c.name = "crash";
  c.data = make_noise_hit(1.3, 2.6, 0, 0, 0.85, 0xC7u);
  c.is_16bit = false;
  c.relative_note = 24;
  c.panning = 118;
  c.volume_envelope = envelope({{0, 64}, {20, 34}, {80, 10}, {130, 0}}, 1);
  c.fadeout = 256;
  list.push_back(c);

  XmInstrumentDef b;
  b.name = "bass";
  // Sawtooth with rolled-off top and a sine an octave below it.
  std::vector<std::pair<double, double>> saw;
  for (int n = 1; n <= 14; ++n) saw.push_back({2.0 * n, 0.5 / n * std::exp(-n * 0.12)});
  saw.push_back({1.0, 0.35});
  b.data = additive(cycle * 2, saw, 0.55);
  b.relative_note = 24;
  b.loop_type = 1;
  b.loop_length = static_cast<int32_t>(b.data.size());
  b.volume_envelope = envelope({{0, 0}, {2, 64}, {12, 50}}, 3, 2);
  list.push_back(b);

  // Pads: detuned oscillators one cycle apart over a 16384-frame loop.
  const int32_t pad_loop = 16384, cycles = pad_loop / cycle;
  XmInstrumentDef p;
  p.name = "pad";
  std::vector<std::pair<double, double>> warm;
  for (int n = 1; n <= 12; ++n) {
    double a = 0.3 / n * std::exp(-n * 0.18);
    warm.push_back({static_cast<double>(cycles * n), a});
    warm.push_back({static_cast<double>((cycles + 1) * n), a * 0.8});
    warm.push_back({static_cast<double>((cycles - 1) * n), a * 0.8});
  }
  p.data = additive(pad_loop, warm, 0.8);
  p.relative_note = 24;
  p.loop_type = 1;
  p.loop_length = pad_loop;
  p.panning = 110;
  p.volume_envelope = envelope({{0, 0}, {18, 42}, {44, 56}}, 3, 2);
  list.push_back(p);

  XmInstrumentDef g = p;
  g.name = "glass";
  std::vector<std::pair<double, double>> glass = {{static_cast<double>(cycles), 0.5},
                                                  {static_cast<double>(cycles + 1), 0.3},
                                                  {static_cast<double>(cycles * 2), 0.18},
                                                  {static_cast<double>(cycles * 3 + 1), 0.1},
                                                  {static_cast<double>(cycles * 4), 0.06}};
  g.data = additive(pad_loop, glass, 0.8);
  g.panning = 146;
  list.push_back(g);

  XmInstrumentDef l;
  l.name = "lead";
  // A 30 % pulse, band-limited.
  std::vector<std::pair<double, double>> pulse;
  for (int n = 1; n <= 22; ++n) pulse.push_back({8.0 * n, std::sin(pi * n * 0.3) / n * 0.6});
  l.data = additive(cycle * 8, pulse, 0.6);
  l.relative_note = 24;
  l.loop_type = 1;
  l.loop_length = static_cast<int32_t>(l.data.size());
  l.volume_envelope = envelope({{0, 0}, {3, 64}, {10, 50}, {22, 42}, {34, 50}}, 5, 0, 2, 4);
  list.push_back(l);

  XmInstrumentDef k2;
  k2.name = "pluck";
  k2.data = make_pluck();
  k2.relative_note = 24;
  k2.finetune = 9;  // the averaging filter lengthens the string by half a frame
  k2.panning = 144;
  list.push_back(k2);

  XmInstrumentDef bell;
  bell.name = "bell";
  // Two-operator FM with a whole-number ratio keeps one cycle periodic.
  std::vector<int16_t> fm(cycle * 4);
  for (size_t i = 0; i < fm.size(); ++i) {
    double ph = 2 * pi * 4 * i / fm.size();
    fm[i] = to_frame(0.6 * std::sin(ph + 1.6 * std::sin(3 * ph)));
  }
  bell.data = fm;
  bell.is_16bit = false;
  bell.relative_note = 24;
  bell.loop_type = 1;
  bell.loop_length = static_cast<int32_t>(fm.size());
  bell.volume_envelope = envelope({{0, 64}, {8, 44}, {30, 22}, {70, 8}, {110, 0}}, 1);
  bell.panning_envelope = envelope({{0, 14}, {48, 50}}, 3, 1);
  list.push_back(bell);

  XmInstrumentDef w;
  w.name = "air";
  w.data = make_wind();
  w.is_16bit = false;
  w.relative_note = 24;
  w.loop_type = 2;
  w.loop_start = 4000;
  w.loop_length = static_cast<int32_t>(w.data.size()) - 4000;
  w.volume_envelope = envelope({{0, 0}, {48, 52}}, 3, 1);
  list.push_back(w);
  return list;
}
