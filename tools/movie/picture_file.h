// Picture files for quorvalen-movie: 8-bit RGB pictures read and written as PNG or
// binary PPM, and the small digit font that labels contact sheets.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct RgbPicture {
  int32_t width;
  int32_t height;
  std::vector<uint8_t> rgb;  // width x height x 3 bytes, red first, row by row from the top
};

// The picture of 0x00RRGGBB words, width x height of them.
RgbPicture picture_from_words(const uint32_t* words, int32_t width, int32_t height);
enum PictureFormat : int32_t { picture_unknown, picture_png, picture_ppm };
// The format a picture's name asks for by its ending (.png or .ppm, in any case).
PictureFormat picture_format_of(const std::string& path);
// Writes the picture into file as PNG or binary P6 PPM; false, with errno from
// the failed write, when a write fails.
bool write_picture(FILE* file, PictureFormat format, const RgbPicture& picture);
// Draws number with its top-left corner at (x, y), each font dot scale x scale pixels.
void draw_number(RgbPicture* picture, int32_t number, int32_t x, int32_t y, int32_t scale, uint8_t grey);
// True when bytes begin like a picture file read_picture takes (PNG, or binary
// PPM / PGM); anything else is packed as a codestream file.
bool looks_like_picture(const std::vector<uint8_t>& bytes);
// Reads a PNG (any colour type, read as 8-bit RGB without alpha) or a binary PPM or
// PGM with maxval 255 from bytes; false with "NAME: reason" in error otherwise.
bool read_picture(const std::string& name, const std::vector<uint8_t>& bytes, RgbPicture* picture,
                  std::string* error);
