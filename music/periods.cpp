// Pitch tables: the fine period table, amiga_period / amiga_frequency and the
// PeriodTable built once at start-up.
#include "music/periods.h"

// 14494.4 x 2^(-i/96) rounded down, for i = -8..119 (1/8 semitone per entry).
const int32_t fine_period_table[128] = {
    15356, 15245, 15136, 15027, 14919, 14811, 14705, 14599,
    14494, 14390, 14286, 14183, 14081, 13980, 13879, 13780,
    13680, 13582, 13484, 13387, 13291, 13195, 13100, 13006,
    12913, 12820, 12727, 12636, 12545, 12455, 12365, 12276,
    12188, 12100, 12013, 11927, 11841, 11756, 11671, 11587,
    11504, 11421, 11339, 11257, 11176, 11096, 11016, 10937,
    10858, 10780, 10702, 10625, 10549, 10473, 10398, 10323,
    10249, 10175, 10102, 10029,  9957,  9885,  9814,  9743,
     9673,  9604,  9535,  9466,  9398,  9330,  9263,  9197,
     9130,  9065,  8999,  8935,  8870,  8807,  8743,  8680,
     8618,  8556,  8494,  8433,  8373,  8312,  8253,  8193,
     8134,  8076,  8018,  7960,  7903,  7846,  7789,  7733,
     7678,  7622,  7568,  7513,  7459,  7405,  7352,  7299,
     7247,  7195,  7143,  7091,  7040,  6990,  6939,  6890,
     6840,  6791,  6742,  6693,  6645,  6597,  6550,  6503,
     6456,  6410,  6363,  6318,  6272,  6227,  6182,  6138,
};

int32_t period_table[16][120];

int32_t amiga_period(int32_t note, int32_t finetune) {
  // Deviation: a negative note would index below the table; it plays as note 0.
  // (tests/music/periods_test.cpp: OutOfRangeInputsStayInTable)
  if (note < 0) note = 0;
  if (finetune < -128) finetune = -128;
  if (finetune > 127) finetune = 127;
  // Arithmetic shift floors toward minus infinity: -8 gives step -1.
  int32_t step = finetune >> 4;
  int32_t fraction = finetune - 16 * step;  // sixteenths, 0..15
  int32_t index = (note % 12) * 8 + step;
  int32_t octave = note / 12;
  int64_t a = 4 * static_cast<int64_t>(fine_period_table[index + 8]);
  int64_t b = 4 * static_cast<int64_t>(fine_period_table[index + 9]);
  // Deviation: octaves past 31 would shift out of range; their period is 0.
  // (tests/music/periods_test.cpp: OutOfRangeInputsStayInTable)
  if (octave > 31) return 0;
  a >>= octave;
  b >>= octave;
  // (1 - f) x A + f x B with f = fraction / 16, exact in integers, rounded down.
  return static_cast<int32_t>((a * (16 - fraction) + b * fraction) / 16);
}

// In double precision: see the precision note above xm_voice (music/xm_replay.cpp).
double amiga_frequency(int32_t period) {
  // Deviation: a period of 0 or less has no frequency; it gives 0 Hz (a still
  // voice) instead of a division by zero. (tests/music/periods_test.cpp: FrequencyReference)
  if (period <= 0) return 0.0;
  return static_cast<double>(28634112.0f) / period;
}

void build_period_table() {
  for (int32_t row = 0; row < 16; row++) {
    for (int32_t note = 0; note < 108; note++) {
      period_table[row][note] = amiga_period(note, (row - 8) * 8) / 4;
    }
  }
}
