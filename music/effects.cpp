// Channel effects: pitch slides, vibrato, arpeggio, volume slides, tremolo,
// note cut, sample offset, panning and the MOD note delay, at row start, at
// note time and on every tick, in their XM and MOD forms; one function per
// effect, one switch per phase with Exy's in its own case (the table in
// music/effects.h).
#include "music/effects.h"

#include "music/periods.h"

// First half period of a sine scaled to 255 (255 x sin(k x pi / 32), k = 0..31).
static const int32_t sine_table[32] = {
    0,   24,  49,  74,  97,  120, 141, 161, 180, 197, 212, 224, 235, 244, 250, 253,
    255, 253, 250, 244, 235, 224, 212, 197, 180, 161, 141, 120, 97,  74,  49,  24,
};

int32_t wave_value(int32_t phase) {
  int32_t k = phase & 63;
  return k < 32 ? sine_table[k] : -sine_table[k & 31];
}

int32_t slide_amount(int32_t xy) {
  int32_t x = xy >> 4, y = xy & 15;
  if (x == 0 && y != 0) return -y;
  if (x != 0 && y == 0) return x;
  return 0;
}

bool cell_has_note(const RowCell& cell, int32_t is_xm) {
  if (is_xm) return cell.note >= 1 && cell.note <= 97;
  return cell.note >= 0;
}

static int32_t min_period(int32_t is_xm) { return is_xm ? amiga_period(95, 0) : period_table[15][71]; }
static int32_t max_period(int32_t is_xm) { return is_xm ? amiga_period(0, 0) : period_table[0][0]; }

// One effect unit in the format's periods: 8 in XM, 2 in MOD.
static int32_t period_units(int32_t amount, int32_t is_xm) { return is_xm ? 8 * amount : 2 * amount; }

// 1xx, 2xx: a speed other than 0 is remembered, in XM periods already.
static void porta_memory(int32_t* speed, int32_t xx, int32_t is_xm) {
  if (xx != 0) *speed = is_xm ? xx * 8 : xx;
}

// A remembered portamento speed in periods.
static int32_t porta_step(int32_t speed, int32_t is_xm) { return is_xm ? speed : 2 * speed; }

// 1xx, E1x: the period slides up (falls) by `amount` periods, never past the
// highest note's; the clamp holds on ticks that do not slide too.
static int32_t slide_up(ChannelState& ch, int32_t amount, int32_t is_xm) {
  ch.period -= amount;
  if (ch.period < min_period(is_xm)) ch.period = min_period(is_xm);
  return ch.period;
}

// 2xx, E2x: the period slides down (rises), never past the lowest note's.
static int32_t slide_down(ChannelState& ch, int32_t amount, int32_t is_xm) {
  ch.period += amount;
  if (ch.period > max_period(is_xm)) ch.period = max_period(is_xm);
  return ch.period;
}

// 3xx, 5xy: on the ticks after the first the period moves toward the target
// by the remembered speed and stops on it.
static int32_t tone_portamento(ChannelState& ch, int32_t is_xm) {
  if (player.tick == 0) return ch.period;
  int32_t d = porta_step(ch.porta_speed, is_xm);
  if (ch.period < ch.porta_target) {
    ch.period += d;
    if (ch.period >= ch.porta_target) ch.period = ch.porta_target;
  } else if (ch.period > ch.porta_target) {
    ch.period -= d;
    if (ch.period <= ch.porta_target) ch.period = ch.porta_target;
  }
  return ch.period;
}

// 4xy, 7xy: depth y and speed x unless 0; a note starts the wave again.
static void wave_memory(int32_t* depth, int32_t* speed, int32_t* phase, int32_t xx, bool note) {
  if ((xx & 15) != 0) *depth = xx & 15;
  if ((xx >> 4) != 0) *speed = xx >> 4;
  if (note) *phase = 0;
}

// 4xy, 6xy: the tick's period off the base by the wave; the base stays.
static int32_t vibrato(ChannelState& ch, int32_t is_xm) {
  int32_t w = wave_value(ch.vibrato_pos);
  int32_t p = is_xm ? ch.period + 8 * (w * ch.vibrato_depth / 128) : ch.period + 2 * (w * ch.vibrato_depth / 256);
  ch.vibrato_pos += ch.vibrato_speed;
  return p;
}

// 7xy: the tick's volume offset.
static int32_t tremolo(ChannelState& ch) {
  int32_t t = wave_value(ch.tremolo_pos) * ch.tremolo_depth / 64;
  ch.tremolo_pos += ch.tremolo_speed;
  return t;
}

// 0xy: steps 0, 1, 2 of the row play the note with offsets 0, x, y.
static int32_t arpeggio(ChannelState& ch, int32_t is_xm) {
  int32_t offset = ch.arpeggio_step == 1 ? ch.arpeggio_x : ch.arpeggio_step == 2 ? ch.arpeggio_y : 0;
  int32_t p;
  // Kept on purpose: the offset moves the finetune, not the note, so 047
  // plays a half and seven eighths of a semitone above the note in XM.
  // (tests/music/effect_test.cpp: ArpeggioMovesTheFinetuneInXm)
  if (is_xm) {
    int32_t f = ch.finetune + 16 * offset;
    f = f < -128 ? -128 : f > 127 ? 127 : f;
    p = amiga_period(ch.note, f);
  } else {
    int32_t r = ch.finetune + offset;
    r = r < 0 ? 0 : r > 15 ? 15 : r;
    // The last step of the row stays in `period` after the row.
    p = ch.note >= 0 && ch.note < 120 ? period_table[r][ch.note] : ch.period;
    ch.period = p;
  }
  ch.arpeggio_step += 1;
  if (ch.arpeggio_step == 3) ch.arpeggio_step = 0;
  return p;
}

// 8xx, E8x (XM only): the channel's pan.
static void set_pan(int32_t channel, float pan) { player.channel_pan[channel] = pan; }

// E5x (MOD only): the finetune of the channel's Sample.
static void set_sample_finetune(const ChannelState& ch, int32_t y) {
  // Deviation: the finetune changes in the player's table, not in the
  // Song: every later note of the Sample, in any channel, takes it until
  // the next Song start, and a Song plays the same each time it starts.
  // (tests/music/replay_mod_test.cpp: SetFinetuneChangesTheSample, PlayingTwiceGivesTheSameBytes)
  player.sample_finetunes[ch.instrument] = y >= 8 ? y - 16 : y;
}

void effect_row_start(int32_t channel, const RowCell& cell, int32_t is_xm) {
  ChannelState& ch = player.channels[channel];
  int32_t xx = cell.effect_param, x = xx >> 4, y = xx & 15;
  switch (cell.effect) {
    case fx_arpeggio:  // 0xy arpeggio
      ch.arpeggio_step = 0;
      ch.arpeggio_x = x;
      ch.arpeggio_y = y;
      break;
    case fx_porta_up:  // 1xx portamento up
      porta_memory(&ch.porta_up_speed, xx, is_xm);
      break;
    case fx_porta_down:  // 2xx portamento down
      porta_memory(&ch.porta_down_speed, xx, is_xm);
      break;
    case fx_vibrato:  // 4xy vibrato
      wave_memory(&ch.vibrato_depth, &ch.vibrato_speed, &ch.vibrato_pos, xx, cell_has_note(cell, is_xm));
      break;
    case fx_vibrato_volume_slide:  // 6xy vibrato and volume slide
      ch.volume_slide = slide_amount(xx);
      break;
    case fx_tremolo:  // 7xy tremolo
      wave_memory(&ch.tremolo_depth, &ch.tremolo_speed, &ch.tremolo_pos, xx, cell_has_note(cell, is_xm));
      break;
    case fx_panning:  // 8xx set panning (XM)
      if (is_xm) set_pan(channel, static_cast<float>(xx) * 0.003921569f);
      break;
    case fx_extended:
      switch (extended | x) {
        case ex_fine_porta_up:  // E1x fine portamento up: MOD remembers x for a later 100
          if (!is_xm) ch.porta_up_speed = y;
          break;
        case ex_fine_porta_down:  // E2x fine portamento down: MOD remembers x for a later 200
          if (!is_xm) ch.porta_down_speed = y;
          break;
        case ex_panning:  // E8x set panning (XM)
          if (is_xm) set_pan(channel, static_cast<float>(y) * 0.0625f);
          break;
        case ex_fine_volume_up:  // EAx fine volume slide up
          ch.fine_volume_slide = y;
          break;
        case ex_fine_volume_down:  // EBx fine volume slide down
          ch.fine_volume_slide = -y;
          break;
        case ex_note_cut:  // ECx note cut
          ch.cut_tick = y;
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void effect_note_time(ChannelState* ch, const RowCell& cell) {
  switch (cell.effect) {
    case fx_sample_offset:  // 9xx sample offset, with or without a note; 900 is 0
      ch->position = static_cast<float>(cell.effect_param * 256);
      break;
    default:
      break;
  }
}

TickPitch effect_tick(int32_t channel, const RowCell& cell, const Song* song) {
  ChannelState& ch = player.channels[channel];
  const int32_t is_xm = song->is_xm;
  const bool first = player.tick == 0;
  int32_t xx = cell.effect_param, y = xx & 15;
  TickPitch out{ch.period, 0};
  switch (cell.effect) {
    case fx_arpeggio:  // 0xy arpeggio
      if (xx != 0) out.period = arpeggio(ch, is_xm);
      break;
    case fx_porta_up:  // 1xx portamento up
      out.period = slide_up(ch, first ? 0 : porta_step(ch.porta_up_speed, is_xm), is_xm);
      break;
    case fx_porta_down:  // 2xx portamento down
      out.period = slide_down(ch, first ? 0 : porta_step(ch.porta_down_speed, is_xm), is_xm);
      break;
    case fx_tone_porta:               // 3xx tone portamento
    case fx_tone_porta_volume_slide:  // 5xy tone portamento and volume slide
      out.period = tone_portamento(ch, is_xm);
      break;
    case fx_vibrato:               // 4xy vibrato
    case fx_vibrato_volume_slide:  // 6xy vibrato and volume slide
      out.period = vibrato(ch, is_xm);
      break;
    case fx_tremolo:  // 7xy tremolo
      out.tremolo = tremolo(ch);
      break;
    case fx_volume_slide:  // Axy volume slide
      ch.volume_slide = slide_amount(xx);
      break;
    case fx_set_volume:  // Cxx set volume
      ch.volume = xx;
      break;
    case fx_extended:
      switch (extended | (xx >> 4)) {
        case ex_fine_porta_up:  // E1x fine portamento up
          out.period = slide_up(ch, first ? period_units(y, is_xm) : 0, is_xm);
          break;
        case ex_fine_porta_down:  // E2x fine portamento down
          out.period = slide_down(ch, first ? period_units(y, is_xm) : 0, is_xm);
          break;
        case ex_finetune:  // E5x set finetune (MOD)
          if (!is_xm) set_sample_finetune(ch, y);
          break;
        case ex_panning:  // E8x set panning (XM)
          if (is_xm) set_pan(channel, static_cast<float>(y) * 0.0625f);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return out;
}

void slide_volume(ChannelState* ch) {
  ch->volume += player.tick == 0 ? ch->fine_volume_slide : ch->volume_slide;
  ch->volume = ch->volume < 0 ? 0 : ch->volume > 63 ? 63 : ch->volume;
}

void note_cut_check(ChannelState* ch) {
  if (ch->cut_tick != -1 && player.tick == ch->cut_tick) {
    ch->volume = 0;
    ch->cut_tick = -1;
  }
}

void note_delay_step(ChannelState* ch, const RowCell& cell) {
  if (!is_effect(cell, ex_note_delay)) return;  // EDx note delay (MOD)
  if (player.tick == 0) {
    ch->delayed_volume = ch->volume;
    ch->delayed_position = ch->position;
    ch->delayed_period = ch->period;
    ch->volume = 0;
    ch->delay_tick = cell.effect_param & 15;
  } else if (player.tick == ch->delay_tick) {
    ch->volume = ch->delayed_volume;
    ch->position = ch->delayed_position;
    ch->period = ch->delayed_period;
    ch->delay_tick = -1;
  }
}
