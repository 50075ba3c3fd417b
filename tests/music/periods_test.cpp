// Pitch tables: the reference values of amiga_period, amiga_frequency and the
// PeriodTable, and the guards for inputs outside the tables.
#include <gtest/gtest.h>

#include <cmath>

#include "music/periods.h"
#include "music/song.h"

namespace {

// Notes count semitones from 0 and finetune counts 1/128 semitone, so a larger value of either
// gives a shorter period.
struct PeriodCase {
  int32_t note;
  int32_t finetune;
  int32_t period;
};

// Note 49 is octave 4, semitone 1: entry 8 is 13680, and 4 * 13680 >> 4 = 3420.
const PeriodCase period_cases[] = {
    {0, 0, 57976},    {12, 0, 28988},  {24, 0, 14494},  {37, 0, 6840},   {49, 0, 3420},
    {95, 0, 239},     {119, 0, 59},    {49, -128, 3623}, {49, -64, 3520}, {49, -8, 3432},
    {49, -1, 3421},   {49, 1, 3418},   {49, 8, 3407},   {49, 127, 3229},
};

TEST(Periods, AmigaPeriodReference) {
  for (const PeriodCase& c : period_cases) {
    EXPECT_EQ(amiga_period(c.note, c.finetune), c.period) << "note " << c.note << " finetune " << c.finetune;
  }
}

TEST(Periods, FineTableFollowsItsFormula) {
  // Eight entries make a semitone. The eight below 0 serve negative finetunes at semitone 0.
  for (int32_t i = -8; i < 120; i++) {
    EXPECT_EQ(fine_period_table[i + 8], static_cast<int32_t>(std::floor(14494.4 * std::pow(2.0, -i / 96.0))))
        << "index " << i;
  }
}

TEST(Periods, FinetuneZeroIsTheTableEntryShifted) {
  for (int32_t note = 0; note < 120; note++) {
    // Multiplying by 4 before the octave shift keeps two more bits than period_table holds.
    EXPECT_EQ(amiga_period(note, 0), (4 * fine_period_table[(note % 12) * 8 + 8]) >> (note / 12)) << note;
  }
}

TEST(Periods, FinetuneExtremesReadTheTableEnds) {
  // Finetune -128 at note 0 is exactly entry -8; 127 at semitone 11 lies between entries 95 and 96.
  EXPECT_EQ(amiga_period(0, -128), 4 * fine_period_table[0]);
  int32_t a = 4 * fine_period_table[95 + 8];
  int32_t b = 4 * fine_period_table[96 + 8];
  // 127 is 7 entries of 16 units plus 15, so entry 96 weighs 15/16.
  EXPECT_EQ(amiga_period(11, 127), (a * 1 + b * 15) / 16);
}

TEST(Periods, FrequencyReference) {
  EXPECT_NEAR(amiga_frequency(3420), 8372.5, 0.05);
  // Periods of 0 or below must give exactly 0, not an infinite or negative frequency.
  EXPECT_EQ(amiga_frequency(0), 0.0);
  EXPECT_EQ(amiga_frequency(-5), 0.0);
}

TEST(Periods, OutOfRangeInputsStayInTable) {
  EXPECT_EQ(amiga_period(-13, 0), amiga_period(0, 0));
  EXPECT_EQ(amiga_period(49, 500), amiga_period(49, 127));
  EXPECT_EQ(amiga_period(49, -500), amiga_period(49, -128));
  // Octave 40 exceeds the width of a 32-bit shift, so the result must be 0 without relying on one.
  EXPECT_EQ(amiga_period(12 * 40, 0), 0);
  EXPECT_EQ(amiga_period(12 * 31 + 11, 127), 0);
}

TEST(Periods, PeriodTableReference) {
  reset_song_list();
  const int32_t row8_start[12] = {14494, 13680, 12913, 12188, 11504, 10858, 10249, 9673, 9130, 8618, 8134, 7678};
  for (int32_t n = 0; n < 12; n++) EXPECT_EQ(period_table[8][n], row8_start[n]) << n;
  EXPECT_EQ(period_table[8][37], 1710);
  EXPECT_EQ(period_table[8][49], 855);
  // Row 8 is finetune 0; row 0 lies half a semitone lower, 14494.4 * 2^(4/96) = 14919.
  EXPECT_EQ(period_table[0][0], 14919);
  EXPECT_EQ(period_table[15][71], 233);
  EXPECT_EQ(period_table[0][49], 880);
  EXPECT_EQ(period_table[15][49], 833);
  for (int32_t r = 1; r < 16; r++) EXPECT_LT(period_table[r][49], period_table[r - 1][49]) << r;
  for (int32_t n = 0; n < 108; n++) {
    EXPECT_EQ(period_table[8][n], fine_period_table[(n % 12) * 8 + 8] >> (n / 12)) << n;
  }
  for (int32_t r = 0; r < 16; r++) {
    // The table's last octave is silent: its entries are 0 in each row.
    for (int32_t n = 108; n < 120; n++) EXPECT_EQ(period_table[r][n], 0);
  }
}

}  // namespace
