// The WAV files the tools write: the 44-byte canonical header of 16-bit stereo
// PCM at output_rate, then the frames as the mixer made them.
#pragma once
#include <cstdint>
#include <cstdio>

// Writes the header for `frames` frames (0 when the length is not known yet);
// false on a write error or when that many frames do not fit a WAV file's 32-bit
// byte counts (about 6.7 hours).
bool begin_wav(FILE* out, int64_t frames);
// Appends frames of interleaved left/right samples; false on a write error.
bool write_wav_frames(FILE* out, const int16_t* samples, int64_t frames);
// Seeks back and rewrites the header for the frames written, then flushes; false
// when the file cannot seek, on a write error, or when the frames do not fit.
bool finish_wav(FILE* out, int64_t frames);
