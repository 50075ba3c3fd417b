// The codestream's headers walked before the decoder reads them: SIZ, the coding
// styles of the main header and of each tile-part, and from them the memory the
// decoder would allocate, reckoned the way it lays out a tile.
#include "show/codestream_check.h"

#include <algorithm>
#include <vector>

// Marker codes (the second byte after FF).
enum CodestreamMarker : int32_t {
  marker_cod = 0xFF52, marker_coc = 0xFF53, marker_sot = 0xFF90, marker_sod = 0xFF93,
  marker_soc = 0xFF4F, marker_eoc = 0xFFD9, marker_siz = 0xFF51,
};

// What the decoder keeps for each code-block and for each band of each precinct:
// OpenJPEG 2.5's code-block record with its first ten segment records and its
// share of the precinct's two tag trees (about 380 bytes a code-block, measured on
// a 4096 x 4096 picture coded with 4 x 4 code-blocks), and a precinct band's record
// with its trees' own records.
static const int64_t code_block_bytes = 512;
static const int64_t precinct_band_bytes = 256;
// Bytes of a decoded sample: the decoder's planes hold 32-bit integers.
static const int64_t sample_bytes = 4;
// The decoder's own records, its stream buffer and code-block decoding buffers,
// whatever the picture: a few megabytes measured, with room to spare.
static const int64_t decoder_fixed_bytes = int64_t(16) << 20;

// One component's coding style (COD, or COC for that component).
struct CodingStyle {
  int32_t levels;        // decomposition levels, 0..32: levels + 1 resolutions
  int32_t block_w;       // code-block width and height as powers of 2 (xcb + 2)
  int32_t block_h;
  uint8_t precinct[33];  // per resolution: PPx in the low 4 bits, PPy in the high 4
};

// Where a component's style came from, in the order of precedence: a tile-part's
// COC before a tile-part's COD before the main header's COC before its COD.
enum StyleSource : int32_t { from_main_cod, from_main_coc, from_tile_cod, from_tile_coc };

// The coding styles of a tile (or of the main header, for tiles without their own).
struct TileStyle {
  int32_t layers;
  CodingStyle components[4];
  int32_t source[4];  // a StyleSource per component
};

// The SIZ marker's fields.
struct SizFields {
  int64_t x0, y0, x1, y1;
  int64_t tile_w, tile_h, tile_x0, tile_y0;
  int32_t count;
  int64_t dx[4], dy[4];
  int32_t across, down;
};

static int64_t be16(const uint8_t* at) { return int64_t(at[0]) << 8 | at[1]; }
static int64_t be32(const uint8_t* at) { return be16(at) << 16 | be16(at + 2); }
// ceil(a / 2^n), for negative a too.
static int64_t ceil_pow2(int64_t a, int64_t n) { return (a + (int64_t(1) << n) - 1) >> n; }
static int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The SPcod or SPcoc bytes (levels, code-block size, style, transform, and the
// precinct sizes when with_precincts) into style; false when they are cut short,
// run on, or hold a value the decoder refuses.
static bool read_style(const uint8_t* at, int64_t length, bool with_precincts, CodingStyle* style) {
  if (length < 5) return false;
  const int32_t levels = at[0], xcb = at[1], ycb = at[2];
  if (levels > 32 || xcb > 8 || ycb > 8 || xcb + ycb > 8) return false;
  if (length != 5 + (with_precincts ? levels + 1 : 0)) return false;
  style->levels = levels;
  style->block_w = xcb + 2;
  style->block_h = ycb + 2;
  for (int32_t r = 0; r <= levels; r++) {
    const uint8_t sizes = with_precincts ? at[5 + r] : 0xFF;
    // Only the lowest resolution may have precincts of one sample.
    if (r > 0 && ((sizes & 15) == 0 || (sizes >> 4) == 0)) return false;
    style->precinct[r] = with_precincts ? sizes : 0xFF;
  }
  return true;
}

// A COD marker segment's body into every component whose style does not come
// from a source above `source`.
static bool read_cod(const uint8_t* at, int64_t length, int32_t count, int32_t source, TileStyle* tile) {
  // Scod, progression order, layers (16 bits), colour transform, then SPcod.
  if (length < 5) return false;
  const int64_t layers = be16(at + 2);
  CodingStyle style{};
  if (layers == 0 || !read_style(at + 5, length - 5, (at[0] & 1) != 0, &style)) return false;
  tile->layers = int32_t(layers);
  for (int32_t k = 0; k < count; k++) {
    if (tile->source[k] > source) continue;
    tile->components[k] = style;
    tile->source[k] = source;
  }
  return true;
}

// A COC marker segment's body into its component.
static bool read_coc(const uint8_t* at, int64_t length, int32_t count, int32_t source, TileStyle* tile) {
  // Ccoc (one byte, with fewer than 257 components), Scoc, then SPcoc.
  if (length < 2 || at[0] >= count) return false;
  CodingStyle style{};
  if (!read_style(at + 2, length - 2, (at[1] & 1) != 0, &style)) return false;
  if (tile->source[at[0]] <= source) {
    tile->components[at[0]] = style;
    tile->source[at[0]] = source;
  }
  return true;
}

// The SIZ marker segment (from its FF 51) into siz; false when it is cut short, of
// the wrong length, or declares what read_codestream_facts refuses.
static bool read_siz(const uint8_t* at, int64_t length, SizFields* siz, CodestreamFacts* facts) {
  if (length < 4 || be16(at) != marker_siz) return false;
  const int64_t size = be16(at + 2);
  // Lsiz, Rsiz, eight 32-bit extents and offsets, Csiz, then 3 bytes a component.
  if (size < 41 || 2 + size > length) return false;
  // From Rsiz on.
  const uint8_t* fields = at + 4;
  const int64_t count = be16(fields + 34);
  if ((count != 1 && count != 3 && count != 4) || size != 38 + 3 * count) return false;
  siz->count = int32_t(count);
  siz->x1 = be32(fields + 2);
  siz->y1 = be32(fields + 6);
  siz->x0 = be32(fields + 10);
  siz->y0 = be32(fields + 14);
  siz->tile_w = be32(fields + 18);
  siz->tile_h = be32(fields + 22);
  siz->tile_x0 = be32(fields + 26);
  siz->tile_y0 = be32(fields + 30);
  if (siz->x0 >= siz->x1 || siz->y0 >= siz->y1 || siz->tile_w == 0 || siz->tile_h == 0) return false;
  if (siz->tile_x0 > siz->x0 || siz->tile_y0 > siz->y0) return false;
  if (siz->tile_x0 + siz->tile_w <= siz->x0 || siz->tile_y0 + siz->tile_h <= siz->y0) return false;
  for (int32_t k = 0; k < count; k++) {
    siz->dx[k] = fields[37 + 3 * k];
    siz->dy[k] = fields[38 + 3 * k];
    if (siz->dx[k] == 0 || siz->dy[k] == 0) return false;
    // Every component's own size, not component 0's alone: a sub-sampled first
    // component must not hide a full-size second one.
    const int64_t w = ceil_div(siz->x1, siz->dx[k]) - ceil_div(siz->x0, siz->dx[k]);
    const int64_t h = ceil_div(siz->y1, siz->dy[k]) - ceil_div(siz->y0, siz->dy[k]);
    if (w > max_frame_side || h > max_frame_side) return false;
  }
  const int64_t width = ceil_div(siz->x1 - siz->x0, siz->dx[0]), height = ceil_div(siz->y1 - siz->y0, siz->dy[0]);
  if (width > max_frame_side || height > max_frame_side) return false;
  const int64_t across = ceil_div(siz->x1 - siz->tile_x0, siz->tile_w);
  const int64_t down = ceil_div(siz->y1 - siz->tile_y0, siz->tile_h);
  if (across * down > max_frame_tiles) return false;
  siz->across = int32_t(across);
  siz->down = int32_t(down);
  facts->components = siz->count;
  facts->width = int32_t(width);
  facts->height = int32_t(height);
  facts->tiles = int32_t(across * down);
  return true;
}

// Code-blocks of one band: the cells of the 2^w x 2^h grid it touches.
static int64_t band_blocks(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t w, int32_t h) {
  if (x1 <= x0 || y1 <= y0) return 0;
  return (ceil_pow2(x1, w) - (x0 >> w)) * (ceil_pow2(y1, h) - (y0 >> h));
}

// What the decoder allocates for tile t on top of the picture's planes: its
// components' samples (when there are several tiles: a single tile's are the
// planes), their code-blocks and precincts, and the packet iterator's table of
// what each packet included.
static int64_t tile_bytes(const SizFields& siz, int32_t t, const TileStyle& style) {
  const int64_t p = t % siz.across, q = t / siz.across;
  const int64_t tx0 = std::max(siz.tile_x0 + p * siz.tile_w, siz.x0);
  const int64_t tx1 = std::min(siz.tile_x0 + (p + 1) * siz.tile_w, siz.x1);
  const int64_t ty0 = std::max(siz.tile_y0 + q * siz.tile_h, siz.y0);
  const int64_t ty1 = std::min(siz.tile_y0 + (q + 1) * siz.tile_h, siz.y1);
  int64_t bytes = 0, most_precincts = 0;
  int32_t most_resolutions = 0;
  for (int32_t k = 0; k < siz.count; k++) {
    const int64_t cx0 = ceil_div(tx0, siz.dx[k]), cx1 = ceil_div(tx1, siz.dx[k]);
    const int64_t cy0 = ceil_div(ty0, siz.dy[k]), cy1 = ceil_div(ty1, siz.dy[k]);
    if (siz.across * siz.down > 1) bytes += (cx1 - cx0) * (cy1 - cy0) * sample_bytes;
    const CodingStyle& c = style.components[k];
    most_resolutions = std::max(most_resolutions, c.levels + 1);
    for (int32_t r = 0; r <= c.levels; r++) {
      const int32_t level = c.levels - r;
      const int64_t rx0 = ceil_pow2(cx0, level), rx1 = ceil_pow2(cx1, level);
      const int64_t ry0 = ceil_pow2(cy0, level), ry1 = ceil_pow2(cy1, level);
      const int32_t px = c.precinct[r] & 15, py = c.precinct[r] >> 4;
      const int64_t precincts = rx1 > rx0 && ry1 > ry0
                                    ? (ceil_pow2(rx1, px) - (rx0 >> px)) * (ceil_pow2(ry1, py) - (ry0 >> py))
                                    : 0;
      most_precincts = std::max(most_precincts, precincts);
      // A code-block never spans precincts: in the bands of a resolution above the
      // lowest the precinct is halved.
      const int32_t bw = std::min(c.block_w, r == 0 ? px : px - 1);
      const int32_t bh = std::min(c.block_h, r == 0 ? py : py - 1);
      int64_t blocks = 0;
      if (r == 0) {
        blocks = band_blocks(rx0, ry0, rx1, ry1, bw, bh);
      } else {
        // Bands HL, LH and HH of this resolution, on their own grid.
        for (int32_t band = 1; band <= 3; band++) {
          const int64_t ox = int64_t(band & 1) << level, oy = int64_t(band >> 1) << level;
          blocks += band_blocks(ceil_pow2(cx0 - ox, level + 1), ceil_pow2(cy0 - oy, level + 1),
                                ceil_pow2(cx1 - ox, level + 1), ceil_pow2(cy1 - oy, level + 1), bw, bh);
        }
      }
      bytes += blocks * code_block_bytes + precincts * (r == 0 ? 1 : 3) * precinct_band_bytes;
    }
  }
  // One 16-bit entry per layer (and one more), resolution, precinct and component.
  bytes += (int64_t(style.layers) + 1) * most_resolutions * most_precincts * siz.count * 2;
  return bytes;
}

// Walks the marker segments from at up to the first marker `until` (SOT for the
// main header, SOD for a tile-part's), reading COD and COC into style with the
// given precedence. Returns the position of that marker, or -1 when the segments
// do not lead to it within end.
static int64_t read_header_segments(const uint8_t* cs, int64_t at, int64_t end, int32_t until, int32_t cod_source,
                                    int32_t coc_source, int32_t count, TileStyle* style, bool* cod_seen) {
  for (;;) {
    if (at + 2 > end) return -1;
    const int64_t marker = be16(cs + at);
    if (marker == until) return at;
    if ((marker >> 8) != 0xFF || marker == marker_soc || marker == marker_sod || marker == marker_eoc ||
        marker == marker_sot || marker == marker_siz)
      return -1;
    if (at + 4 > end) return -1;
    const int64_t size = be16(cs + at + 2);
    if (size < 2 || at + 2 + size > end) return -1;
    const uint8_t* body = cs + at + 4;
    if (marker == marker_cod) {
      if (!read_cod(body, size - 2, count, cod_source, style)) return -1;
      *cod_seen = true;
    }
    if (marker == marker_coc && !read_coc(body, size - 2, count, coc_source, style)) return -1;
    at += 2 + size;
  }
}

bool read_codestream_facts(const uint8_t* cs, int64_t length, CodestreamFacts* facts) {
  *facts = CodestreamFacts{0, 0, 0, 0, 0};
  if (length < 4 || be16(cs) != marker_soc) return false;
  SizFields siz{};
  if (!read_siz(cs + 2, length - 2, &siz, facts)) return false;
  TileStyle main_style{};
  bool cod_seen = false;
  int64_t at = read_header_segments(cs, 4 + be16(cs + 4), length, marker_sot, from_main_cod, from_main_coc, siz.count,
                                    &main_style, &cod_seen);
  // The main header must be whole, with its COD, for the decoder to go on.
  if (at < 0 || !cod_seen) return false;
  std::vector<TileStyle> tiles(size_t(facts->tiles), main_style);
  // The tile-parts, as far as their headers lie inside the payload: one cut short
  // is where the decoder stops.
  while (at + 12 <= length && be16(cs + at) == marker_sot) {
    const int64_t size = be16(cs + at + 2), tile = be16(cs + at + 4), part = be32(cs + at + 6);
    if (size != 10 || tile >= facts->tiles || (part != 0 && part < 14)) return false;
    const int64_t end = part == 0 ? length : std::min(at + part, length);
    bool tile_cod = false;
    if (read_header_segments(cs, at + 12, end, marker_sod, from_tile_cod, from_tile_coc, siz.count,
                             &tiles[size_t(tile)], &tile_cod) < 0)
      break;
    if (part == 0 || at + part > length) break;
    at += part;
  }
  int64_t bytes = 0;
  for (int32_t k = 0; k < siz.count; k++) {
    const int64_t w = ceil_div(siz.x1, siz.dx[k]) - ceil_div(siz.x0, siz.dx[k]);
    const int64_t h = ceil_div(siz.y1, siz.dy[k]) - ceil_div(siz.y0, siz.dy[k]);
    bytes += w * h * sample_bytes;
  }
  // The packed picture, made while the planes are still there (and its turned
  // copy, made later, is no larger).
  bytes += int64_t(facts->width) * facts->height * 4;
  int64_t worst_tile = 0;
  for (int32_t t = 0; t < facts->tiles; t++) worst_tile = std::max(worst_tile, tile_bytes(siz, t, tiles[size_t(t)]));
  facts->decode_bytes = decoder_fixed_bytes + bytes + worst_tile;
  return true;
}

// Deviation: the picture's size, every component's size, the tiling, the coding
// styles and with them the memory of the whole decode are checked on the
// codestream's own bytes before the decoder reads them. The decoder sizes its
// planes, tiles and code-blocks from these headers alone: a header of a few dozen
// bytes (a first component sub-sampled 211 x 6 over a grid of 55570 x 11018, the
// second at full size; or 4 x 4 code-blocks over a large picture) made it allocate
// gigabytes; such headers are kept in fuzz/regressions/movie and codestream.
// (tests/show/decode_test.cpp: HeaderChecks, MemoryBombsAreRefused)
bool codestream_acceptable(const uint8_t* codestream, int64_t length) {
  CodestreamFacts facts;
  return read_codestream_facts(codestream, length, &facts) && facts.decode_bytes <= max_decode_bytes;
}
