// Block renderer: ticks per block and carry-over, the clamped mix-down, the
// master fade, start tempos, Song switching, and the one-pass timing walk.
#include <gtest/gtest.h>

#include <functional>

#include "music/cpu_level.h"
#include "tests/music/song_builder.h"
#include "tests/music/song_checks.h"

namespace {

using testsong::set_cell;

struct MixerFixture : ::testing::Test {
  std::vector<Song*> songs;
  void TearDown() override {
    testsong::finish();
    for (Song* s : songs) testsong::destroy(s);
  }
  // Runs exactly one tick through render_block (with its fade and switching).
  void one_tick() {
    player.write_pos = 0;
    render_block(1);
  }
};

TEST_F(MixerFixture, DefaultTempo) {
  struct Case {
    int32_t bpm;
    float ticks_per_second;
    int32_t frames;
  };
  // 0 and 8 are held at 9 BPM, the slowest tick that fits the ChannelBuffers.
  const Case cases[] = {{125, 50.0f, 882}, {130, 52.0f, 848}, {128, 51.2f, 861}, {32, 12.8f, 3445},
                        {255, 102.0f, 432}, {9, 3.6000001f, 12249}, {8, 3.6000001f, 12249}, {0, 3.6000001f, 12249}};
  Song song{};
  for (Case c : cases) {
    song.default_bpm = c.bpm;
    song.default_speed = 3;
    apply_default_tempo(&song);
    EXPECT_EQ(player.ticks_per_second, c.ticks_per_second) << c.bpm;
    EXPECT_EQ(player.frames_per_tick, c.frames) << c.bpm;
    EXPECT_EQ(player.speed, 3);
  }
}

TEST_F(MixerFixture, TicksPerBlockAndCarryOver) {
  struct Case {
    int32_t bpm;
    std::vector<int32_t> leftovers;  // write_pos after each call
  };
  const Case cases[] = {{125, {0, 0, 0}}, {130, {712, 576, 440}}};
  for (const Case& c : cases) {
    Song* song = testsong::make_song(1, 2, 1, 64);
    song->default_bpm = c.bpm;
    songs.push_back(song);
    testsong::start({song});
    std::vector<int32_t> leftovers;
    for (size_t i = 0; i < c.leftovers.size(); ++i) {
      render_block(mix_block_frames);
      leftovers.push_back(player.write_pos);
    }
    EXPECT_EQ(leftovers, c.leftovers) << c.bpm;
  }
}

TEST_F(MixerFixture, CarriedFramesComeFirst) {
  Song* song = testsong::make_song(1, 1, 1, 64);
  songs.push_back(song);
  testsong::start({song});
  // With the buffers already full, render_block only mixes and carries.
  player.write_pos = mix_block_frames + 3;
  for (int32_t i = 0; i < 2 * player.write_pos; ++i) player.channel_buffers[0][i] = static_cast<int16_t>(i % 1000);
  render_block(mix_block_frames);
  EXPECT_EQ(player.write_pos, 3);
  EXPECT_EQ(player.mix_block[2 * mix_block_frames - 1], (2 * mix_block_frames - 1) % 1000);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(player.channel_buffers[0][i], (2 * mix_block_frames + i) % 1000);
}

TEST_F(MixerFixture, MixDownClampsAfterEveryChannel) {
  struct Case {
    std::vector<int16_t> values;  // one value per channel, in channel order
    int16_t mixed;
  };
  const Case cases[] = {
      {{-32768}, -32767}, {{32767, 32767}, 32767}, {{30000, 30000, -30000}, 2767}, {{-20000, -20000, 5000}, -27767},
      {{1, -1, 7}, 7},
  };
  for (int32_t level = cpu_level_generic; level <= machine_cpu_level(); ++level) {
    for (const Case& c : cases) {
      Song* song = testsong::make_song(1, static_cast<int32_t>(c.values.size()), 1, 64);
      songs.push_back(song);
      testsong::start({song});
      player.cpu_level = level;
      player.write_pos = mix_block_frames;
      for (size_t k = 0; k < c.values.size(); ++k) {
        for (int32_t i = 0; i < 2 * mix_block_frames; ++i) player.channel_buffers[k][i] = c.values[k];
      }
      render_block(mix_block_frames);
      EXPECT_EQ(player.mix_block[0], c.mixed) << cpu_level_name(level);
      EXPECT_EQ(player.mix_block[2 * mix_block_frames - 1], c.mixed) << cpu_level_name(level);
    }
  }
}

// Channels that sound, never sound, fall silent mid-block (ECx), play at
// volume 0 and come back: the blocks (with carry-over at 130 BPM) equal the
// ClipTable sum of what each channel renders tick by tick.
TEST_F(MixerFixture, BlocksEqualTheTickByTickSum) {
  Song* song = testsong::make_song(1, 5, 1, 16);
  songs.push_back(song);
  song->default_bpm = 130;
  song->default_speed = 3;
  Sample* sample = testsong::add_instrument(song, 1, 300);
  uint32_t noise = 12345;
  for (int32_t i = 0; i < 300; ++i) {
    noise = noise * 1103515245u + 12345u;
    sample->data[i] = static_cast<int16_t>(noise >> 16);
  }
  using testsong::set_cell;
  set_cell(song, 0, 0, 0, 49, 1);
  set_cell(song, 0, 0, 2, 61, 1);
  set_cell(song, 0, 2, 2, -1, 0, 0xE, 0xC1);
  set_cell(song, 0, 6, 2, 37, 1);
  set_cell(song, 0, 9, 2, -1, 0, 0xE, 0xC2);
  set_cell(song, 0, 3, 3, 55, 1, 0, 0, 0x10);
  set_cell(song, 0, 7, 3, -1, 0, 0, 0, 0x50);
  set_cell(song, 0, 1, 4, 50, 1);
  set_cell(song, 0, 5, 4, -1, 0, 0xE, 0xC0);
  const int32_t blocks = 10;  // within one pass of the 48 ticks
  // The blocks are the same at every CPU level.
  std::vector<int16_t> mixed;
  for (int32_t level = cpu_level_generic; level <= machine_cpu_level(); ++level) {
    testsong::start({song});
    player.cpu_level = level;
    std::vector<int16_t> at_level;
    for (int32_t b = 0; b < blocks; ++b) {
      const int16_t* block = render_block(mix_block_frames);
      at_level.insert(at_level.end(), block, block + 2 * mix_block_frames);
    }
    if (level == cpu_level_generic) mixed = at_level;
    ASSERT_TRUE(at_level == mixed) << "CPU level " << cpu_level_name(level);
  }
  testsong::start({song});
  player.cpu_level = cpu_level_generic;
  std::vector<std::vector<int16_t>> rendered(5);
  while (rendered[0].size() < mixed.size()) {
    testsong::run_tick();
    for (int32_t k = 0; k < 5; ++k) {
      const int16_t* buffer = player.channel_buffers[k];
      rendered[k].insert(rendered[k].end(), buffer, buffer + 2 * player.frames_per_tick);
    }
  }
  // The ClipTable: entry s + 65536 is s clamped symmetrically to -32767..32767.
  std::vector<int16_t> clip_table(131072);
  for (int32_t s = -65536; s < 65536; ++s) clip_table[s + 65536] = static_cast<int16_t>(s < -32767 ? -32767 : s > 32767 ? 32767 : s);
  int32_t silent_values = 0;
  for (size_t i = 0; i < mixed.size(); ++i) {
    int32_t sum = 0;
    for (int32_t k = 0; k < 5; ++k) sum = clip_table[sum + rendered[k][i] + 65536];
    ASSERT_EQ(mixed[i], sum) << "value " << i;
    silent_values += rendered[2][i] == 0 && rendered[3][i] == 0;
  }
  // The silent and quiet stretches really are there.
  EXPECT_GT(silent_values, static_cast<int32_t>(mixed.size() / 4));
}

TEST_F(MixerFixture, Fades) {
  Song* song = testsong::make_song(1, 1, 1, 64);
  songs.push_back(song);
  testsong::start({song});
  // Fade-out from 1.0 by 0.005: above 0 for 200 ticks, 0 on the 201st.
  set_fade_step(0.005f);
  set_fade_mode(1);
  int32_t ticks = 0;
  while (player.fade_mode.load() == 1 && ticks < 1000) {
    one_tick();
    ++ticks;
    if (ticks <= 200) {
      ASSERT_GT(player.master_volume, 0.0f) << ticks;
    }
  }
  EXPECT_EQ(ticks, 201);
  EXPECT_EQ(player.master_volume, 0.0f);
  // Fade-in from 0 by 0.1 ends on its 10th tick at 1.0.
  set_fade_step(0.1f);
  set_fade_mode(2);
  ticks = 0;
  while (player.fade_mode.load() == 2 && ticks < 1000) {
    one_tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(player.master_volume, 1.0f);
  // A fade-out replaces a running fade-in and falls from where it was.
  set_fade_step(0.25f);
  set_fade_mode(3);
  one_tick();
  EXPECT_EQ(player.master_volume, 0.0f);
  set_fade_mode(2);
  one_tick();
  one_tick();
  set_fade_mode(1);
  one_tick();
  EXPECT_EQ(player.master_volume, 0.25f);
  set_fade_mode(4);
  one_tick();
  EXPECT_EQ(player.master_volume, 1.0f);
  EXPECT_EQ(player.fade_mode.load(), -1);
}

TEST_F(MixerFixture, SongSwitching) {
  // A: XM, one pattern of two rows at speed 1 and 150 BPM; B: MOD.
  Song* a = testsong::make_song(1, 1, 1, 2);
  a->default_speed = 1;
  a->default_bpm = 150;
  Song* b = testsong::make_song(0, 4, 1, 64);
  songs = {a, b};
  testsong::start({a, b});
  EXPECT_EQ(player.frames_per_tick, 735);
  // Repeat: A starts again after its two ticks.
  set_song_repeat(1);
  one_tick();
  one_tick();
  EXPECT_EQ(song_list.current, a);
  EXPECT_EQ(player.song_ended, 0);
  EXPECT_EQ(player.frames_per_tick, 735);
  // No repeat: B follows, at 50 ticks per second and speed 6.
  set_song_repeat(0);
  one_tick();
  one_tick();
  EXPECT_EQ(song_list.current, b);
  EXPECT_EQ(song_list.playing_index, 1);
  EXPECT_EQ(player.frames_per_tick, 882);
  EXPECT_EQ(player.ticks_per_second, 50.0f);
  EXPECT_EQ(player.speed, 6);
  EXPECT_EQ(player.active_channel_count, 1);  // the reset still saw A
  one_tick();
  EXPECT_EQ(player.active_channel_count, 4);
  // A request for the Song already playing restarts it with channels reset.
  player.channels[2].period = 500;
  request_song(1);
  one_tick();
  EXPECT_EQ(song_list.current, b);
  EXPECT_EQ(player.order_pos, 0);
  EXPECT_EQ(player.tick, 0);
  EXPECT_EQ(player.channels[2].period, 0);
  EXPECT_EQ(player.requested_song.load(), -1);
  // Deviation: a request naming no Song is dropped.
  request_song(7);
  one_tick();
  EXPECT_EQ(song_list.current, b);
  EXPECT_EQ(player.requested_song.load(), -1);
  // A request in the tick in which the Song ends wins over moving on.
  request_song(0);
  one_tick();
  EXPECT_EQ(song_list.current, a);
  set_song_repeat(0);
  one_tick();
  request_song(0);
  one_tick();  // A ends in this tick
  EXPECT_EQ(song_list.current, a);
  EXPECT_EQ(player.song_ended, 0);
  EXPECT_EQ(player.order_pos, 0);
  EXPECT_EQ(player.frames_per_tick, 735);
}

TEST_F(MixerFixture, MovingOnToAnEmptySlot) {
  Song* a = testsong::make_song(1, 1, 1, 1);
  a->default_speed = 1;
  songs = {a};
  testsong::start({a});
  song_list.count = 2;  // slot 1 holds no Song
  one_tick();
  EXPECT_EQ(song_list.playing_index, 1);
  EXPECT_EQ(song_list.current, a);
  EXPECT_EQ(player.order_pos, 0);
}

// The pass length comes from walking rows and ticks without their sound; it
// must end where the replay, sound and all, ends, for every command that moves
// the position or changes a tick's length, with voices sounding meanwhile.
TEST_F(MixerFixture, PassWalkEndsWhereTheReplayEnds) {
  struct Case {
    const char* name;
    int32_t is_xm;
    std::function<void(Song*)> build;
  };
  // Pattern 0 has notes on every fourth row of both channels, so voices run
  // (and samples without loop run out) throughout.
  const Case cases[] = {
      {"XmPlain", 1, [](Song*) {}},
      {"XmSpeedAndTempo", 1, [](Song* s) {
         set_cell(s, 0, 1, 1, -1, 0, 0xF, 0x03);
         set_cell(s, 0, 5, 0, -1, 0, 0xF, 0x7D);
         set_cell(s, 1, 2, 1, -1, 0, 0xF, 0xF0);
       }},
      {"XmBackwardJump", 1, [](Song* s) { set_cell(s, 1, 3, 0, -1, 0, 0xB, 0x00); }},
      {"XmJumpPastTheEnd", 1, [](Song* s) { set_cell(s, 0, 2, 1, -1, 0, 0xB, 0x09); }},
      {"XmBreak", 1, [](Song* s) { set_cell(s, 0, 1, 0, -1, 0, 0xD, 0x02); }},
      {"XmLoopAndDelay", 1, [](Song* s) {
         set_cell(s, 0, 1, 0, -1, 0, 0xE, 0x60);
         set_cell(s, 0, 3, 1, -1, 0, 0xE, 0x62);
         set_cell(s, 1, 0, 0, -1, 0, 0xE, 0xE3);
       }},
      {"ModPlain", 0, [](Song*) {}},
      {"ModTempoBreakAndDelay", 0, [](Song* s) {
         set_cell(s, 0, 0, 0, -1, 0, 0xF, 0x50);
         set_cell(s, 0, 6, 1, -1, 0, 0xE, 0xE2);
         set_cell(s, 0, 9, 0, -1, 0, 0xD, 0x20);
       }},
      {"ModLoopAndBackwardJump", 0, [](Song* s) {
         set_cell(s, 1, 4, 0, -1, 0, 0xE, 0x63);
         set_cell(s, 1, 12, 1, -1, 0, 0xB, 0x00);
       }},
  };
  for (const Case& c : cases) {
    int32_t rows = c.is_xm ? 8 : 64;
    Song* song = testsong::make_song(c.is_xm, 2, 2, rows);
    songs.push_back(song);
    if (c.is_xm) {
      testsong::add_instrument(song, 1, 20000, 0);
    } else {
      testsong::add_mod_sample(song, 1, 20000);
    }
    for (int32_t row = 0; row < rows; row += 4) {
      for (int32_t k = 0; k < 2; ++k) set_cell(song, 0, row, k, c.is_xm ? 49 + row % 12 : 20 + row % 12, 1);
    }
    c.build(song);
    testsong::start({song});
    PassEnd replayed = replayed_pass(int64_t(output_rate) * 600);
    reset_player();
    prepare_music();
    PassEnd walked = walked_pass(int64_t(output_rate) * 600);
    EXPECT_EQ(walked, replayed) << c.name;
    EXPECT_GT(walked.frames, 0) << c.name;
    testsong::finish();
  }
}

}  // namespace
