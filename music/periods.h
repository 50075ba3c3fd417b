// Pitch tables: the constant fine period table, note-to-period and
// period-to-frequency conversion, and the PeriodTable the MOD side reads.
#pragma once
#include <cstdint>

// One entry per 1/8 semitone for indices -8..119, stored from index -8 up:
// entry i lives at fine_period_table[i + 8].
extern const int32_t fine_period_table[128];

// Row r (0..15) holds the periods, in half Amiga periods, for finetune
// (r - 8) x 8; entries 0..107 are notes, 108..119 stay 0.
extern int32_t period_table[16][120];

// Period in 1/8 Amiga period units of note (0 or more) at finetune
// (-128..127, 1/128 semitone). Out-of-range notes and finetunes are clamped.
int32_t amiga_period(int32_t note, int32_t finetune);
// Playback frequency in Hz of a period in amiga_period units; 0 for a period
// of 0 or less.
double amiga_frequency(int32_t period);
// Fills period_table; calling it again rebuilds the same values.
void build_period_table();
