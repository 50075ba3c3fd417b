// The two replays: one tick of an XM Song (music/xm_replay.cpp) and of a MOD
// Song (music/mod_replay.cpp), which the player's tick runs for the Song playing.
#pragma once

#include "music/player.h"

// One replay tick of the given Song: row commands, effects, voices into the
// ChannelBuffers at write_pos, advance; adds frames_per_tick to write_pos.
void xm_tick(const Song* song);
void mod_tick(const Song* song);
