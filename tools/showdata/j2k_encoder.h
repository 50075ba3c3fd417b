// Encodes one 8-bit RGB picture into a raw JPEG 2000 codestream in memory
// with OpenJPEG (irreversible 9/7 wavelet, colour transform, one layer).
#pragma once
#include <cstdint>
#include <vector>

// Encodes width x height interleaved RGB bytes at the given compression
// ratio (raw size / coded size); returns the codestream, empty on failure.
std::vector<uint8_t> encode_j2k(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, float ratio);
