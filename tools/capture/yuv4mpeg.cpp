// Pictures into YUV4MPEG2: the BT.601 conversion from the show's 0x00RRGGBB
// words to 4:2:0 planes, and the stream's header and frame records.
#include <cstring>

#include "capture.h"

// BT.601 studio range in 8-bit fixed point (x 256): Y from 16 to 235, U and V
// from 16 to 240 around 128; the usual integer rounding of the matrix.
static const int32_t y_r = 66, y_g = 129, y_b = 25;
static const int32_t u_r = -38, u_g = -74, u_b = 112;
static const int32_t v_r = 112, v_g = -94, v_b = -18;

static inline uint8_t luma(uint32_t p) {
  int32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return (uint8_t)(((y_r * r + y_g * g + y_b * b + 128) >> 8) + 16);
}

void rgb_to_yuv420(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* yuv) {
  uint8_t* y_plane = yuv;
  uint8_t* u_plane = yuv + width * height;
  uint8_t* v_plane = u_plane + (width / 2) * (height / 2);
  for (int32_t row = 0; row < height; row += 2) {
    const uint32_t* top = pixels + row * width;
    const uint32_t* bottom = top + width;
    uint8_t* y_top = y_plane + row * width;
    uint8_t* y_bottom = y_top + width;
    uint8_t* u_row = u_plane + (row / 2) * (width / 2);
    uint8_t* v_row = v_plane + (row / 2) * (width / 2);
    for (int32_t x = 0; x < width; x += 2) {
      uint32_t a = top[x], b = top[x + 1], c = bottom[x], d = bottom[x + 1];
      y_top[x] = luma(a);
      y_top[x + 1] = luma(b);
      y_bottom[x] = luma(c);
      y_bottom[x + 1] = luma(d);
      // Sums of the four pixels' channels; the shift by 10 divides by 256 x 4.
      int32_t rs = (int32_t)(((a >> 16) & 0xff) + ((b >> 16) & 0xff) + ((c >> 16) & 0xff) + ((d >> 16) & 0xff));
      int32_t gs = (int32_t)(((a >> 8) & 0xff) + ((b >> 8) & 0xff) + ((c >> 8) & 0xff) + ((d >> 8) & 0xff));
      int32_t bs = (int32_t)((a & 0xff) + (b & 0xff) + (c & 0xff) + (d & 0xff));
      u_row[x / 2] = (uint8_t)(((u_r * rs + u_g * gs + u_b * bs + 512) >> 10) + 128);
      v_row[x / 2] = (uint8_t)(((v_r * rs + v_g * gs + v_b * bs + 512) >> 10) + 128);
    }
  }
}

bool write_y4m_header(FILE* out, int32_t fps) {
  // Square pixels, progressive, chroma sited between its four luma samples.
  return std::fprintf(out, "YUV4MPEG2 W%d H%d F%d:1 Ip A1:1 C420jpeg\n", (int)capture_width,
                      (int)capture_height, (int)fps) > 0;
}

bool write_y4m_frame(FILE* out, const uint8_t* yuv) {
  static const char frame_mark[] = "FRAME\n";
  if (std::fwrite(frame_mark, 1, 6, out) != 6) return false;
  return std::fwrite(yuv, 1, yuv_frame_bytes, out) == (size_t)yuv_frame_bytes;
}
