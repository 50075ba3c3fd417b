// Channel effects: pitch slides, vibrato, arpeggio, volume slides, tremolo,
// note cut, panning and the MOD note delay, at row start and on every tick,
// in their XM and MOD forms.
#include "music/periods.h"
#include "music/player.h"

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

void effect_row_start(int32_t channel, const RowCell& cell, int32_t is_xm) {
  ChannelState& ch = player.channels[channel];
  int32_t xx = cell.effect_param, x = xx >> 4, y = xx & 15;
  bool note = cell_has_note(cell, is_xm);
  switch (cell.effect) {
    case 0x0:  // 0xy arpeggio
      ch.arpeggio_step = 0;
      ch.arpeggio_x = x;
      ch.arpeggio_y = y;
      break;
    case 0x1:  // 1xx portamento up
      if (xx != 0) ch.porta_up_speed = is_xm ? xx * 8 : xx;
      break;
    case 0x2:  // 2xx portamento down
      if (xx != 0) ch.porta_down_speed = is_xm ? xx * 8 : xx;
      break;
    case 0x4:  // 4xy vibrato
      if (y != 0) ch.vibrato_depth = y;
      if (x != 0) ch.vibrato_speed = x;
      if (note) ch.vibrato_pos = 0;
      break;
    case 0x6:  // 6xy vibrato and volume slide
      ch.volume_slide = slide_amount(xx);
      break;
    case 0x7:  // 7xy tremolo
      if (y != 0) ch.tremolo_depth = y;
      if (x != 0) ch.tremolo_speed = x;
      if (note) ch.tremolo_pos = 0;
      break;
    case 0x8:  // 8xx set panning (XM)
      if (is_xm) player.channel_pan[channel] = static_cast<float>(xx) * 0.003921569f;
      break;
    case 0xE:  // Exy extended: E1x/E2x speeds (MOD), E8x pan (XM), EAx/EBx fine slide, ECx cut
      if (x == 0x1 && !is_xm) ch.porta_up_speed = y;
      if (x == 0x2 && !is_xm) ch.porta_down_speed = y;
      if (x == 0x8 && is_xm) player.channel_pan[channel] = static_cast<float>(y) * 0.0625f;
      if (x == 0xA) ch.fine_volume_slide = y;
      if (x == 0xB) ch.fine_volume_slide = -y;
      if (x == 0xC) ch.cut_tick = y;
      break;
    default:
      break;
  }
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
  if (cell.effect != 0xE || (cell.effect_param >> 4) != 0xD) return;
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

static void tone_portamento(ChannelState& ch, int32_t is_xm) {
  if (player.tick == 0) return;
  int32_t d = is_xm ? ch.porta_speed : 2 * ch.porta_speed;
  if (ch.period < ch.porta_target) {
    ch.period += d;
    if (ch.period >= ch.porta_target) ch.period = ch.porta_target;
  } else if (ch.period > ch.porta_target) {
    ch.period -= d;
    if (ch.period <= ch.porta_target) ch.period = ch.porta_target;
  }
}

static int32_t vibrato(ChannelState& ch, int32_t is_xm) {
  int32_t w = wave_value(ch.vibrato_pos);
  int32_t p = is_xm ? ch.period + 8 * (w * ch.vibrato_depth / 128) : ch.period + 2 * (w * ch.vibrato_depth / 256);
  ch.vibrato_pos += ch.vibrato_speed;
  return p;
}

static int32_t arpeggio(ChannelState& ch, int32_t is_xm) {
  int32_t offset = ch.arpeggio_step == 1 ? ch.arpeggio_x : ch.arpeggio_step == 2 ? ch.arpeggio_y : 0;
  int32_t p;
  // Kept on purpose: the offset moves the finetune, not the note, so 047
  // plays a half and seven eighths of a semitone above the note in XM.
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

TickPitch effect_tick(int32_t channel, const RowCell& cell, const Song* song) {
  ChannelState& ch = player.channels[channel];
  const int32_t is_xm = song->is_xm;
  int32_t xx = cell.effect_param, x = xx >> 4, y = xx & 15;
  TickPitch out{ch.period, 0};
  switch (cell.effect) {
    case 0x0:  // 0xy arpeggio
      if (xx != 0) out.period = arpeggio(ch, is_xm);
      break;
    case 0x1:  // 1xx portamento up
      if (player.tick > 0) ch.period -= is_xm ? ch.porta_up_speed : 2 * ch.porta_up_speed;
      if (ch.period < min_period(is_xm)) ch.period = min_period(is_xm);
      out.period = ch.period;
      break;
    case 0x2:  // 2xx portamento down
      if (player.tick > 0) ch.period += is_xm ? ch.porta_down_speed : 2 * ch.porta_down_speed;
      if (ch.period > max_period(is_xm)) ch.period = max_period(is_xm);
      out.period = ch.period;
      break;
    case 0x3:  // 3xx tone portamento
    case 0x5:  // 5xy tone portamento and volume slide
      tone_portamento(ch, is_xm);
      out.period = ch.period;
      break;
    case 0x4:  // 4xy vibrato
    case 0x6:  // 6xy vibrato and volume slide
      out.period = vibrato(ch, is_xm);
      break;
    case 0x7:  // 7xy tremolo
      out.tremolo = wave_value(ch.tremolo_pos) * ch.tremolo_depth / 64;
      ch.tremolo_pos += ch.tremolo_speed;
      break;
    case 0xA:  // Axy volume slide
      ch.volume_slide = slide_amount(xx);
      break;
    case 0xC:  // Cxx set volume
      ch.volume = xx;
      break;
    case 0xE:  // Exy extended: E1x/E2x fine portamento, E5x finetune (MOD), E8x panning (XM)
      if (x == 0x1) {
        if (player.tick == 0) ch.period -= is_xm ? 8 * y : 2 * y;
        if (ch.period < min_period(is_xm)) ch.period = min_period(is_xm);
        out.period = ch.period;
      } else if (x == 0x2) {
        if (player.tick == 0) ch.period += is_xm ? 8 * y : 2 * y;
        if (ch.period > max_period(is_xm)) ch.period = max_period(is_xm);
        out.period = ch.period;
      } else if (x == 0x5 && !is_xm) {
        // Deviation: the finetune changes in the player's table, not in the
        // Song: every later note of the Sample, in any channel, takes it until
        // the next Song start, and a Song plays the same each time it starts.
        // (tests/music/replay_mod_test.cpp: SetFinetuneChangesTheSample, PlayingTwiceGivesTheSameBytes)
        player.sample_finetunes[ch.instrument] = y >= 8 ? y - 16 : y;
      } else if (x == 0x8 && is_xm) {
        player.channel_pan[channel] = static_cast<float>(y) * 0.0625f;
      }
      break;
    default:
      break;
  }
  return out;
}
