// XM replay: one tick of the playing XM Song (row setup with the song-position
// commands, note handling, volume column, fadeout, envelopes, voices, advance),
// plus the tick's start, the row reading and the position handling (of
// `player`, music/player.h) shared with the MOD replay.
#include "music/envelope.h"
#include "music/periods.h"
#include "music/player.h"

// The Song's order entries that are played: a song length of 0 plays its first
// entry, as a length of 1 does (the position wraps to 0 after it).
// (tests/music/replay_xm_test.cpp: PositionCommands/SongLengthZero)
static int32_t played_orders(const Song* song) { return song->song_length < 1 ? 1 : song->song_length; }

RowCell read_cell(const Song* song, int32_t at_order, int32_t at_row, int32_t channel) {
  const Pattern* pattern = song->order_patterns[at_order];
  // Decided: a row past the pattern's end reads as an empty cell, such as a
  // row past a shorter pattern after Dxx.
  // (tests/music/replay_xm_test.cpp: PositionCommands/DIntoAShorterPattern)
  if (at_row >= pattern->row_count) return RowCell{-1, 0, 0, 0, 0};
  const PatternCell& c = pattern->channel_cells[channel][at_row];
  return RowCell{c.note, c.instrument, c.volume_column, c.effect, c.effect_param};
}

int32_t pattern_rows(const Song* song, int32_t at_order) { return song->order_patterns[at_order]->row_count; }

void fill_row_cells(const Song* song) {
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    player.row_cells[k] = read_cell(song, player.order_pos, player.row, k);
  }
}

static void wrap_order(const Song* song) {
  if (player.order_pos >= played_orders(song)) {
    player.order_pos = 0;
    player.song_ended = 1;
  }
}

void begin_tick(const Song* song) {
  player.active_channel_count = song->channel_count;
  fill_row_cells(song);
  if (player.tick == 0) row_setup(song);
}

void silent_tick(int32_t channel) {
  player.voice_traces[channel] = VoiceTrace{};
  render_silence(channel);
}

void row_setup(const Song* song) {
  const int32_t is_xm = song->is_xm != 0;
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    ChannelState& ch = player.channels[k];
    ch.delay_tick = 0;
    ch.fine_volume_slide = 0;
    ch.volume_slide = 0;
    ch.cut_tick = -1;
    // Each check reads the channel's cell anew: a jump before it replaces the row.
    const RowCell* cell = &player.row_cells[k];
    if (cell->effect == 0xF) {  // Fxx speed (up to 32) or tempo
      int32_t xx = cell->effect_param;
      if (xx <= 32) {
        player.speed = xx;
      } else {
        // The product stays in double precision for the division, so tempo
        // 125 gives 881 frames here against 882 at song start.
        double rate = static_cast<double>(xx) * 2.0 * static_cast<double>(0.2f);
        player.ticks_per_second = static_cast<float>(rate);
        player.frames_per_tick = static_cast<int32_t>(static_cast<double>(output_rate) / rate);
      }
    }
    if (cell->effect == 0xB) {  // Bxx position jump
      player.order_pos = cell->effect_param;
      player.row = 0;
      player.loop_row = 0;
      player.tick = 0;
      // Decided: a jump at or past the end of the order table ends the song.
      // (tests/music/replay_xm_test.cpp: PositionCommands)
      if (player.order_pos >= played_orders(song)) {
        player.order_pos = 0;
        player.song_ended = 1;
      }
      fill_row_cells(song);
    }
    if (cell->effect == 0xE && (cell->effect_param >> 4) == 0x6) {  // E6x pattern loop
      int32_t x = cell->effect_param & 15;
      if (x == 0) {
        player.loop_row = player.row;
      } else {
        if (player.loop_count == 0) {
          player.loop_count = x;
        } else {
          player.loop_count -= 1;
        }
        if (player.loop_count > 0) player.row = player.loop_row;
      }
      fill_row_cells(song);
    }
    if (cell->effect == 0xE && (cell->effect_param >> 4) == 0xE) {  // EEx pattern delay
      if (player.pattern_delay == 0) player.pattern_delay = cell->effect_param & 15;
    }
    effect_row_start(k, *cell, is_xm);
  }
  player.row_started = 1;
  player.started_row = RowKey{player.order_pos, player.row, player.loop_row, player.loop_count};
}

void advance_position(const Song* song) {
  player.tick += 1;
  if (player.tick < player.speed) return;
  if (player.pattern_delay != 0) {
    // EEx lengthens the row by ticks, not rows.
    player.pattern_delay -= 1;
    return;
  }
  bool broke = false;
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    // The effect is read at the position a previous break has just set; the
    // parameter is the one of the row that ended.
    if (read_cell(song, player.order_pos, player.row, k).effect != 0xD) continue;  // Dxx pattern break
    // Kept on purpose: the parameter is a plain number, so D10 means row 16.
    player.row = player.row_cells[k].effect_param;
    player.order_pos += 1;
    wrap_order(song);
    player.tick = 0;
    broke = true;
  }
  if (!broke) {
    player.row += 1;
    player.tick = 0;
  }
  int32_t rows = song->is_xm ? pattern_rows(song, player.order_pos) : 64;
  if (player.row > rows - 1) {
    player.order_pos += 1;
    player.loop_row = 0;
    player.row = 0;
    wrap_order(song);
  }
}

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
  const int32_t effect = cell.effect, xx = cell.effect_param;
  const bool porta = effect == 0x3 || effect == 0x5;
  // Decided: a note above 97 counts as no note. (tests/music/replay_xm_test.cpp: NoteHandling)
  if (!cell_has_note(cell, 1)) {
    if (effect == 0x3 && xx != 0) ch.porta_speed = xx * 8;
    if (effect == 0x5) ch.volume_slide = slide_amount(xx);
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
  if (cell.instrument != 0 && effect != 0x5 && effect != 0x6 && player.pattern_delay == 0 && has_samples) {
    // Decided: a map entry naming no Sample leaves the volume and silences the channel.
    const Sample* s = instrument_sample(instrument, instrument->sample_map[note - 1]);
    if (s) ch.volume = s->volume;
  }
  if (effect == 0xC) ch.volume = xx;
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
    if (effect == 0x3 && xx != 0) ch.porta_speed = xx * 8;
    if (effect == 0x5) ch.volume_slide = slide_amount(xx);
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
      if (cell.effect == 0x9) ch.position = static_cast<float>(cell.effect_param * 256);  // 9xx sample offset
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
