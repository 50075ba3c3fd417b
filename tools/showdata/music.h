// The show's soundtrack, composed in code: synthesized instruments and the
// score that plays them.
#pragma once
#include <vector>

#include "music/xm_writer.h"

// Instrument numbers in the module (1-based, as in the pattern cells).
enum InstrumentNumber {
  ins_kick = 1, ins_snare, ins_hat, ins_crash, ins_bass, ins_pad, ins_glass, ins_lead, ins_pluck, ins_bell, ins_air,
};

// The eleven instruments, in instrument-number order.
std::vector<XmInstrumentDef> make_instruments();

// The whole piece: instruments, patterns and order table.
XmModule compose_music();
