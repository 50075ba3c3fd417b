// Picture files for quorvalen-movie: PNG through libpng, binary PPM and PGM by
// hand, and a 3 x 5 digit font for the frame numbers of contact sheets.
#include "picture_file.h"

#include <png.h>

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// Digits 0-9, 3 dots wide and 5 high: 15 bits, top row in the highest 3 bits,
// the leftmost dot of a row in its highest bit.
static const uint16_t digit_glyphs[10] = {
    0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF,
};

// The top byte of a word is dropped, so 0x00FF8040 becomes 255, 128, 64. words must hold width x
// height entries, and neither side may be negative, as the casts to size_t would turn it into a
// huge count.
RgbPicture picture_from_words(const uint32_t* words, int32_t width, int32_t height) {
  RgbPicture picture = {width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3)};
  for (size_t j = 0; j < size_t(width) * size_t(height); j++) {
    picture.rgb[j * 3] = uint8_t(words[j] >> 16);
    picture.rgb[j * 3 + 1] = uint8_t(words[j] >> 8);
    picture.rgb[j * 3 + 2] = uint8_t(words[j]);
  }
  return picture;
}

PictureFormat picture_format_of(const std::string& path) {
  size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a directory, so "out.d/frame" has no
  // ending.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return picture_unknown;
  const char* ending = path.c_str() + dot;
  if (strcasecmp(ending, ".png") == 0) return picture_png;
  if (strcasecmp(ending, ".ppm") == 0) return picture_ppm;
  return picture_unknown;
}

// libpng's failures end here instead of on its own stderr line; the errno of a
// failed write is kept for the caller's message.
static int png_write_errno = 0;

// libpng requires that an error handler does not return, so this one jumps back to the setjmp in
// write_png. errno is saved before the cleanup there can change it; EIO stands in when libpng
// failed without a system error.
static void on_png_error(png_structp png, png_const_charp) {
  png_write_errno = errno != 0 ? errno : EIO;
  png_longjmp(png, 1);
}

static void on_png_warning(png_structp, png_const_charp) {}

static bool write_png(FILE* file, const RgbPicture& picture) {
  png_write_errno = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_png_error, on_png_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // setjmp gives 0 on the first pass and nonzero when on_png_error jumps back, so failed
  // allocation and failed writing share one cleanup. info is tested first because png_jmpbuf needs
  // a valid png. If the handler did not run, png_write_errno is still 0 and ENOMEM is reported.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    errno = png_write_errno != 0 ? png_write_errno : ENOMEM;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < picture.height; y++)
    png_write_row(png, picture.rgb.data() + size_t(y) * size_t(picture.width) * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool write_picture(FILE* file, PictureFormat format, const RgbPicture& picture) {
  // Clears any older errno, which on_png_error would otherwise report as the cause of a libpng
  // failure.
  errno = 0;
  if (format == picture_png) return write_png(file, picture);
  // Every format other than picture_png ends up here as PPM. The file stays open, so buffered
  // bytes can still fail to reach the disk when the caller closes it.
  return std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height) > 0 &&
         std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), file) == picture.rgb.size();
}

// number must not be negative: each character is turned into an index into digit_glyphs, and a
// minus sign has no glyph. Only lit dots are painted, so the picture shows through between them.
void draw_number(RgbPicture* picture, int32_t number, int32_t x, int32_t y, int32_t scale, uint8_t grey) {
  std::string digits = std::to_string(number);
  for (size_t d = 0; d < digits.size(); d++) {
    uint16_t glyph = digit_glyphs[digits[d] - '0'];
    for (int32_t row = 0; row < 5; row++)
      for (int32_t col = 0; col < 3; col++) {
        // Row 0, column 0 is bit 14 and row 4, column 2 is bit 0. For digit 1 (0x2C97) the rows
        // are 010, 110, 010, 010, 111; row 1, column 0 tests bit 11, which is set.
        if (!(glyph >> (14 - row * 3 - col) & 1)) continue;
        for (int32_t dy = 0; dy < scale; dy++)
          for (int32_t dx = 0; dx < scale; dx++) {
            // Digits advance by 4 dots, 3 for the glyph and 1 for the gap: with x = 10 and scale
            // 2, the second digit starts at 18.
            int32_t px = x + (int32_t(d) * 4 + col) * scale + dx, py = y + row * scale + dy;
            // Clips pixel by pixel, so a label may hang over any edge without writing outside rgb.
            if (px < 0 || py < 0 || px >= picture->width || py >= picture->height) continue;
            uint8_t* at = &picture->rgb[(size_t(py) * size_t(picture->width) + size_t(px)) * 3];
            at[0] = at[1] = at[2] = grey;
          }
      }
  }
}

bool looks_like_picture(const std::vector<uint8_t>& bytes) {
  static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), png_signature, 8) == 0) return true;
  // The blank after the digit is required, so text such as "P60" does not pass. read_pnm relies on
  // this check when it reads bytes[1] and starts its header at offset 2.
  return bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == '6' || bytes[1] == '5') &&
         (bytes[2] == ' ' || bytes[2] == '\t' || bytes[2] == '\n' || bytes[2] == '\r');
}

// Reads the next header number of a PPM / PGM at *at, skipping blanks and
// comments; -1 when there is none or it exceeds 65535.
static int32_t pnm_number(const std::vector<uint8_t>& bytes, size_t* at) {
  while (*at < bytes.size()) {
    uint8_t c = bytes[*at];
    if (c == '#') {
      while (*at < bytes.size() && bytes[*at] != '\n') ++*at;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++*at;
    } else {
      break;
    }
  }
  // Stays -1 unless a digit follows, which tells a missing number from a real 0.
  int32_t value = -1;
  while (*at < bytes.size() && bytes[*at] >= '0' && bytes[*at] <= '9') {
    value = (value < 0 ? 0 : value) * 10 + (bytes[*at] - '0');
    ++*at;
    // Checked after each digit, so value cannot grow past 655359 and overflow, however long the
    // run of digits.
    if (value > 65535) return -1;
  }
  return value;
}

static bool read_pnm(const std::string& name, const std::vector<uint8_t>& bytes, RgbPicture* picture,
                     std::string* error) {
  bool grey = bytes[1] == '5';
  size_t at = 2;
  // The three calls run in the order declared and share at, each going on where the last one
  // stopped.
  int32_t width = pnm_number(bytes, &at), height = pnm_number(bytes, &at), maxval = pnm_number(bytes, &at);
  // at must still be inside bytes, since a blank has to follow maxval. A maxval such as 65535
  // passes here and gets the message about depth below.
  if (width <= 0 || height <= 0 || maxval < 0 || at >= bytes.size()) {
    *error = name + ": the PPM header is malformed";
    return false;
  }
  if (maxval != 255) {
    *error = name + ": only PPM / PGM pictures of 8 bits (maxval 255) are taken";
    return false;
  }
  // Just one byte is skipped, because the first sample may itself have the value of a blank.
  at++;  // the one blank after maxval
  size_t count = size_t(width) * size_t(height), channels = grey ? 1 : 3;
  // at is at most bytes.size() here, so the subtraction cannot wrap. Testing before the allocation
  // keeps a short file with a huge header from claiming memory; surplus bytes after the pixels are
  // ignored.
  if (bytes.size() - at < count * channels) {
    *error = name + ": the picture data is cut short";
    return false;
  }
  *picture = {width, height, std::vector<uint8_t>(count * 3)};
  // For PGM, channels is 1 and k drops out of the source index, so one grey sample fills red,
  // green and blue.
  for (size_t j = 0; j < count; j++)
    for (size_t k = 0; k < 3; k++) picture->rgb[j * 3 + k] = bytes[at + j * channels + (grey ? 0 : k)];
  return true;
}

bool read_picture(const std::string& name, const std::vector<uint8_t>& bytes, RgbPicture* picture,
                  std::string* error) {
  if (!looks_like_picture(bytes)) {
    *error = name + ": is not a PNG or PPM picture";
    return false;
  }
  // The first byte is enough to tell the kinds apart now, as a PNG signature begins with 0x89.
  if (bytes[0] == 'P') return read_pnm(name, bytes, picture, error);
  png_image image;
  // libpng expects the structure zeroed apart from version before the read begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Reads only the header, so the size can be checked before the pixel buffer is allocated.
  bool ok = png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
  // A side over 16384 pixels would be a movie frame no one could show.
  if (ok && (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384)) {
    png_image_free(&image);
    *error = name + ": the PNG picture is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
             ", outside 1..16384 a side";
    return false;
  }
  if (ok) {
    // Must come after the begin call, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which derives 3 bytes per pixel from it. With no background given,
    // transparent pixels blend onto the zeroed buffer, that is onto black.
    image.format = PNG_FORMAT_RGB;
    *picture = {int32_t(image.width), int32_t(image.height), std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    ok = png_image_finish_read(&image, nullptr, picture->rgb.data(), 0, nullptr) != 0;
  }
  // Reached when either libpng step failed; after a failed finish, *picture has already been
  // replaced and holds no usable image.
  if (!ok) {
    *error = name + ": is not a readable PNG picture (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  return true;
}
