// XM envelopes: the six evaluators (plain, looped, sustained, for volume and
// panning) over the Instruments of song_list.current, and the choice among them.
#pragma once
#include <cstdint>

// Each evaluator takes an instrument number (0..cell_numbers - 1 of a finished
// song_list.current) and a tick position (0 or more) and returns the value on the
// scale y / 64. An Instrument the file does not hold has no segments and gives
// the "no segment" value (the sustained one its point 0, 0).
double volume_envelope_value(int32_t instrument, int32_t tick);
double volume_envelope_looped(int32_t instrument, int32_t tick);
double volume_envelope_sustained(int32_t instrument, int32_t tick);
double panning_envelope_value(int32_t instrument, int32_t tick);
double panning_envelope_looped(int32_t instrument, int32_t tick);
double panning_envelope_sustained(int32_t instrument, int32_t tick);

using EnvelopeEvaluator = double (*)(int32_t instrument, int32_t tick);

// The volume evaluator for an Envelope type: null for type 0 (no envelope);
// sustained when bit 1 is set, else looped when bit 2 is set, else plain.
EnvelopeEvaluator select_volume_envelope(int32_t type);
// The panning evaluator for an Envelope type: null for type 0; sustained when
// bit 1 is set, else plain when bit 0 is set, else looped when bit 2 is set;
// null for a type with none of the three bits (the sample panning applies).
EnvelopeEvaluator select_panning_envelope(int32_t type);
