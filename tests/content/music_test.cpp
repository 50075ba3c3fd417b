// The shipped module: it loads in our engine, keeps to the rules under which
// our replay and common trackers play it alike, plays one pass as long as a
// peer player measures it, and stays below full scale.
#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "music/player.h"
#include "music/position.h"
#include "music/song.h"

namespace {

const char* music_path = "data/music.zik";

struct MusicDataTest : testing::Test {
  Song* song = nullptr;
  void SetUp() override {
    reset_player();
    reset_song_list();
    int32_t index = load_song(music_path);
    ASSERT_GE(index, 0) << song_error();
    song = song_list.songs[index];
  }
  void TearDown() override { release_music(); }
};

TEST_F(MusicDataTest, KeepsToTheSharedRules) {
  ASSERT_EQ(song->is_xm, 1);
  EXPECT_GE(song->channel_count, 8);
  // Bit 0 of the header flags (byte 74) clear: Amiga frequencies, as our
  // replay plays every XM Song.
  FILE* file = std::fopen(music_path, "rb");
  ASSERT_NE(file, nullptr);
  uint8_t header[76] = {};
  EXPECT_EQ(std::fread(header, 1, sizeof header, file), sizeof header);
  std::fclose(file);
  EXPECT_EQ(header[74] & 1, 0) << "the Amiga frequency flag";
  // The header tempo gives a whole number of frames per tick, the same in
  // every player.
  EXPECT_EQ((output_rate * 5) % (2 * song->default_bpm), 0) << "BPM " << song->default_bpm;

  // Envelopes: type 0 is off; sustain or loop always come with bit 0; plain
  // volume envelopes end at 0 (ours falls to 0 after the last point, others
  // hold it); panning envelopes never loop (ours would not).
  for (int32_t i = 1; i <= song->instrument_count; ++i) {
    const Instrument& ins = song->instruments[i];
    if (ins.sample_count == 0) continue;
    for (const Envelope* e : {&ins.volume_envelope, &ins.panning_envelope})
      EXPECT_TRUE(e->type == 0 || (e->type & 1)) << "instrument " << i << " type " << e->type;
    EXPECT_EQ(ins.panning_envelope.type & 4, 0) << "instrument " << i;
    if (ins.volume_envelope.type == 1) {
      int32_t last = 0;
      for (int32_t k = 1; k < 12 && ins.volume_envelope.points[k].x > ins.volume_envelope.points[k - 1].x; ++k) last = k;
      EXPECT_EQ(ins.volume_envelope.points[last].y, 0) << "instrument " << i;
    }
  }

  int32_t first_order_pattern = song->order_table[0];
  const Pattern& opening = song->patterns[first_order_pattern];
  for (int32_t ch = 0; ch < song->channel_count; ++ch) {
    const PatternCell& c = opening.channel_cells[ch][0];
    EXPECT_TRUE(c.note <= 0 && c.effect == 0x8 && c.effect_param == 0xFF) << "first row, channel " << ch;
  }

  std::vector<int32_t> instrument(song->channel_count, 0);
  std::vector<bool> played(song->channel_count, false);
  for (int32_t o = 0; o < song->song_length; ++o) {
    const Pattern& p = song->patterns[song->order_table[o]];
    for (int32_t r = 0; r < p.row_count; ++r) {
      for (int32_t ch = 0; ch < song->channel_count; ++ch) {
        const PatternCell& c = p.channel_cells[ch][r];
        std::string where = "order " + std::to_string(o) + " row " + std::to_string(r) + " channel " + std::to_string(ch);
        int32_t x = c.effect_param >> 4;
        EXPECT_FALSE(c.effect == 0 && c.effect_param != 0) << where << ": arpeggio";
        EXPECT_FALSE(c.effect == 0xB) << where << ": position jump";
        EXPECT_FALSE(c.effect == 0xD && c.effect_param != 0) << where << ": break to a row other than 0";
        EXPECT_FALSE(c.effect == 0xE && (x == 6 || x == 0xE || x == 8)) << where << ": E" << x;
        EXPECT_FALSE(c.effect == 0xF) << where << ": speed or tempo change";
        EXPECT_FALSE(c.effect == 0x8 && !(o == 0 && r == 0)) << where << ": panning";
        EXPECT_TRUE(c.volume_column == 0 || (c.volume_column >= 0x10 && c.volume_column <= 0x50)) << where;
        if (c.instrument) instrument[ch] = c.instrument;
        if (c.note >= 1 && c.note <= 96) {
          if (!played[ch]) {
            EXPECT_NE(c.instrument, 0) << where << ": a channel's first note names its instrument";
          }
          played[ch] = true;
        }
        if (c.note == 97) {
          EXPECT_EQ(song->instruments[instrument[ch]].volume_envelope.type, 0) << where << ": key-off under an envelope";
        }
      }
    }
  }
}

// Collects whatever libopenmpt logs about the module.
void collect_log(const char* message, void* user) { static_cast<std::string*>(user)->append(message).append("\n"); }

TEST_F(MusicDataTest, PassLengthAgreesWithPeerPlayer) {
  prepare_music();
  double ours = song_pass_frames(int64_t(output_rate) * 600) / double(output_rate);

  FILE* file = std::fopen(music_path, "rb");
  ASSERT_NE(file, nullptr);
  std::vector<char> bytes;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  std::string log;
  int error = 0;
  openmpt_module* peer = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), collect_log, &log, nullptr,
                                                            nullptr, &error, nullptr, nullptr);
  ASSERT_NE(peer, nullptr) << "libopenmpt error " << error << "\n" << log;
  double theirs = openmpt_module_get_duration_seconds(peer);
  openmpt_module_destroy(peer);

  EXPECT_NEAR(ours, theirs, theirs * 0.01);
  // About as long as the show, which lasts about three minutes.
  EXPECT_GT(ours, 150.0);
  EXPECT_LT(ours, 240.0);
}

TEST_F(MusicDataTest, OnePassStaysBelowFullScale) {
  prepare_music();
  int64_t frames = song_pass_frames(int64_t(output_rate) * 600);
  // song_pass_frames played the song through; start it again for the render.
  reset_player();
  prepare_music();
  int64_t clipped = 0;
  double energy = 0;
  for (int64_t done = 0; done < frames; done += mix_block_frames) {
    const int16_t* block = render_block(mix_block_frames);
    for (int32_t i = 0; i < 2 * mix_block_frames; ++i) {
      clipped += (block[i] >= 32767 || block[i] <= -32767);
      energy += double(block[i]) * block[i];
    }
  }
  EXPECT_EQ(clipped, 0);
  double rms_db = 10 * std::log10(energy / (2.0 * frames) / (32768.0 * 32768.0));
  EXPECT_GT(rms_db, -30.0) << "far too quiet";
}

}  // namespace
