// The position in the playing Song, shared by both replays: row reading, the
// start of every tick, the position commands (Fxx, Bxx, E6x, EEx at row start,
// Dxx at the row's end), the advance, and the walk of one pass.
#pragma once
#include <cstdint>

#include "music/player.h"

// The cell of channel `channel` (below the Song's channel count) at order
// position `at_order` (0..255) of a finished Song; an empty cell for a row
// past the pattern's end.
RowCell read_cell(const Song* song, int32_t at_order, int32_t at_row, int32_t channel);
// Rows of the pattern at order position `at_order` (64 for a pattern the file
// does not hold).
int32_t pattern_rows(const Song* song, int32_t at_order);
// Fills row_cells from the current position.
void fill_row_cells(const Song* song);
// Tick-0 row setup: per-row clears, then for each channel the position
// commands (Fxx, Bxx, E6x, EEx) and the effect's row start.
void row_setup(const Song* song);
// The start of every replay tick: the Song's channel count, the row's cells,
// and on tick 0 the row's set-up.
void begin_tick(const Song* song);
// End-of-tick advance: tick, pattern delay, Dxx, next row and order.
void advance_position(const Song* song);

// Walks the current Song's timing from its start (after prepare_music), rows
// and ticks without their sound, and returns the frames one pass would render:
// up to and including the tick that ends the song, or up to the first row that
// would sound a second time; at most max_frames. The ChannelBuffers are not
// touched; the position is left at the pass's end (prepare_music to play).
int64_t song_pass_frames(int64_t max_frames);
