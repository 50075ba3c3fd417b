// The score: 23 sections of four bars over four chord progressions, written
// as timed events per channel and then laid into patterns. Played by this
// engine and by common trackers alike, so the piece keeps to: 8FF in every
// channel on the first row, an instrument number on every note, notes with a
// volume envelope ended by a new note or ECx, D00 as the only break, no
// pattern loops or delays, tempo only from the header.
#include <map>

#include "music.h"

constexpr int32_t channels = 10;
constexpr int32_t rows_per_pattern = 64;
constexpr int32_t rows_per_bar = 16;
enum Channel { ch_kick, ch_snare, ch_hat, ch_bass, ch_pad1, ch_pad2, ch_pad3, ch_lead, ch_pluck, ch_bell };

// Cell note numbers: C-0 is 1, so octave o, semitone s is 12 o + s + 1.
enum Semitone { C = 0, Cs, D, Ds, E, F, Fs, G, Gs, A, As, B };
static uint8_t n(int32_t semitone, int32_t octave) { return static_cast<uint8_t>(12 * octave + semitone + 1); }

struct Chord {
  uint8_t tones[3];  // pad voicing, low to high
  uint8_t bass;
};

// Chord voicings (three pad notes around middle C) and bass roots, in A minor.
static const Chord am = {{n(A, 3), n(C, 4), n(E, 4)}, n(A, 2)};
static const Chord f = {{n(A, 3), n(C, 4), n(F, 4)}, n(F, 2)};
static const Chord c = {{n(G, 3), n(C, 4), n(E, 4)}, n(C, 3)};
static const Chord g = {{n(G, 3), n(B, 3), n(D, 4)}, n(G, 2)};
static const Chord dm = {{n(A, 3), n(D, 4), n(F, 4)}, n(D, 3)};
static const Chord em = {{n(G, 3), n(B, 3), n(E, 4)}, n(E, 2)};
static const Chord e = {{n(Gs, 3), n(B, 3), n(E, 4)}, n(E, 2)};

static const Chord progressions[4][4] = {
    {am, f, c, g},   // 0: the theme
    {f, g, em, am},  // 1: the answer
    {dm, am, e, am},  // 2: the dark turn
    {am, em, f, c},  // 3: intro and breakdown
};

struct MelodyNote {
  uint8_t note;
  int32_t row, length;
  bool glide;  // tone portamento into it from the previous note
};

// The lead melodies, one per progression (themes A and A' over the first,
// B over the second, C over the third): note, start row, length in rows.
static const std::vector<MelodyNote> theme_a = {
    {n(E, 5), 0, 8, false},  {n(C, 5), 8, 4, false},  {n(D, 5), 12, 4, false}, {n(E, 5), 16, 6, false},
    {n(F, 5), 22, 2, false}, {n(E, 5), 24, 4, false}, {n(C, 5), 28, 4, false}, {n(G, 4), 32, 8, false},
    {n(C, 5), 40, 4, false}, {n(E, 5), 44, 4, false}, {n(D, 5), 48, 12, false}, {n(B, 4), 60, 4, false}};
static const std::vector<MelodyNote> theme_a2 = {
    {n(A, 5), 0, 6, false},  {n(G, 5), 6, 2, false},  {n(E, 5), 8, 8, true},   {n(F, 5), 16, 4, false},
    {n(E, 5), 20, 4, false}, {n(D, 5), 24, 4, false}, {n(C, 5), 28, 4, false}, {n(E, 5), 32, 8, false},
    {n(G, 5), 40, 8, true},  {n(D, 5), 48, 10, false}, {n(B, 4), 58, 6, false}};
static const std::vector<MelodyNote> theme_b = {
    {n(C, 5), 0, 4, false},  {n(A, 4), 4, 4, false},  {n(C, 5), 8, 4, false},  {n(F, 5), 12, 4, false},
    {n(D, 5), 16, 8, false}, {n(B, 4), 24, 4, false}, {n(D, 5), 28, 4, false}, {n(G, 5), 32, 6, false},
    {n(E, 5), 38, 2, false}, {n(B, 4), 40, 8, true},  {n(E, 5), 48, 14, false}};
static const std::vector<MelodyNote> theme_c = {
    {n(F, 5), 0, 8, false},   {n(E, 5), 8, 4, false},  {n(D, 5), 12, 4, false}, {n(C, 5), 16, 8, false},
    {n(A, 4), 24, 8, true},   {n(Gs, 4), 32, 4, false}, {n(B, 4), 36, 4, false}, {n(E, 5), 40, 8, false},
    {n(A, 4), 48, 4, false},  {n(C, 5), 52, 4, false}, {n(E, 5), 56, 8, false}};

enum Drums { drums_none, drums_light, drums_full, drums_build };

struct Section {
  int32_t progression;
  Drums drums;
  bool bass, pads, pluck, bell, air;
  const std::vector<MelodyNote>* lead;
  int32_t lead_shift;  // semitones
  bool crash;          // a crash on the first beat
};

static const Section sections[] = {
    {3, drums_none, false, true, false, true, true, nullptr, 0, false},     // 0 intro: pads swell in
    {3, drums_none, false, true, true, true, false, nullptr, 0, false},     // 1 intro: the pluck joins
    {0, drums_light, true, true, true, false, false, nullptr, 0, true},     // 2 groove begins
    {0, drums_full, true, true, true, false, false, nullptr, 0, false},     // 3
    {0, drums_full, true, true, false, false, false, &theme_a, 0, true},    // 4 theme
    {0, drums_full, true, true, true, false, false, &theme_a2, 0, false},   // 5
    {1, drums_full, true, true, false, false, false, &theme_b, 0, false},   // 6 answer
    {2, drums_light, true, true, false, true, true, nullptr, 0, false},     // 7 bridge
    {0, drums_full, true, true, true, false, false, nullptr, 0, true},      // 8
    {0, drums_full, true, true, false, false, false, &theme_a, 0, false},   // 9
    {1, drums_full, true, true, true, false, false, &theme_b, 0, false},    // 10
    {3, drums_none, false, true, false, true, true, nullptr, 0, false},     // 11 breakdown
    {3, drums_build, true, true, true, false, false, nullptr, 0, false},    // 12 build-up
    {0, drums_full, true, true, true, false, false, &theme_a, 12, true},    // 13 climax
    {0, drums_full, true, true, true, false, false, &theme_a2, 12, false},  // 14
    {1, drums_full, true, true, true, true, false, &theme_b, 0, true},      // 15
    {2, drums_full, true, true, true, false, false, &theme_c, 0, false},    // 16
    {3, drums_light, true, false, true, false, false, nullptr, 0, false},   // 17 interlude
    {0, drums_full, true, true, false, false, false, &theme_a, 0, true},    // 18 theme again
    {1, drums_full, true, true, true, false, false, &theme_b, 0, false},    // 19
    {0, drums_light, true, true, true, true, false, nullptr, 0, false},     // 20 outro
    {3, drums_none, false, true, false, true, true, nullptr, 0, false},     // 21
};
constexpr int32_t section_count = sizeof sections / sizeof sections[0];
// The last pattern: one chord left to ring and fade, cut short by D00.
constexpr int32_t final_rows = 48;

struct Event {
  XmCell cell;
  int32_t end = -1;  // first row after the note for notes that need ending, else -1
};

// Events by channel, keyed by absolute row (pattern x 64 + row).
static std::map<int32_t, Event> timeline[channels];

static void play(int32_t channel, int32_t at, uint8_t note, uint8_t instrument, int32_t volume, int32_t length = -1,
                 uint8_t effect = 0, uint8_t param = 0) {
  Event& ev = timeline[channel][at];
  ev.cell.note = note;
  ev.cell.instrument = instrument;
  ev.cell.volume = static_cast<uint8_t>(0x10 + std::min<int32_t>(volume, 64));
  ev.cell.effect = effect;
  ev.cell.param = param;
  ev.end = length > 0 ? at + length : -1;
}

static void effect(int32_t channel, int32_t at, uint8_t effect, uint8_t param) {
  Event& ev = timeline[channel][at];
  ev.cell.effect = effect;
  ev.cell.param = param;
}

static void write_drums(int32_t start, Drums drums, bool crash) {
  if (crash) play(ch_snare, start, n(C, 4), ins_crash, 44);
  for (int32_t bar = 0; bar < 4; ++bar) {
    int32_t b = start + bar * rows_per_bar;
    switch (drums) {
      case drums_none:
        break;
      case drums_light:
        play(ch_kick, b, n(C, 4), ins_kick, 48);
        play(ch_kick, b + 10, n(C, 4), ins_kick, 36);
        for (int32_t r = 2; r < 16; r += 4) play(ch_hat, b + r, n(C, 4), ins_hat, 22);
        break;
      case drums_full:
        play(ch_kick, b, n(C, 4), ins_kick, 52);
        play(ch_kick, b + 6, n(C, 4), ins_kick, 40);
        play(ch_kick, b + ((bar % 2) ? 10 : 8), n(C, 4), ins_kick, 46);
        if (!(crash && bar == 0)) play(ch_snare, b + 4, n(C, 4), ins_snare, 44);
        play(ch_snare, b + 12, n(C, 4), ins_snare, 46);
        // A ghost note from a little into the sample, softer.
        if (bar == 3) play(ch_snare, b + 14, n(C, 4), ins_snare, 24, -1, 0x9, 0x06);
        for (int32_t r = 0; r < 16; r += 2) play(ch_hat, b + r, n(C, 4), ins_hat, (r % 4) ? 30 : 18);
        break;
      case drums_build:
        for (int32_t r = 0; r < 16; r += 4) play(ch_kick, b + r, n(C, 4), ins_kick, 44 + bar * 3);
        if (bar < 3) {
          play(ch_snare, b + 4, n(C, 4), ins_snare, 36);
          play(ch_snare, b + 12, n(C, 4), ins_snare, 38);
        } else {
          // A roll that rises into the climax.
          for (int32_t r = 0; r < 16; ++r) play(ch_snare, b + r, n(C, 4), ins_snare, 18 + r * 2);
        }
        for (int32_t r = 2; r < 16; r += 4) play(ch_hat, b + r, n(C, 4), ins_hat, 26);
        break;
    }
  }
}

static void write_bass(int32_t start, const Section& s) {
  for (int32_t bar = 0; bar < 4; ++bar) {
    int32_t b = start + bar * rows_per_bar;
    uint8_t root = progressions[s.progression][bar].bass;
    if (s.progression == 2) {
      // The bridge: long notes that glide into each other.
      if (bar == 0) {
        play(ch_bass, b, root, ins_bass, 44, 16);
      } else {
        Event& ev = timeline[ch_bass][b];
        ev.cell = {root, 0, 0x10 + 44, 0x3, 0x08};
        ev.end = b + 16;
        timeline[ch_bass][b - 16].end = -1;
      }
      if (bar == 3 && s.drums == drums_light) {
        // The last bar dives away: portamento down, then up again.
        for (int32_t r = 8; r < 12; ++r) effect(ch_bass, b + r, 0x2, 0x03);
        for (int32_t r = 12; r < 16; ++r) effect(ch_bass, b + r, 0x1, 0x03);
      }
      continue;
    }
    static const int32_t rows[5] = {0, 6, 8, 12, 14};
    static const int32_t lengths[5] = {6, 2, 4, 2, 2};
    static const int32_t octave[5] = {0, 0, 12, 0, 12};
    for (int32_t k = 0; k < 5; ++k) {
      if (s.drums == drums_light && (k == 1 || k == 4)) continue;
      play(ch_bass, b + rows[k], static_cast<uint8_t>(root + octave[k]), ins_bass, k == 0 ? 48 : 38, lengths[k]);
    }
  }
}

// The last event in the channel before row `before` that starts a note, or
// null.
static Event* last_note(int32_t channel, int32_t before) {
  auto it = timeline[channel].lower_bound(before);
  while (it != timeline[channel].begin()) {
    --it;
    if (it->second.cell.note) return &it->second;
  }
  return nullptr;
}

static void write_pads(int32_t start, const Section& s, int32_t index) {
  static const uint8_t pad_instrument[3] = {ins_pad, ins_glass, ins_pad};
  for (int32_t bar = 0; bar < 4; ++bar) {
    int32_t b = start + bar * rows_per_bar;
    const Chord& chord = progressions[s.progression][bar];
    for (int32_t v = 0; v < 3; ++v) {
      int32_t channel = ch_pad1 + v;
      // A voice whose note stays across the chord change sustains on.
      Event* previous = last_note(channel, b);
      if (previous && previous->end == b && previous->cell.note == chord.tones[v] &&
          previous->cell.instrument == pad_instrument[v]) {
        previous->end = b + rows_per_bar;
      } else {
        bool swell = index == 0 && bar == 0;
        play(channel, b, chord.tones[v], pad_instrument[v], swell ? 6 : 26, rows_per_bar);
        if (swell)
          for (int32_t r = 1; r < 8; ++r) effect(channel, b + r, 0xA, 0x10);
      }
      if (!s.bass && index == 11)
        for (int32_t r = 4; r < 16; r += 2) effect(channel, b + r, 0x7, 0x24);  // shimmer in the breakdown
    }
  }
}

static void write_pluck(int32_t start, const Section& s, int32_t index) {
  static const int32_t order[8] = {0, 1, 2, 3, 2, 1, 0, 2};
  for (int32_t bar = 0; bar < 4; ++bar) {
    int32_t b = start + bar * rows_per_bar;
    const Chord& chord = progressions[s.progression][bar];
    uint8_t tones[4] = {static_cast<uint8_t>(chord.tones[0] + 12), static_cast<uint8_t>(chord.tones[1] + 12),
                        static_cast<uint8_t>(chord.tones[2] + 12), static_cast<uint8_t>(chord.tones[0] + 24)};
    int32_t step = index == 1 ? 4 : 2;  // the intro plucks in quarter notes
    for (int32_t r = 0, k = 0; r < 16; r += step, ++k) play(ch_pluck, b + r, tones[order[k % 8]], ins_pluck, (k % 2) ? 22 : 32);
  }
  // The pluck has no volume envelope, so a key-off ends its last note cleanly.
  timeline[ch_pluck][start + 63].cell = {97, 0, 0, 0, 0};
}

static void write_bell(int32_t start, const Section& s) {
  for (int32_t bar = 0; bar < 4; ++bar) {
    int32_t b = start + bar * rows_per_bar;
    const Chord& chord = progressions[s.progression][bar];
    play(ch_bell, b, static_cast<uint8_t>(chord.tones[2] + 12), ins_bell, 30);
    play(ch_bell, b + 10, static_cast<uint8_t>(chord.tones[(bar + 1) % 3] + 12), ins_bell, 20);
  }
}

static void write_lead(int32_t start, const Section& s) {
  const std::vector<MelodyNote>& melody = *s.lead;
  for (const MelodyNote& m : melody) {
    int32_t at = start + m.row;
    uint8_t note = static_cast<uint8_t>(m.note + s.lead_shift);
    if (m.glide) {
      // Tone portamento from the note before; the previous note's end is
      // this row, so it is not cut.
      Event& ev = timeline[ch_lead][at];
      ev.cell = {note, 0, 0x10 + 40, 0x3, 0x20};
      ev.end = at + m.length;
    } else {
      play(ch_lead, at, note, ins_lead, 40, m.length);
    }
    // Long notes get a gentle vibrato after they have settled.
    if (m.length >= 8)
      for (int32_t r = 4; r < m.length; ++r) effect(ch_lead, at + r, 0x4, r == 4 ? 0x53 : 0x00);
  }
}

static void write_air(int32_t start) {
  play(ch_bell, start, n(C, 4), ins_air, 34, rows_per_pattern - 2);
}

XmModule compose_music() {
  for (auto& t : timeline) t.clear();
  for (int32_t i = 0; i < section_count; ++i) {
    const Section& s = sections[i];
    int32_t start = i * rows_per_pattern;
    write_drums(start, s.drums, s.crash);
    if (s.bass) write_bass(start, s);
    if (s.pads) write_pads(start, s, i);
    if (s.pluck) write_pluck(start, s, i);
    if (s.air && !s.bell) write_air(start);
    if (s.bell) write_bell(start, s);
    if (s.air && s.bell) play(ch_pluck, start, n(C, 4), ins_air, 28, rows_per_pattern - 2);
    if (s.lead) write_lead(start, s);
  }
  // The final chord: pads and bass ring, then fade by volume slides.
  int32_t last = section_count * rows_per_pattern;
  for (int32_t v = 0; v < 3; ++v) {
    play(ch_pad1 + v, last, am.tones[v], v == 1 ? ins_glass : ins_pad, 30, final_rows - 1);
    for (int32_t r = 16; r < final_rows - 1; r += 4) effect(ch_pad1 + v, last + r, 0xA, 0x01);
  }
  play(ch_bass, last, am.bass, ins_bass, 40, 24);
  play(ch_bell, last, n(E, 6), ins_bell, 30);
  play(ch_bell, last + 8, n(A, 5), ins_bell, 22);
  play(ch_kick, last, n(C, 4), ins_kick, 40);
  play(ch_snare, last, n(C, 4), ins_crash, 36);

  // Notes with a volume envelope end with a note cut where no new note
  // follows; the cut wins over any other effect on that row.
  for (auto& t : timeline) {
    std::vector<int32_t> cuts;
    for (const auto& [at, ev] : t) {
      auto next = t.find(ev.end);
      if (ev.end > 0 && (next == t.end() || next->second.cell.note == 0)) cuts.push_back(ev.end);
    }
    for (int32_t at : cuts) effect(static_cast<int32_t>(&t - timeline), at, 0xE, 0xC0);
  }

  XmModule module;
  module.name = "Quorvalen";
  module.channels = channels;
  module.speed = 6;
  module.bpm = 125;
  // A one-row opening pattern sets every channel's pan to full, so each
  // sample's own panning holds in this engine; it carries no notes.
  XmPatternDef opening;
  opening.rows = 1;
  opening.cells.assign(channels, XmCell{0, 0, 0, 0x8, 0xFF});
  module.patterns.push_back(opening);
  module.orders.push_back(0);
  int32_t pattern_count = section_count + 1;
  for (int32_t p = 0; p < pattern_count; ++p) {
    XmPatternDef pattern;
    pattern.rows = rows_per_pattern;
    pattern.cells.resize(static_cast<size_t>(rows_per_pattern * channels));
    for (int32_t ch = 0; ch < channels; ++ch) {
      for (auto it = timeline[ch].lower_bound(p * rows_per_pattern);
           it != timeline[ch].end() && it->first < (p + 1) * rows_per_pattern; ++it)
        pattern.cells[static_cast<size_t>((it->first - p * rows_per_pattern) * channels + ch)] = it->second.cell;
    }
    module.patterns.push_back(pattern);
    module.orders.push_back(static_cast<uint8_t>(p + 1));
  }
  // The last pattern ends at row 48.
  XmCell& stop = module.patterns.back().cells[static_cast<size_t>((final_rows - 1) * channels + ch_kick)];
  stop.effect = 0xD;
  stop.param = 0;
  module.instruments = make_instruments();
  return module;
}
