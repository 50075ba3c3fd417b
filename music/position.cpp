// The position in the playing Song (`player.order_pos`, `.row`, `.tick`, the
// pattern loop and delay): row reading, the tick's start, the position
// commands both replays share, the advance, and the walk of one pass.
#include "music/position.h"

#include <set>

#include "music/effects.h"

// The Song's order entries that are played: a song length of 0 plays its first
// entry, as a length of 1 does (the position wraps to 0 after it).
// (tests/music/replay_xm_test.cpp: PositionCommands/SongLengthZero)
static int32_t played_orders(const Song* song) { return song->song_length < 1 ? 1 : song->song_length; }

RowCell read_cell(const Song* song, int32_t at_order, int32_t at_row, int32_t channel) {
  const Pattern* pattern = song->order_patterns[at_order];
  // Decided: a row past the pattern's end reads as an empty cell, such as a
  // row past a shorter pattern after Dxx.
  // (tests/music/replay_xm_test.cpp: PositionCommands/DIntoAShorterPattern)
  if (at_row >= pattern->row_count) return RowCell{-1, 0, 0, 0, 0};
  const PatternCell& c = pattern->channel_cells[channel][at_row];
  return RowCell{c.note, c.instrument, c.volume_column, c.effect, c.effect_param};
}

int32_t pattern_rows(const Song* song, int32_t at_order) { return song->order_patterns[at_order]->row_count; }

void fill_row_cells(const Song* song) {
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    player.row_cells[k] = read_cell(song, player.order_pos, player.row, k);
  }
}

static void wrap_order(const Song* song) {
  if (player.order_pos >= played_orders(song)) {
    player.order_pos = 0;
    player.song_ended = 1;
  }
}

void begin_tick(const Song* song) {
  player.active_channel_count = song->channel_count;
  fill_row_cells(song);
  if (player.tick == 0) row_setup(song);
}

// Fxx: up to 32 the speed, above it the tempo.
static void speed_or_tempo(int32_t xx) {
  if (xx <= 32) {
    player.speed = xx;
    return;
  }
  // The product stays in double precision for the division, so tempo 125
  // gives 881 frames here against 882 at song start.
  double rate = static_cast<double>(xx) * 2.0 * static_cast<double>(0.2f);
  player.ticks_per_second = static_cast<float>(rate);
  player.frames_per_tick = static_cast<int32_t>(static_cast<double>(output_rate) / rate);
}

// Bxx: row 0 of order position xx, read at once.
static void position_jump(const Song* song, int32_t xx) {
  player.order_pos = xx;
  player.row = 0;
  player.loop_row = 0;
  player.tick = 0;
  // Decided: a jump at or past the end of the order table ends the song.
  // (tests/music/replay_xm_test.cpp: PositionCommands)
  wrap_order(song);
  fill_row_cells(song);
}

// E6x: E60 marks the loop's start row; E6x plays from it x more times.
static void pattern_loop(const Song* song, int32_t x) {
  if (x == 0) {
    player.loop_row = player.row;
  } else {
    if (player.loop_count == 0) {
      player.loop_count = x;
    } else {
      player.loop_count -= 1;
    }
    if (player.loop_count > 0) player.row = player.loop_row;
  }
  fill_row_cells(song);
}

// EEx: the row lasts x rows' ticks longer, unless a delay runs already.
static void pattern_delay(int32_t x) {
  if (player.pattern_delay == 0) player.pattern_delay = x;
}

// Channel k's position commands of the row's start. Each check reads the
// channel's cell anew: a jump before it replaces the row.
static void position_row_start(const Song* song, int32_t k) {
  const RowCell* cell = &player.row_cells[k];
  if (is_effect(*cell, fx_speed)) speed_or_tempo(cell->effect_param);                  // Fxx speed or tempo
  if (is_effect(*cell, fx_position_jump)) position_jump(song, cell->effect_param);     // Bxx position jump
  if (is_effect(*cell, ex_pattern_loop)) pattern_loop(song, cell->effect_param & 15);  // E6x pattern loop
  if (is_effect(*cell, ex_pattern_delay)) pattern_delay(cell->effect_param & 15);      // EEx pattern delay
}

void row_setup(const Song* song) {
  const int32_t is_xm = song->is_xm != 0;
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    ChannelState& ch = player.channels[k];
    ch.delay_tick = 0;
    ch.fine_volume_slide = 0;
    ch.volume_slide = 0;
    ch.cut_tick = -1;
    position_row_start(song, k);
    effect_row_start(k, player.row_cells[k], is_xm);
  }
  player.row_started = 1;
  player.started_row = RowKey{player.order_pos, player.row, player.loop_row, player.loop_count};
}

// Dxx: row xx of the next order position, from the row that ended.
static void pattern_break(const Song* song, int32_t xx) {
  // Kept on purpose: the parameter is a plain number, so D10 means row 16.
  // (tests/music/replay_xm_test.cpp: PositionCommands)
  player.row = xx;
  player.order_pos += 1;
  wrap_order(song);
  player.tick = 0;
}

void advance_position(const Song* song) {
  player.tick += 1;
  if (player.tick < player.speed) return;
  if (player.pattern_delay != 0) {
    // EEx lengthens the row by ticks, not rows.
    player.pattern_delay -= 1;
    return;
  }
  bool broke = false;
  for (int32_t k = 0; k < player.active_channel_count; ++k) {
    // The effect is read at the position a previous break has just set; the
    // parameter is the one of the row that ended.
    if (!is_effect(read_cell(song, player.order_pos, player.row, k), fx_pattern_break)) continue;  // Dxx
    pattern_break(song, player.row_cells[k].effect_param);
    broke = true;
  }
  if (!broke) {
    player.row += 1;
    player.tick = 0;
  }
  int32_t rows = song->is_xm ? pattern_rows(song, player.order_pos) : 64;
  if (player.row > rows - 1) {
    player.order_pos += 1;
    player.loop_row = 0;
    player.row = 0;
    wrap_order(song);
  }
}

int64_t song_pass_frames(int64_t max_frames) {
  std::set<uint64_t> sounded;
  int64_t frames = 0;
  Song* song = song_list.current;
  while (frames < max_frames) {
    player.row_started = 0;
    // Only the timing is walked: the row set-up (speed, tempo, jumps, loops,
    // delays) and the advance. Notes, effects and voices never move the position
    // or change a tick's length, so the tick's sound is left out.
    begin_tick(song);
    int32_t tick_frames = player.frames_per_tick;
    advance_position(song);
    if (player.row_started) {
      uint64_t key = (static_cast<uint64_t>(player.started_row.order_pos & 0xFFFF) << 48) |
                     (static_cast<uint64_t>(player.started_row.row & 0xFFFF) << 32) |
                     (static_cast<uint64_t>(player.started_row.loop_row & 0xFFFF) << 16) |
                     static_cast<uint64_t>(player.started_row.loop_count & 0xFFFF);
      if (!sounded.insert(key).second) break;
    }
    frames += tick_frames;
    if (player.song_ended == 1) break;
  }
  return frames < max_frames ? frames : max_frames;
}
