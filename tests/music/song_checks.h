// What every loaded Song promises the replay, checked field by field, and a
// read of every sample frame so a sanitizer sees any short allocation; one pass
// as the replay plays it, sound and all, against the timing walk.
#pragma once
#include <gtest/gtest.h>

#include <set>

#include "music/player.h"
#include "music/position.h"
#include "music/replay.h"
#include "music/song.h"

// Tests a Song's counts, pointers and loop bounds, then reads through those pointers.
// expect_song_safe goes from the patterns to the order entries to the samples, taking the
// instrument branch or the MOD branch by is_xm, and hands the samples it reaches to
// expect_sample_safe. Range checks use EXPECT so that one run can report several failures, while
// the column and order pointers use ASSERT, which leaves the function before a null is followed.
inline void expect_sample_safe(const Sample& s, bool is_mod, const char* where, int32_t number) {
  SCOPED_TRACE(testing::Message() << where << " " << number);
  EXPECT_GE(s.length, 0);
  EXPECT_LE(s.length, max_sample_frames);
  EXPECT_EQ(s.data != nullptr, s.length > 0);
  EXPECT_GE(s.loop_start, 0);
  EXPECT_GE(s.loop_length, 0);
  // Added in 64 bits, as two large int32 values could overflow. A loop may end exactly at the
  // length: start 6 plus length 4 fits a sample of 10 frames.
  EXPECT_LE(static_cast<int64_t>(s.loop_start) + s.loop_length, s.length);
  if (!is_mod) {
    EXPECT_GE(s.loop_type, 0);
    EXPECT_LE(s.loop_type, 2);
    // Wrapping a position takes it modulo the loop length, so a looping sample needs at least one
    // frame in its loop.
    if (s.loop_type != 0) {
      EXPECT_GT(s.loop_length, 0);
    }
  }
  if (s.data != nullptr) {
    // Reading every frame lets the sanitizer build catch a short allocation.
    volatile int64_t sum = 0;
    for (int32_t i = 0; i < s.length; i++) sum = sum + s.data[i];
  }
}

inline void expect_song_safe(const Song& song) {
  EXPECT_GE(song.channel_count, 1);
  EXPECT_LE(song.channel_count, 32);
  EXPECT_GE(song.pattern_count, 0);
  EXPECT_LE(song.pattern_count, 256);
  EXPECT_GE(song.song_length, 0);
  EXPECT_LE(song.song_length, song.is_xm ? 256 : 128);
  EXPECT_EQ(song.patterns != nullptr, song.pattern_count > 0);
  // A failed EXPECT does not stop the function, so the loop tests the pointer again.
  for (int32_t p = 0; p < song.pattern_count && song.patterns != nullptr; p++) {
    const Pattern& pattern = song.patterns[p];
    EXPECT_GE(pattern.row_count, 1) << "pattern " << p;
    EXPECT_LE(pattern.row_count, 65535) << "pattern " << p;
    for (int32_t ch = 0; ch < 32; ch++) {
      // Holds both ways: a column within channel_count must exist, and one past it must be null.
      ASSERT_EQ(pattern.channel_cells[ch] != nullptr, ch < song.channel_count) << "pattern " << p << " ch " << ch;
      if (pattern.channel_cells[ch] == nullptr) continue;
      // Reading the last cell lets the sanitizer build catch a short column.
      volatile int16_t last = pattern.channel_cells[ch][pattern.row_count - 1].note;
      (void)last;
    }
  }
  // Every order entry plays a pattern with a column for each channel.
  for (int32_t at = 0; at < 256; at++) {
    // Entries past song_length must be playable too, so the loop covers the whole table.
    const Pattern* pattern = song.order_patterns[at];
    ASSERT_NE(pattern, nullptr) << "order " << at;
    EXPECT_GE(pattern->row_count, 1) << "order " << at;
    for (int32_t ch = 0; ch < song.channel_count; ch++) {
      ASSERT_NE(pattern->channel_cells[ch], nullptr) << "order " << at << " ch " << ch;
    }
  }
  if (song.is_xm) {
    EXPECT_GE(song.instrument_count, 0);
    EXPECT_LE(song.instrument_count, 128);
    for (int32_t i = song.instrument_count + 1; i < cell_numbers; i++) {
      EXPECT_EQ(song.instruments[i].sample_count, 0) << "instrument " << i;
    }
    for (int32_t i = 1; i <= song.instrument_count; i++) {
      const Instrument& ins = song.instruments[i];
      for (const Envelope* e : {&ins.volume_envelope, &ins.panning_envelope}) {
        for (int32_t point : {e->sustain_point, e->loop_start, e->loop_end}) {
          EXPECT_TRUE(point >= 0 && point <= 11) << "instrument " << i << " point " << point;
        }
      }
      EXPECT_EQ(ins.samples != nullptr, ins.sample_count > 0) << "instrument " << i;
      for (int32_t s = 0; s < ins.sample_count && ins.samples != nullptr; s++) {
        // Packs both numbers into one label: sample 2 of instrument 3 shows as 3002.
        expect_sample_safe(ins.samples[s], false, "instrument sample", i * 1000 + s);
      }
    }
  } else {
    for (int32_t s = 1; s <= 31; s++) expect_sample_safe(song.mod_samples[s], true, "MOD sample", s);
    for (int32_t s = 32; s < cell_numbers; s++) EXPECT_EQ(song.mod_samples[s].data, nullptr) << "MOD sample " << s;
  }
}

// Where a pass of the current Song ends, and how many frames it took.
struct PassEnd {
  int64_t frames;
  int32_t order_pos, row, tick, speed, frames_per_tick, song_ended;
  bool operator==(const PassEnd&) const = default;
};

inline void PrintTo(const PassEnd& e, std::ostream* os) {
  *os << e.frames << " frames, ending at order " << e.order_pos << " row " << e.row << " tick " << e.tick
      << " (speed " << e.speed << ", " << e.frames_per_tick << " frames a tick, ended " << e.song_ended << ")";
}

inline PassEnd pass_end(int64_t frames) {
  return PassEnd{frames, player.order_pos, player.row, player.tick, player.speed, player.frames_per_tick,
                 player.song_ended};
}

// One pass of the current Song from its start (after prepare_music) as the
// replay renders it, every tick with its notes, effects and voices, stopping
// where the pass ends (the tick that ends the song, or before the first row that
// would sound a second time): what the timing walk of song_pass_frames must
// agree with.
inline PassEnd replayed_pass(int64_t max_frames) {
  std::set<uint64_t> sounded;
  int64_t frames = 0;
  const Song* song = song_list.current;
  while (frames < max_frames) {
    player.row_started = 0;
    player.write_pos = 0;
    if (song->is_xm != 0) {
      xm_tick(song);
    } else {
      mod_tick(song);
    }
    if (player.row_started) {
      const RowKey& r = player.started_row;
      uint64_t key = (uint64_t(r.order_pos & 0xFFFF) << 48) | (uint64_t(r.row & 0xFFFF) << 32) |
                     (uint64_t(r.loop_row & 0xFFFF) << 16) | uint64_t(r.loop_count & 0xFFFF);
      if (!sounded.insert(key).second) break;
    }
    frames += player.write_pos;
    if (player.song_ended == 1) break;
  }
  return pass_end(frames < max_frames ? frames : max_frames);
}

// The timing walk's pass from the start of the current Song.
inline PassEnd walked_pass(int64_t max_frames) {
  int64_t frames = song_pass_frames(max_frames);
  return pass_end(frames);
}
