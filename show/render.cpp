// Frame renderers: bilinear stretch of a DecodedFrame to 640 x 480 in 8-bit integer
// steps, rows 0-39 and 441-479 black, channels moved to 0x00RRGGBB and dimmed.
#include "show/render.h"

#include <cstdlib>
#include <cstring>

#include "shell/display.h"
#include "show/movie.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static const int32_t out_width = display_width;
static const int32_t out_height = display_height;
static const int32_t first_picture_row = 40;
static const int32_t last_picture_row = 440;

// Where each output column samples the picture: left and right neighbour columns
// (the right one clamped to the last column) and the weight fx, repeated for the
// four byte lanes of a pixel.
struct ColumnMap {
  int32_t left[out_width];
  int32_t right[out_width];
  alignas(16) int16_t weight[out_width * 4];
};

// The current frame's column map, filled once per frame.
static ColumnMap column_map;

static void map_columns(int32_t width, ColumnMap* map) {
  // 1/639 in single precision; the product is rounded to single precision too.
  const float stepx = float(width - 1) * 0.0015649452f;
  double sx = 0.0;
  for (int32_t c = 0; c < out_width; c++) {
    int32_t ix = int32_t(sx);
    int32_t fx = int32_t((sx - ix) * 255);
    // Clamping the neighbours changes nothing: at the last column fx is 0, so the
    // right neighbour has no weight. It keeps every read inside the picture.
    if (ix > width - 1) ix = width - 1;
    map->left[c] = ix;
    map->right[c] = ix + 1 < width ? ix + 1 : width - 1;
    for (int32_t lane = 0; lane < 4; lane++) map->weight[c * 4 + lane] = int16_t(fx);
    sx += stepx;
  }
}

// The lerp on one byte lane without a table or a branch: s is 0 or -1 from the sign
// of q - p, and (m ^ s) - s gives m or -m.
// Deviation: the product (|q - p| x f) >> 8 is the ProductTable's entry computed,
// not looked up, and the table is not built: eight lanes go at once and a clip's
// load no longer fills 256 KB. The picture is the same to the bit
// (tests/show/render_test.cpp: FastEqualsReference, TableLerp).
static inline int32_t lerp_lane(int32_t p, int32_t q, int32_t f) {
  int32_t d = q - p;
  int32_t s = d >> 31;
  int32_t m = (((d ^ s) - s) * f) >> 8;
  return p + ((m ^ s) - s);
}

static inline uint32_t lerp_pixel(uint32_t p, uint32_t q, int32_t f) {
  uint32_t out = 0;
  for (int32_t shift = 0; shift < 32; shift += 8)
    out |= uint32_t(lerp_lane(int32_t(p >> shift & 255), int32_t(q >> shift & 255), f)) << shift;
  return out;
}

#if defined(__SSE2__)
static inline __m128i lerp_lanes(__m128i p, __m128i q, __m128i f) {
  __m128i d = _mm_sub_epi16(q, p);
  __m128i s = _mm_srai_epi16(d, 15);
  __m128i a = _mm_sub_epi16(_mm_xor_si128(d, s), s);
  // a x f is at most 255 x 254, so the low 16 bits hold it whole, unsigned.
  __m128i m = _mm_srli_epi16(_mm_mullo_epi16(a, f), 8);
  return _mm_add_epi16(p, _mm_sub_epi16(_mm_xor_si128(m, s), s));
}
#endif

// One row of the picture blended between rows top and bottom by fy, all columns.
static void blend_rows(const uint32_t* top, const uint32_t* bottom, int32_t fy, int32_t width,
                       uint32_t* out) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i f = _mm_set1_epi16(int16_t(fy));
  for (; x + 4 <= width; x += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + x));
    __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + x));
    __m128i lo = lerp_lanes(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero), f);
    __m128i hi = lerp_lanes(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero), f);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < width; x++) out[x] = lerp_pixel(top[x], bottom[x], fy);
}

// One output row from a blended picture row: horizontal lerp, brightness, and the
// bytes c0 c1 c2 moved to red, green, blue with the top byte 0.
static void stretch_row(const uint32_t* blended, const ColumnMap* map, int32_t brightness,
                        uint32_t* out) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i dim = _mm_set1_epi16(int16_t(brightness));
  const __m128i drop_top = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  for (int32_t c = 0; c < out_width; c += 4) {
    __m128i left = _mm_set_epi32(int32_t(blended[map->left[c + 3]]), int32_t(blended[map->left[c + 2]]),
                                 int32_t(blended[map->left[c + 1]]), int32_t(blended[map->left[c]]));
    __m128i right = _mm_set_epi32(int32_t(blended[map->right[c + 3]]), int32_t(blended[map->right[c + 2]]),
                                  int32_t(blended[map->right[c + 1]]), int32_t(blended[map->right[c]]));
    const __m128i* weight = reinterpret_cast<const __m128i*>(map->weight + c * 4);
    __m128i lo = lerp_lanes(_mm_unpacklo_epi8(left, zero), _mm_unpacklo_epi8(right, zero), weight[0]);
    __m128i hi = lerp_lanes(_mm_unpackhi_epi8(left, zero), _mm_unpackhi_epi8(right, zero), weight[1]);
    if (brightness != 256) {
      // value x 256 at most 65280: the product fits the unsigned 16-bit lane.
      lo = _mm_srli_epi16(_mm_mullo_epi16(lo, dim), 8);
      hi = _mm_srli_epi16(_mm_mullo_epi16(hi, dim), 8);
    }
    lo = _mm_and_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(lo, 0xC6), 0xC6), drop_top);
    hi = _mm_and_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(hi, 0xC6), 0xC6), drop_top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(lo, hi));
  }
#else
  for (int32_t c = 0; c < out_width; c++) {
    uint32_t v = lerp_pixel(blended[map->left[c]], blended[map->right[c]], map->weight[c * 4]);
    uint32_t r = (v & 255) * uint32_t(brightness) >> 8;
    uint32_t g = (v >> 8 & 255) * uint32_t(brightness) >> 8;
    uint32_t b = (v >> 16 & 255) * uint32_t(brightness) >> 8;
    out[c] = r << 16 | g << 8 | b;
  }
#endif
}

// One-component frames are drawn as grey, component 0 in all three channels, where
// a renderer would otherwise read them as 4-byte pixels. (tests/show/render_test.cpp: GreyDrawnAsGrey)
static uint32_t* widen_grey(const DecodedFrame* frame) {
  int64_t count = int64_t(frame->width) * frame->height;
  uint32_t* wide = static_cast<uint32_t*>(std::malloc(size_t(count) * 4));
  if (!wide) return nullptr;
  for (int64_t j = 0; j < count; j++) wide[j] = 0xFF000000u | 0x010101u * frame->pixels[j];
  return wide;
}

void draw_frame(const DecodedFrame* frame, int32_t brightness) {
  if (!display.frame_buffer) return;
  // Deviation: a frame that did not decode draws black rather than reading a picture
  // that is not there. (tests/show/render_test.cpp: UndecodableFrameIsBlack)
  if (!frame->pixels || frame->width <= 0 || frame->height <= 0) {
    std::memset(display.frame_buffer, 0, size_t(out_width) * out_height * 4);
    return;
  }
  // Deviation: brightness is held to 0..256; above 256 a channel would spill into
  // its neighbour. (tests/show/render_test.cpp: Brightness)
  if (brightness < 0) brightness = 0;
  if (brightness > 256) brightness = 256;
  const int32_t width = frame->width, height = frame->height;
  uint32_t* grey = frame->is_grey ? widen_grey(frame) : nullptr;
  if (frame->is_grey && !grey) {
    std::memset(display.frame_buffer, 0, size_t(out_width) * out_height * 4);
    return;
  }
  const uint32_t* pixels = grey ? grey : reinterpret_cast<const uint32_t*>(frame->pixels);

  map_columns(width, &column_map);
  uint32_t* blended = static_cast<uint32_t*>(std::malloc(size_t(width) * 4));
  int32_t blended_row = -1, blended_weight = -1;

  // 1/479 in single precision; positions accumulate in double precision.
  const float stepy = float(height - 1) * 0.0020876827f;
  double sy = 0.0;
  for (int32_t i = 0; i < out_height; i++, sy += stepy) {
    uint32_t* out = display.frame_buffer + int64_t(i) * out_width;
    if (i < first_picture_row || i > last_picture_row || !blended) {
      std::memset(out, 0, size_t(out_width) * 4);
      continue;
    }
    int32_t iy = int32_t(sy);
    int32_t fy = int32_t((sy - iy) * 255);
    if (iy > height - 1) iy = height - 1;
    const uint32_t* top = pixels + int64_t(iy) * width;
    const uint32_t* source = top;
    if (fy != 0) {  // with fy 0 the blend is the top row itself
      if (iy != blended_row || fy != blended_weight) {
        const uint32_t* bottom = iy + 1 < height ? top + width : top;
        blend_rows(top, bottom, fy, width, blended);
        blended_row = iy;
        blended_weight = fy;
      }
      source = blended;
    }
    stretch_row(source, &column_map, brightness, out);
  }
  std::free(blended);
  std::free(grey);
}

static void render(int32_t index, int32_t brightness, bool transposed) {
  DecodedFrame frame;
  decode_frame(frame_record(index), &frame);
  if (transposed) transpose_frame(&frame);
  draw_frame(&frame, brightness);
  free_decoded_frame(&frame);
}

void render_frame(int32_t index, int32_t brightness) { render(index, brightness, false); }

void render_frame_transposed(int32_t index, int32_t brightness) { render(index, brightness, true); }
