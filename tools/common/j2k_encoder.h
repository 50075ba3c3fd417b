// Encodes one 8-bit RGB picture into a raw JPEG 2000 codestream in memory with
// OpenJPEG: one layer, colour transform, the irreversible 9/7 wavelet at a
// compression ratio or the reversible 5/3 one without loss.
#pragma once
#include <cstdint>
#include <vector>

// Encodes width x height interleaved RGB bytes at the given compression ratio
// (raw size / coded size), or losslessly (5/3) when ratio is 0 or below; returns
// the codestream, empty on failure. Pictures smaller than 16 pixels on a side get
// fewer resolution levels than the usual 5.
std::vector<uint8_t> encode_j2k(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, float ratio);
