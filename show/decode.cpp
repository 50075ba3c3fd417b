// Frame decoding over OpenJPEG: a raw codestream read from memory, every resolution
// level and quality layer, packed into 8-bit channels; all decoder memory per call.
#include "show/decode.h"

#include <malloc.h>
#include <openjpeg.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "show/movie.h"
#include "show/movie_format.h"

// Pixels are built and read as 32-bit words whose low byte is byte 0 in memory.
static_assert(std::endian::native == std::endian::little, "4-byte pixels assume a little-endian machine");

// The codestream as an OpenJPEG input stream over bytes that stay where they are.
struct MemoryStream {
  const uint8_t* data;
  uint64_t size;
  uint64_t position;
};

static OPJ_SIZE_T stream_read(void* buffer, OPJ_SIZE_T bytes, void* user) {
  MemoryStream* stream = static_cast<MemoryStream*>(user);
  uint64_t left = stream->size - stream->position;
  if (left == 0) return OPJ_SIZE_T(-1);
  if (bytes > left) bytes = OPJ_SIZE_T(left);
  std::memcpy(buffer, stream->data + stream->position, bytes);
  stream->position += bytes;
  return bytes;
}

static OPJ_OFF_T stream_skip(OPJ_OFF_T bytes, void* user) {
  MemoryStream* stream = static_cast<MemoryStream*>(user);
  if (bytes < 0) {
    if (uint64_t(-bytes) > stream->position) return -1;
  } else if (uint64_t(bytes) > stream->size - stream->position) {
    bytes = OPJ_OFF_T(stream->size - stream->position);
  }
  stream->position += bytes;
  return bytes;
}

static OPJ_BOOL stream_seek(OPJ_OFF_T to, void* user) {
  MemoryStream* stream = static_cast<MemoryStream*>(user);
  if (to < 0 || uint64_t(to) > stream->size) return OPJ_FALSE;
  stream->position = uint64_t(to);
  return OPJ_TRUE;
}

static void quiet(const char*, void*) {}

int32_t ceil_div(int32_t a, int32_t b) {
  if (b == 0) return a;
  return int32_t((int64_t(a) + b - 1) / b);
}

int64_t find_codestream(const uint8_t* payload, int64_t length) {
  // Kept on purpose: a marker pair starting in the last 4 bytes is not looked at.
  // (tests/show/decode_test.cpp: CodestreamSearch)
  for (int64_t i = 0; i < length - 4; i++)
    if (payload[i] == 0xFF && payload[i + 1] == 0x4F && payload[i + 2] == 0xFF && payload[i + 3] == 0x51)
      return i;
  return -1;
}

// Index along one axis of a smaller component's plane for picture position p:
// the sample whose cell on the reference grid covers that of component 0's sample.
static int64_t grid_index(int64_t p, int64_t origin, int64_t step0, int64_t step, int64_t count) {
  int64_t index = (origin + p * step0) / step - (origin + step - 1) / step;
  return index < 0 ? 0 : index >= count ? count - 1 : index;
}

// Copies the low 8 bits of one component's samples into every stride-th byte of out.
// Deviation: a component smaller than component 0 (sub-sampled chroma) is upsampled
// by taking the sample that covers each pixel, instead of being read with component
// 0's row length. (tests/show/decode_test.cpp: SubsampledChroma;
// tests/show/external_test.cpp: Encoders/yuv420p)
static void pack_plane(const opj_image_t* image, uint32_t k, int32_t width, int32_t height, uint8_t* out,
                       int32_t stride) {
  const opj_image_comp_t& comp = image->comps[k];
  const opj_image_comp_t& first = image->comps[0];
  const OPJ_INT32* plane = comp.data;
  int64_t cw = comp.w, ch = comp.h;
  if (cw == width && ch == height && comp.dx == first.dx && comp.dy == first.dy) {
    for (int64_t j = 0, n = int64_t(width) * height; j < n; j++) out[j * stride] = uint8_t(plane[j]);
    return;
  }
  std::vector<int64_t> column(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; x++) column[size_t(x)] = grid_index(x, image->x0, first.dx, comp.dx, cw);
  for (int32_t y = 0; y < height; y++) {
    const OPJ_INT32* row = plane + grid_index(y, image->y0, first.dy, comp.dy, ch) * cw;
    uint8_t* dst = out + int64_t(y) * width * stride;
    for (int32_t x = 0; x < width; x++) dst[int64_t(x) * stride] = uint8_t(row[column[size_t(x)]]);
  }
}

// True when every component has component 0's sampling and the picture's size.
static bool same_grid(const opj_image_t* image, int32_t width, int32_t height) {
  for (uint32_t k = 0; k < image->numcomps; k++) {
    const opj_image_comp_t& comp = image->comps[k];
    if (comp.w != uint32_t(width) || comp.h != uint32_t(height) || comp.dx != image->comps[0].dx ||
        comp.dy != image->comps[0].dy)
      return false;
  }
  return true;
}

// Packs a decoded image; false when its form is not one a renderer can draw.
static bool pack_image(const opj_image_t* image, DecodedFrame* frame) {
  uint32_t count = image->numcomps;
  if (count != 1 && count != 3 && count != 4) return false;
  const opj_image_comp_t* comps = image->comps;
  int32_t width = ceil_div(int32_t(image->x1 - image->x0), int32_t(comps[0].dx));
  int32_t height = ceil_div(int32_t(image->y1 - image->y0), int32_t(comps[0].dy));
  if (width <= 0 || height <= 0) return false;
  for (uint32_t k = 0; k < count; k++)
    if (!comps[k].data || comps[k].w == 0 || comps[k].h == 0 || comps[k].dx == 0 || comps[k].dy == 0) return false;
  int32_t stride = count == 1 ? 1 : 4;
  uint8_t* pixels = static_cast<uint8_t*>(std::malloc(size_t(width) * size_t(height) * size_t(stride)));
  if (!pixels) return false;
  if (count >= 3 && same_grid(image, width, height)) {
    // The common case in one pass: whole 32-bit pixels, bytes c0 c1 c2 c3-or-255.
    const OPJ_INT32 *c0 = comps[0].data, *c1 = comps[1].data, *c2 = comps[2].data;
    const OPJ_INT32* c3 = count == 4 ? comps[3].data : nullptr;
    uint32_t* out = reinterpret_cast<uint32_t*>(pixels);
    for (int64_t j = 0, n = int64_t(width) * height; j < n; j++) {
      uint32_t top = c3 ? uint32_t(c3[j] & 255) : 255u;
      out[j] = uint32_t(c0[j] & 255) | uint32_t(c1[j] & 255) << 8 | uint32_t(c2[j] & 255) << 16 | top << 24;
    }
  } else {
    for (uint32_t k = 0; k < count; k++) pack_plane(image, k, width, height, pixels + k, stride);
    if (count == 3)
      for (int64_t j = 0, n = int64_t(width) * height; j < n; j++) pixels[j * 4 + 3] = 255;
  }
  frame->pixels = pixels;
  frame->width = width;
  frame->height = height;
  frame->has_alpha = count == 4;
  frame->is_grey = count == 1;
  return true;
}

// Checks the header before the decoder sizes its buffers from it.
// Deviation: frames of 2 or of 5 and more components, and pictures over 4096 on a
// side, are refused (drawn black): no renderer can draw the first, and the second
// would let a damaged header allocate without bound.
// (tests/show/decode_test.cpp: PacksComponents, BadPayloads)
static bool header_acceptable(const opj_image_t* image) {
  uint32_t count = image->numcomps;
  if (count != 1 && count != 3 && count != 4) return false;
  const opj_image_comp_t& first = image->comps[0];
  if (first.dx == 0 || first.dy == 0 || image->x1 <= image->x0 || image->y1 <= image->y0) return false;
  int64_t width = (int64_t(image->x1) - image->x0 + first.dx - 1) / first.dx;
  int64_t height = (int64_t(image->y1) - image->y0 + first.dy - 1) / first.dy;
  return width <= max_frame_side && height <= max_frame_side;
}

static void empty_frame(DecodedFrame* frame) { *frame = DecodedFrame{nullptr, 0, 0, 0, 0}; }

bool decode_payload(const uint8_t* payload, int64_t length, DecodedFrame* frame) {
  empty_frame(frame);
  int64_t start = find_codestream(payload, length);
  if (start < 0 || !codestream_acceptable(payload + start, length - start)) return false;
  MemoryStream source = {payload + start, uint64_t(length - start), 0};

  // The stream's buffer need not be larger than the codestream it reads.
  uint64_t chunk = source.size < OPJ_J2K_STREAM_CHUNK_SIZE ? source.size : OPJ_J2K_STREAM_CHUNK_SIZE;
  opj_stream_t* stream = opj_stream_create(size_t(chunk), OPJ_TRUE);
  opj_stream_set_user_data(stream, &source, nullptr);
  opj_stream_set_user_data_length(stream, source.size);
  opj_stream_set_read_function(stream, stream_read);
  opj_stream_set_skip_function(stream, stream_skip);
  opj_stream_set_seek_function(stream, stream_seek);

  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_set_error_handler(codec, quiet, nullptr);
  opj_set_warning_handler(codec, quiet, nullptr);
  opj_set_info_handler(codec, quiet, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* image = nullptr;
  // Deviation: a codestream the decoder refuses or can decode only in part leaves
  // the frame empty (drawn black) instead of showing what decoded.
  // (tests/show/decode_test.cpp: BadPayloads)
  bool ok = opj_setup_decoder(codec, &parameters) && opj_decoder_set_strict_mode(codec, OPJ_TRUE) &&
            opj_read_header(stream, codec, &image) && header_acceptable(image) &&
            opj_decode(codec, stream, image) && opj_end_decompress(codec, stream) &&
            pack_image(image, frame);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  opj_image_destroy(image);
  return ok;
}

bool decode_frame(int64_t record, DecodedFrame* frame) {
  empty_frame(frame);
  if (!movie_clip.data) return false;
  int64_t length = movie_record_length(movie_clip.data, movie_clip.size, record);
  if (length < 0) return false;
  return decode_payload(movie_clip.data + record + movie_record_header_bytes, length, frame);
}

// The decoder's buffers for a frame (component planes, tile data, the packed picture)
// are each below a megabyte and a few megabytes in all. By default the heap maps
// blocks of 128 KB and more afresh and trims what is freed at its top, so every
// pass would fault all of them in again; the fixed limits below keep them. Memory
// is still freed after every frame, to the heap, and reused by the next one. The
// trim limit is that of a clip's kept pictures (the frame cache's default cap), so
// nothing freed while a clip plays goes back to be faulted in again; the clip's
// pictures go back when the clip is freed (keep_decoder_memory).
static const int32_t decoder_trim_bytes = 64 << 20;
static bool holding = false;
static bool kept_between_clips = false;

void hold_decoder_memory() {
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, decoder_trim_bytes);
  holding = true;
}

void keep_decoder_memory(bool keep) {
  if (holding && !kept_between_clips) mallopt(M_TRIM_THRESHOLD, keep ? decoder_trim_bytes : 0);
}

void keep_pictures_between_clips(bool on) { kept_between_clips = on; }

void free_decoded_frame(DecodedFrame* frame) {
  std::free(frame->pixels);
  empty_frame(frame);
}

void transpose_frame(DecodedFrame* frame) {
  if (!frame->pixels) return;
  int64_t width = frame->width, height = frame->height;
  size_t bytes = frame->is_grey ? 1 : 4;
  uint8_t* turned = static_cast<uint8_t*>(std::malloc(size_t(width * height) * bytes));
  if (!turned) {
    free_decoded_frame(frame);
    return;
  }
  uint8_t* out = turned;
  for (int64_t x = 0; x < width; x++)
    for (int64_t y = 0; y < height; y++, out += bytes)
      std::memcpy(out, frame->pixels + (y * width + x) * int64_t(bytes), bytes);
  std::free(frame->pixels);
  frame->pixels = turned;
  frame->width = int32_t(height);
  frame->height = int32_t(width);
}
