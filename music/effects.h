// The effect column: every effect's number, and the table below of where each
// one is carried out. The channel effects are in music/effects.cpp, the
// position commands in music/position.cpp, the note-time parts that belong to
// a note in the replays' note handling (music/xm_replay.cpp, music/mod_replay.cpp).
//
// An effect's number is the cell's effect byte, except for Exy, which becomes
// `extended | x` (ECx is ex_note_cut): every effect has one number and one
// tagged case per phase, the Exy ones in the phase's `case fx_extended`, which
// switches on extended | x (one jump on the effect byte, then one on x, as
// cheap per tick as the byte alone). Each replay tick runs the phases in this order:
//   row start   tick 0, per channel, after the per-row clears: position_row_start
//               (music/position.cpp), then effect_row_start
//   note time   tick 0, in the note handling (xm_note, mod_note), then effect_note_time
//   every tick  note_cut_check, note_delay_step (MOD), then, for a channel that can
//               sound, effect_tick and slide_volume
//   row end     the advance after the last tick of a row: advance_position (music/position.cpp)
// x and y are the parameter's high and low nibble, xx the whole byte.
//
// effect  number                      format  where                 what
// 0xy     fx_arpeggio                 both    effect_row_start      x and y remembered, step 0
//                                             effect_tick           arpeggio(): the finetune moved by 0, x, y
// 1xx     fx_porta_up                 both    effect_row_start      porta_memory(): speed (x 8 in XM) unless 0
//                                             effect_tick           slide_up() on ticks after the first
// 2xx     fx_porta_down               both    effect_row_start      porta_memory()
//                                             effect_tick           slide_down() on ticks after the first
// 3xx     fx_tone_porta               both    xm_note, mod_note     speed unless 0; a note sets the target
//                                             effect_tick           tone_portamento()
// 4xy     fx_vibrato                  both    effect_row_start      wave_memory(): depth, speed, phase on a note
//                                             effect_tick           vibrato()
// 5xy     fx_tone_porta_volume_slide  both    xm_note, mod_note     volume_slide = slide_amount(xy)
//                                             effect_tick           tone_portamento()
// 6xy     fx_vibrato_volume_slide     both    effect_row_start      volume_slide = slide_amount(xy)
//                                             effect_tick           vibrato()
// 7xy     fx_tremolo                  both    effect_row_start      wave_memory()
//                                             effect_tick           tremolo()
// 8xx     fx_panning                  XM      effect_row_start      set_pan(): xx / 255
// 9xx     fx_sample_offset            both    effect_note_time      position = xx x 256
// Axy     fx_volume_slide             both    effect_tick           volume_slide = slide_amount(xy), for slide_volume
// Bxx     fx_position_jump            both    position_row_start    position_jump()
// Cxx     fx_set_volume               both    xm_note, mod_note     volume = xx with a note (MOD: or a sample number)
//                                             effect_tick           volume = xx
// Dxx     fx_pattern_break            both    advance_position      pattern_break()
// Fxx     fx_speed                    both    position_row_start    speed_or_tempo()
// E1x     ex_fine_porta_up            both    effect_row_start      MOD: porta_up_speed = x
//                                             effect_tick           slide_up() by x on tick 0
// E2x     ex_fine_porta_down          both    effect_row_start      MOD: porta_down_speed = x
//                                             effect_tick           slide_down() by x on tick 0
// E5x     ex_finetune                 MOD     effect_tick           set_sample_finetune()
// E6x     ex_pattern_loop             both    position_row_start    pattern_loop()
// E8x     ex_panning                  XM      effect_row_start      set_pan(): x / 16
//                                             effect_tick           set_pan(): x / 16
// EAx     ex_fine_volume_up           both    effect_row_start      fine_volume_slide = x, for slide_volume on tick 0
// EBx     ex_fine_volume_down         both    effect_row_start      fine_volume_slide = -x
// ECx     ex_note_cut                 both    effect_row_start      cut_tick = x, for note_cut_check
// EDx     ex_note_delay               MOD     note_delay_step       the note held back to tick x
// EEx     ex_pattern_delay            both    position_row_start    pattern_delay()
// Every other effect (E0x, E3x, E4x, E7x, E9x, EFx, and Gxx and up in XM) does nothing.
//
// A new effect: its number below, its line above, a case in the phase's
// switch calling its function, and its test in tests/music/effect_test.cpp
// (or replay_*_test.cpp when it moves the position). A new ChannelState field
// for it starts at its start value at every Song start by itself (reset_channels).
#pragma once
#include <cstdint>

#include "music/player.h"

// The number Exy is flattened to: extended | x. Above every effect byte, so
// no cell's own effect can be read as one of them.
constexpr int32_t extended = 0x100;

enum EffectNumber : int32_t {
  fx_arpeggio = 0x0,
  fx_porta_up = 0x1,
  fx_porta_down = 0x2,
  fx_tone_porta = 0x3,
  fx_vibrato = 0x4,
  fx_tone_porta_volume_slide = 0x5,
  fx_vibrato_volume_slide = 0x6,
  fx_tremolo = 0x7,
  fx_panning = 0x8,
  fx_sample_offset = 0x9,
  fx_volume_slide = 0xA,
  fx_position_jump = 0xB,
  fx_set_volume = 0xC,
  fx_pattern_break = 0xD,
  fx_extended = 0xE,  // the cell's byte for Exy; never an effect number itself
  fx_speed = 0xF,
  ex_fine_porta_up = extended | 0x1,
  ex_fine_porta_down = extended | 0x2,
  ex_finetune = extended | 0x5,
  ex_pattern_loop = extended | 0x6,
  ex_panning = extended | 0x8,
  ex_fine_volume_up = extended | 0xA,
  ex_fine_volume_down = extended | 0xB,
  ex_note_cut = extended | 0xC,
  ex_note_delay = extended | 0xD,
  ex_pattern_delay = extended | 0xE,
};

// The cell's effect number: its effect byte, or extended | x for Exy.
inline int32_t effect_number(const RowCell& cell) {
  return cell.effect == fx_extended ? extended | (cell.effect_param >> 4) : cell.effect;
}
// Whether the cell holds the effect `number`: with a number written in the
// call, no more than the comparison of the effect byte (and for Exy of x).
inline bool is_effect(const RowCell& cell, int32_t number) {
  if (number < extended) return cell.effect == number;
  return cell.effect == fx_extended && (extended | (cell.effect_param >> 4)) == number;
}

// What the every-tick part gives the voice.
struct TickPitch {
  int32_t period;   // the tick's period (base, vibrato or arpeggio variant)
  int32_t tremolo;  // the tick's volume offset
};

// Vibrato and tremolo waveform at a phase counter (only its low six bits count).
int32_t wave_value(int32_t phase);
// Volume slide of a parameter xy: -y, +x, or 0 when both or neither are set.
int32_t slide_amount(int32_t xy);
// Whether the cell starts a note (XM: 1..97; MOD: any note index).
bool cell_has_note(const RowCell& cell, int32_t is_xm);
// Row-start part of the channel's effect (tick 0, after the per-row clears and
// position_row_start).
void effect_row_start(int32_t channel, const RowCell& cell, int32_t is_xm);
// Note-time part of the channel's effect, right after the note handling of tick 0.
void effect_note_time(ChannelState* state, const RowCell& cell);
// Per-tick part of the effect for a channel that can sound.
TickPitch effect_tick(int32_t channel, const RowCell& cell, const Song* song);
// ECx: silences the channel on its tick.
void note_cut_check(ChannelState* state);
// The tick's volume slide (the fine one on tick 0), held to 0..63.
void slide_volume(ChannelState* state);
// MOD EDx: holds the row's note back until its tick.
void note_delay_step(ChannelState* state, const RowCell& cell);
