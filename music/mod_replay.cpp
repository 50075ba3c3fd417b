// MOD replay: one tick of the playing MOD Song, with PeriodTable periods, the
// MOD note handling and effect forms (music/effects.cpp), 64-row patterns
// (music/position.cpp), centred voices and a gain in whole 1/64 steps.
#include "music/effects.h"
#include "music/periods.h"
#include "music/position.h"
#include "music/replay.h"
#include "music/voice.h"

// The Sample a note of sample number `number` takes, or null for none.
// Deviation: a sample number above 31 (possible in a cell's 8 bits) names no
// Sample: the note sets nothing from it, and the channel stays silent (its
// slot in the Song is empty). (tests/music/replay_mod_test.cpp: NoteHandling)
static const Sample* note_sample(const Song* song, int32_t number) {
  return number >= 1 && number <= 31 ? &song->mod_samples[number] : nullptr;
}

// The PeriodTable period of a note for a finetune row (0..15: a loaded
// finetune or an E5x value, plus 8). The channel's note may be one an XM Song
// played before a switch; outside the table it gives period 0 (silence).
static int32_t table_period(int32_t finetune_row, int32_t note) {
  return note >= 0 && note < 120 ? period_table[finetune_row][note] : 0;
}

static void mod_note(const Song* song, int32_t k) {
  ChannelState& ch = player.channels[k];
  const RowCell& cell = player.row_cells[k];
  const int32_t effect = effect_number(cell), xx = cell.effect_param;
  const bool porta = effect == fx_tone_porta || effect == fx_tone_porta_volume_slide;
  const bool has_note = cell_has_note(cell, 0);
  if (!has_note && cell.instrument == 0) {
    if (effect == fx_tone_porta && xx != 0) ch.porta_speed = xx;
    if (effect == fx_tone_porta_volume_slide) ch.volume_slide = slide_amount(xx);
    // Kept on purpose: Cxx here acts only in the per-tick effect part, as in XM.
    // (tests/music/replay_values_test.cpp: CxxOnASilentChannel)
    return;
  }
  ch.volume_slide = 0;
  if (cell.instrument != 0) ch.instrument = cell.instrument;
  // An instrument number alone restarts the sample too.
  if (!porta && player.pattern_delay == 0) ch.position = 0.0f;
  // Decided: only the phase is reset; a 4xy on this row keeps its depth and speed.
  // (tests/music/replay_mod_test.cpp: NoteHandling)
  ch.vibrato_pos = 0;
  const Sample* sample = note_sample(song, ch.instrument);
  if (cell.instrument != 0 && effect != fx_tone_porta_volume_slide && effect != fx_vibrato_volume_slide &&
      player.pattern_delay == 0 && sample) {
    ch.volume = sample->volume;
  }
  if (effect == fx_set_volume) ch.volume = xx;
  if (ch.instrument > 0 && sample) {
    ch.finetune = player.sample_finetunes[ch.instrument] + 8;
    if (has_note) ch.note = cell.note;
    if (porta) {
      ch.porta_target = table_period(ch.finetune, ch.note);
      if (effect == fx_tone_porta && xx != 0) ch.porta_speed = xx;
      if (effect == fx_tone_porta_volume_slide) ch.volume_slide = slide_amount(xx);
    } else {
      ch.period = table_period(ch.finetune, ch.note);
    }
  }
}

void mod_tick(const Song* song) {
  begin_tick(song);
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    ChannelState& ch = player.channels[k];
    const RowCell& cell = player.row_cells[k];
    if (player.tick == 0) {
      mod_note(song, k);
      effect_note_time(&ch, cell);
    }
    note_cut_check(&ch);
    note_delay_step(&ch, cell);
    const Sample* sample = &song->mod_samples[ch.instrument];
    if (ch.period == 0 || !sample->data) {
      silent_tick(k);
      continue;
    }
    TickPitch pitch = effect_tick(k, cell, song);
    slide_volume(&ch);
    // Decided: a period at or below 0 after vibrato or arpeggio is silent for the
    // tick. (tests/music/replay_values_test.cpp: PeriodAtOrBelowZeroIsSilent)
    if (player.tick < ch.delay_tick || pitch.period <= 0) {
      silent_tick(k);
      continue;
    }
    int32_t v = ch.volume + pitch.tremolo;
    v = v < 0 ? 0 : v > 63 ? 63 : v;
    int32_t w = static_cast<int32_t>(static_cast<double>(v) * player.master_volume);
    w = w < 0 ? 0 : w > 63 ? 63 : w;
    VoiceTick voice;
    voice.step =
        static_cast<float>(14318181.0 / (2.0 * pitch.period) / player.ticks_per_second / player.frames_per_tick);
    voice.gain = static_cast<float>(w) / 64.0f;
    // MOD leaves channel_pan at 0.5: every voice is centred.
    voice.share = player.channel_pan[k];
    voice.is_xm = 0;
    player.voice_traces[k] = VoiceTrace{pitch.period, voice.step, voice.gain, voice.share, ch.position};
    render_voice(k, &ch, sample, voice);
  }
  advance_position(song);
  player.write_pos += player.frames_per_tick;
}
