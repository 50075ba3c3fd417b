// Pictures into YUV4MPEG2: the BT.601 conversion from the show's 0x00RRGGBB
// words to 4:2:0 planes, and the stream's header and frame records.
#include <cstring>

#include "capture.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// BT.601 studio range in 8-bit fixed point (x 256): Y from 16 to 235, U and V
// from 16 to 240 around 128; the usual integer rounding of the matrix.
static const int32_t y_r = 66, y_g = 129, y_b = 25;
static const int32_t u_r = -38, u_g = -74, u_b = 112;
static const int32_t v_r = 112, v_g = -94, v_b = -18;

static inline uint8_t luma(uint32_t p) {
  int32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
  return (uint8_t)(((y_r * r + y_g * g + y_b * b + 128) >> 8) + 16);
}

// Two rows of 2 x 2 blocks from column x up to width, one pixel pair at a time.
static void convert_blocks(const uint32_t* top, const uint32_t* bottom, int32_t x, int32_t width, uint8_t* y_top,
                           uint8_t* y_bottom, uint8_t* u_row, uint8_t* v_row) {
  for (; x < width; x += 2) {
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

#if defined(__SSE2__)
// The channels of 8 pixels (two vectors of 4 words) as 16-bit lanes.
struct Channels {
  __m128i r, g, b;
};

static inline Channels split_channels(const uint32_t* at) {
  const __m128i low_byte = _mm_set1_epi32(0xff);
  __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 4));
  Channels c;
  c.r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p, 16), low_byte), _mm_and_si128(_mm_srli_epi32(q, 16), low_byte));
  c.g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p, 8), low_byte), _mm_and_si128(_mm_srli_epi32(q, 8), low_byte));
  c.b = _mm_packs_epi32(_mm_and_si128(p, low_byte), _mm_and_si128(q, low_byte));
  return c;
}

// Luma of 8 pixels as 16-bit lanes. 66 r + 129 g + 25 b + 128 is at most 56228, so
// 16-bit lanes taken as unsigned hold every product and sum whole.
static inline __m128i luma_lanes(const Channels& c) {
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(y_r)), _mm_mullo_epi16(c.g, _mm_set1_epi16(y_g)));
  sum = _mm_add_epi16(sum, _mm_mullo_epi16(c.b, _mm_set1_epi16(y_b)));
  sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(128)), 8);
  return _mm_add_epi16(sum, _mm_set1_epi16(16));
}

// One chroma value for each of 4 blocks, in 32-bit lanes: the weighted sums (their
// size reaches 2^17) are made by pairing 16-bit lanes, rs with gs and bs with 1,
// and multiplying pairs into 32 bits.
static inline __m128i chroma_lanes(__m128i rs, __m128i gs, __m128i bs, int16_t kr, int16_t kg, int16_t kb) {
  __m128i red_green = _mm_or_si128(rs, _mm_slli_epi32(gs, 16));
  __m128i blue_one = _mm_or_si128(bs, _mm_set1_epi32(1 << 16));
  __m128i sum = _mm_add_epi32(_mm_madd_epi16(red_green, _mm_set_epi16(kg, kr, kg, kr, kg, kr, kg, kr)),
                              _mm_madd_epi16(blue_one, _mm_set_epi16(512, kb, 512, kb, 512, kb, 512, kb)));
  return _mm_add_epi32(_mm_srai_epi32(sum, 10), _mm_set1_epi32(128));
}

// 8 columns of two rows: 16 luma values and 4 of each chroma plane, the same
// integers as convert_blocks (tests/tools/capture/picture_writer_test.cpp: ConversionByBlocksAndByRows).
static inline void convert_8(const uint32_t* top, const uint32_t* bottom, uint8_t* y_top, uint8_t* y_bottom,
                             uint8_t* u_out, uint8_t* v_out) {
  Channels t = split_channels(top), b = split_channels(bottom);
  __m128i lumas = _mm_packus_epi16(luma_lanes(t), luma_lanes(b));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(y_top), lumas);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(y_bottom), _mm_srli_si128(lumas, 8));
  // Each block's channel sums: neighbours in a row added in pairs into 32 bits.
  const __m128i ones = _mm_set1_epi16(1);
  __m128i rs = _mm_add_epi32(_mm_madd_epi16(t.r, ones), _mm_madd_epi16(b.r, ones));
  __m128i gs = _mm_add_epi32(_mm_madd_epi16(t.g, ones), _mm_madd_epi16(b.g, ones));
  __m128i bs = _mm_add_epi32(_mm_madd_epi16(t.b, ones), _mm_madd_epi16(b.b, ones));
  __m128i u = chroma_lanes(rs, gs, bs, u_r, u_g, u_b);
  __m128i v = chroma_lanes(rs, gs, bs, v_r, v_g, v_b);
  // Values 16..240: the narrowing packs never clip. u in bytes 0..3, v in 4..7.
  __m128i uv = _mm_packus_epi16(_mm_packs_epi32(u, v), _mm_setzero_si128());
  uint32_t u4 = uint32_t(_mm_cvtsi128_si32(uv)), v4 = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(uv, 4)));
  std::memcpy(u_out, &u4, 4);
  std::memcpy(v_out, &v4, 4);
}
#endif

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
    int32_t x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= width; x += 8) convert_8(top + x, bottom + x, y_top + x, y_bottom + x, u_row + x / 2, v_row + x / 2);
#endif
    convert_blocks(top, bottom, x, width, y_top, y_bottom, u_row, v_row);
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
