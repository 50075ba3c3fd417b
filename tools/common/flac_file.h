// The FLAC files the tools write: 16-bit stereo at output_rate, losslessly
// compressed by libFLAC, the frames exactly as the mixer made them (the stream's
// MD5 signature and length are filled in when it is finished).
#pragma once
#include <cstdint>
#include <cstdio>

// Starts a FLAC stream of `frames` frames (0 when not known) in out, which must
// be able to seek (a file, not a pipe) so that the header gets the final length
// and signature. False when libFLAC cannot start it.
bool begin_flac(FILE* out, int64_t frames);
// Encodes frames of interleaved left/right samples; false on a write error.
bool write_flac_frames(const int16_t* samples, int64_t frames);
// Encodes what is left, rewrites the header and flushes; false on a write or
// seek error. The encoder is released whatever the result; out stays open.
bool finish_flac();
// Releases the encoder of a stream that is being given up (nothing more written).
void abandon_flac();
