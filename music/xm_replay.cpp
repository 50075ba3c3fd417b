// XM replay: one tick of the playing XM Song: the row's start and the advance
// (music/position.cpp), note handling, volume column, fadeout, effects
// (music/effects.cpp), envelopes and the voices' gain and pan.
#include "music/effects.h"
#include "music/envelope.h"
#include "music/periods.h"
#include "music/position.h"
#include "music/replay.h"
#include "music/voice.h"

// The Sample at `index` (a sample map entry, 0..255) of the Instrument, or null
// when the Instrument has fewer Samples: a map entry may name a Sample the
// Instrument lacks, and a channel's index may be left from an earlier
// Instrument.
static const Sample* instrument_sample(const Instrument* instrument, int32_t index) {
  return index < instrument->sample_count ? &instrument->samples[index] : nullptr;
}

static void xm_note(const Song* song, int32_t k) {
  ChannelState& ch = player.channels[k];
  const RowCell& cell = player.row_cells[k];
  const int32_t effect = effect_number(cell), xx = cell.effect_param;
  const bool porta = effect == fx_tone_porta || effect == fx_tone_porta_volume_slide;
  // Decided: a note above 97 counts as no note. (tests/music/replay_xm_test.cpp: NoteHandling)
  if (!cell_has_note(cell, 1)) {
    if (effect == fx_tone_porta && xx != 0) ch.porta_speed = xx * 8;
    if (effect == fx_tone_porta_volume_slide) ch.volume_slide = slide_amount(xx);
    // Kept on purpose: Cxx on a row without a note acts only in the per-tick
    // effect part, which a silent channel skips; such a channel keeps its
    // volume for a later note that names no instrument.
    // (tests/music/replay_values_test.cpp: CxxOnASilentChannel)
    return;
  }
  const int32_t note = cell.note;
  ch.fade_volume = 65536;
  ch.volume_envelope_tick = 0;
  ch.panning_envelope_tick = 0;
  ch.volume_slide = 0;
  if (cell.instrument != 0) ch.instrument = cell.instrument;
  if (!porta && player.pattern_delay == 0) ch.position = 0.0f;
  const Instrument* instrument = &song->instruments[ch.instrument];
  const bool has_samples = instrument->sample_count >= 1;
  if (cell.instrument != 0 && effect != fx_tone_porta_volume_slide && effect != fx_vibrato_volume_slide &&
      player.pattern_delay == 0 && has_samples) {
    // Decided: a map entry naming no Sample leaves the volume and silences the
    // channel. (tests/music/replay_xm_test.cpp: NoteHandling)
    const Sample* s = instrument_sample(instrument, instrument->sample_map[note - 1]);
    if (s) ch.volume = s->volume;
  }
  if (effect == fx_set_volume) ch.volume = xx;
  if (ch.instrument > 0) {
    if (has_samples) {
      int32_t index = instrument->sample_map[note - 1];
      const Sample* s = instrument_sample(instrument, index);
      ch.sample = index;
      if (s) {
        ch.finetune = s->finetune;
        ch.note = note + s->relative_note;
        if (porta) {
          ch.porta_target = amiga_period(ch.note, ch.finetune);
        } else {
          ch.period = amiga_period(ch.note, ch.finetune);
          ch.fadeout = instrument->fadeout;
        }
      }
    }
    if (effect == fx_tone_porta && xx != 0) ch.porta_speed = xx * 8;
    if (effect == fx_tone_porta_volume_slide) ch.volume_slide = slide_amount(xx);
  }
  if (note == 97) {
    // Key-off cuts at once; there is no release phase.
    ch.period = 0;
    ch.instrument = 0;
    ch.volume = 0;
  }
}

// Precision. Where the arithmetic could be read in single or double precision,
// every value is computed in double precision and rounded to single precision
// once, where it is stored, as positions, steps and gains are throughout:
// - the gain: fade volume x volume x master volume x 2^-22 x envelope value is
//   one double product, rounded once to the voice's single-precision gain (not
//   once before and once after the master volume or the envelope);
// - amiga_frequency: the single-precision constant 28634112.0 divided by the
//   period in double precision (music/periods.cpp);
// - the envelope interpolation: the fraction u and the weighted sum of the two
//   points in double precision (music/envelope.cpp);
// - the pan value: sample panning x the single-precision 1/255 x channel_pan as
//   a double product, then pan_curve in double precision, rounded once to the
//   share.
// The golden digests (tests/golden/digests.txt) hold these readings fixed.
static void xm_voice(int32_t k, const Instrument* instrument, const Sample* sample, TickPitch pitch) {
  ChannelState& ch = player.channels[k];
  int32_t v = ch.volume + pitch.tremolo;
  v = v < 0 ? 0 : v > 63 ? 63 : v;
  double gain = static_cast<double>(ch.fade_volume) * v * player.master_volume * 2.384185791015625e-7;
  if (EnvelopeEvaluator volume_env = select_volume_envelope(instrument->volume_envelope.type)) {
    gain *= volume_env(ch.instrument, ch.volume_envelope_tick);
  }
  double pan;
  if (EnvelopeEvaluator panning_env = select_panning_envelope(instrument->panning_envelope.type)) {
    pan = panning_env(ch.instrument, ch.panning_envelope_tick);
  } else {
    pan = static_cast<double>(sample->panning) * static_cast<double>(0.003921569f) * player.channel_pan[k];
  }
  // Deviation: gain and pan are held to 0..1. Values outside come only from
  // envelope points outside 0..64 in a damaged file: above 1 a value would leave
  // the 16-bit range, and a negative envelope value would play the voice
  // phase-inverted; it plays silent instead.
  // (tests/music/replay_xm_test.cpp: OutOfRangeEnvelopeStaysInRange;
  // tests/music/replay_values_test.cpp: XmGainPath/NegativeEnvelope, XmPanPath/PanClamp)
  gain = gain < 0.0 ? 0.0 : gain > 1.0 ? 1.0 : gain;
  pan = pan < 0.0 ? 0.0 : pan > 1.0 ? 1.0 : pan;
  VoiceTick voice;
  voice.step = static_cast<float>(amiga_frequency(pitch.period) / player.ticks_per_second / player.frames_per_tick);
  voice.gain = static_cast<float>(gain);
  voice.share = pan_curve(pan);
  voice.is_xm = 1;
  player.voice_traces[k] = VoiceTrace{pitch.period, voice.step, voice.gain, voice.share, ch.position};
  render_voice(k, &ch, sample, voice);
}

void xm_tick(const Song* song) {
  begin_tick(song);
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    ChannelState& ch = player.channels[k];
    const RowCell& cell = player.row_cells[k];
    ch.volume_envelope_tick += 1;
    ch.panning_envelope_tick += 1;
    if (player.tick == 0) {
      ch.fade_volume -= ch.fadeout;
      if (ch.fade_volume < 0) ch.fade_volume = 0;
      xm_note(song, k);
      effect_note_time(&ch, cell);
    }
    note_cut_check(&ch);
    if (cell.volume_column >= 0x10 && cell.volume_column <= 0x50) ch.volume = cell.volume_column - 16;
    const Instrument* instrument = &song->instruments[ch.instrument];
    const Sample* sample = instrument_sample(instrument, ch.sample);
    if (ch.period == 0 || !sample || !sample->data) {
      silent_tick(k);
      continue;
    }
    TickPitch pitch = effect_tick(k, cell, song);
    slide_volume(&ch);
    // Decided: a period at or below 0 after vibrato or arpeggio is silent for the
    // tick and keeps the position. (tests/music/replay_values_test.cpp: PeriodAtOrBelowZeroIsSilent)
    if (pitch.period <= 0 || ch.period == 0) {
      silent_tick(k);
      continue;
    }
    xm_voice(k, instrument, sample, pitch);
  }
  advance_position(song);
  player.write_pos += player.frames_per_tick;
}
