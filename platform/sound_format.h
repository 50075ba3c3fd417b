// The one sound format the whole program shares: the rate the mixer renders
// at and the device plays at, and the size of one stereo frame of it.
#pragma once
#include <cstdint>

// Frames per second of every sound the program makes: 16-bit stereo.
constexpr int32_t output_rate = 44100;
// Bytes of one frame: two signed 16-bit values, left then right.
constexpr int32_t output_frame_bytes = 4;
