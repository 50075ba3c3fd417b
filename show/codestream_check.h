// A frame's codestream headers read before the decoder sees them: the main
// header and every tile-part header within the payload, walked marker by marker,
// for the picture's and each component's size, the tiling, and the memory a
// decode of it would take. A header that would make the decoder allocate without
// bound is refused here, before the decoder allocates anything.
#pragma once
#include <cstdint>

// Pictures, and components, wider or taller than this are refused.
const int32_t max_frame_side = 4096;
// Codestreams cut into more tiles than this are refused.
const int32_t max_frame_tiles = 1024;
// Codestreams whose decode would take more memory than this are refused: room for
// the largest picture, 4096 x 4096 with four full components, as encoders code it
// (code-blocks of 32 x 32 and larger, in any tiling).
const int64_t max_decode_bytes = int64_t(512) << 20;

// The facts read from the headers.
struct CodestreamFacts {
  int32_t components;
  int32_t width, height;      // the picture: component 0's size
  int32_t tiles;
  int64_t decode_bytes;       // what a decode takes at most (see codestream_decode_bytes)
};

// Reads the headers of the codestream at the start of codestream (its FF 4F FF
// 51): the SIZ marker, the main header up to the first tile-part, and the headers
// of the tile-parts that lie wholly inside length. False when they cannot be
// walked (cut short, a marker segment out of place or of the wrong length, a
// value the decoder refuses), or when they declare other than 1, 3 or 4
// components, a picture or any component over max_frame_side on a side, or more
// than max_frame_tiles tiles; facts is then only partly filled.
bool read_codestream_facts(const uint8_t* codestream, int64_t length, CodestreamFacts* facts);
// read_codestream_facts, and a decode within max_decode_bytes.
bool codestream_acceptable(const uint8_t* codestream, int64_t length);
