// Encodes one 8-bit RGB picture into a raw JPEG 2000 codestream in memory with
// OpenJPEG: one layer, colour transform, the irreversible 9/7 wavelet at a
// compression ratio or the reversible 5/3 one without loss.
#pragma once
#include <cstdint>
#include <vector>

// A picture to encode: extents on the reference grid, then per component its
// sub-sampling and its samples (row by row, ceil((x1 - x0) / dx) per row, each
// ceil((y1 - y0) / dy) rows), all of `precision` unsigned bits.
struct J2kPicture {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t precision = 8;
  std::vector<int32_t> dx, dy;
  std::vector<std::vector<int32_t>> planes;
};

// Encodes a picture of any component count: one layer, at the compression ratio
// (9/7) or losslessly (5/3) when ratio is 0 or below, with at most `resolutions`
// resolution levels (fewer when the smallest component is too small to halve that
// often); three or more components of full size get the colour transform, three
// or more are sRGB, fewer are grey. Returns the codestream, empty on failure or
// when a plane holds fewer samples than its extents.
std::vector<uint8_t> encode_j2k_picture(const J2kPicture& picture, float ratio, int32_t resolutions);
// The three planes of width x height interleaved RGB bytes as a J2kPicture.
J2kPicture rgb_picture(const std::vector<uint8_t>& rgb, int32_t width, int32_t height);

// Encodes width x height interleaved RGB bytes at the given compression ratio
// (raw size / coded size), or losslessly (5/3) when ratio is 0 or below; returns
// the codestream, empty on failure. Pictures smaller than 16 pixels on a side get
// fewer resolution levels than the usual 5.
std::vector<uint8_t> encode_j2k(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, float ratio);
