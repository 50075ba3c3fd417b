// OpenJPEG encoding into a growable byte buffer: a memory stream whose write,
// skip and seek act on the buffer, so no temporary file is ever written.
#include "tools/common/j2k_encoder.h"

#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>

// Turns planes of integer samples into a JPEG 2000 codestream held in a vector. encode_j2k splits
// interleaved RGB with rgb_picture and passes the planes to encode_j2k_picture, which checks them,
// sets the encoder's parameters and copies the samples into the library's image. OpenJPEG then
// calls sink_write, sink_skip and sink_seek, which share one ByteSink: position is where the next
// write lands, and bytes grows so that position never lies past its end.
struct ByteSink {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

// Overwrites in place after a move back and grows the buffer just for what runs past its end: with
// 100 bytes held, 4 bytes written at position 98 make it 102.
static OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T count, void* user) {
  ByteSink* sink = static_cast<ByteSink*>(user);
  if (sink->position + count > sink->bytes.size()) sink->bytes.resize(sink->position + count);
  std::memcpy(sink->bytes.data() + sink->position, buffer, count);
  sink->position += count;
  return count;
}

// A step back beyond the start returns -1 and leaves the position alone: from 3, a count of -5
// fails and -3 lands on 0. A step past the end pads with zeros.
static OPJ_OFF_T sink_skip(OPJ_OFF_T count, void* user) {
  ByteSink* sink = static_cast<ByteSink*>(user);
  if (count < 0 && static_cast<size_t>(-count) > sink->position) return -1;
  sink->position = static_cast<size_t>(static_cast<OPJ_OFF_T>(sink->position) + count);
  if (sink->position > sink->bytes.size()) sink->bytes.resize(sink->position);
  return count;
}

static OPJ_BOOL sink_seek(OPJ_OFF_T offset, void* user) {
  ByteSink* sink = static_cast<ByteSink*>(user);
  if (offset < 0) return OPJ_FALSE;
  sink->position = static_cast<size_t>(offset);
  if (sink->position > sink->bytes.size()) sink->bytes.resize(sink->position);
  return OPJ_TRUE;
}

J2kPicture rgb_picture(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
  J2kPicture picture;
  // The size_t casts keep the product from overflowing int32_t. The picture returned here has no
  // planes, which encode_j2k_picture answers with an empty result.
  if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * size_t(height) * 3) return picture;
  picture.x1 = width;
  picture.y1 = height;
  size_t count = size_t(width) * size_t(height);
  for (size_t k = 0; k < 3; ++k) {
    picture.dx.push_back(1);
    picture.dy.push_back(1);
    std::vector<int32_t> plane(count);
    for (size_t i = 0; i < count; ++i) plane[i] = rgb[i * 3 + k];
    picture.planes.push_back(plane);
  }
  return picture;
}

std::vector<uint8_t> encode_j2k(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, float ratio) {
  return encode_j2k_picture(rgb_picture(rgb, width, height), ratio, 5);
}

std::vector<uint8_t> encode_j2k_picture(const J2kPicture& picture, float ratio, int32_t resolutions) {
  size_t count = picture.planes.size();
  if (count == 0 || picture.dx.size() < count || picture.dy.size() < count) return {};
  if (picture.x1 <= picture.x0 || picture.y1 <= picture.y0 || picture.x0 < 0 || picture.y0 < 0) return {};
  std::vector<opj_image_cmptparm_t> components(count);
  int32_t smallest = INT32_MAX;
  bool full_size = true;
  for (size_t k = 0; k < count; ++k) {
    int32_t dx = picture.dx[k], dy = picture.dy[k];
    if (dx <= 0 || dy <= 0) return {};
    opj_image_cmptparm_t& c = components[k];
    std::memset(&c, 0, sizeof c);
    c.dx = OPJ_UINT32(dx);
    c.dy = OPJ_UINT32(dy);
    c.w = OPJ_UINT32((picture.x1 - picture.x0 + dx - 1) / dx);
    c.h = OPJ_UINT32((picture.y1 - picture.y0 + dy - 1) / dy);
    c.x0 = OPJ_UINT32(picture.x0);
    c.y0 = OPJ_UINT32(picture.y0);
    c.prec = OPJ_UINT32(picture.precision);
    c.sgnd = 0;
    if (picture.planes[k].size() < size_t(c.w) * size_t(c.h)) return {};
    smallest = std::min(smallest, int32_t(std::min(c.w, c.h)));
    full_size = full_size && dx == 1 && dy == 1;
  }

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  bool lossless = ratio <= 0.0f;
  parameters.tcp_rates[0] = lossless ? 0.0f : ratio;
  parameters.cp_disto_alloc = 1;
  parameters.irreversible = lossless ? 0 : 1;
  // The transform combines the first three components sample by sample, so their planes must match
  // in size. One sub-sampled component, even a fourth, turns it off.
  parameters.tcp_mct = count >= 3 && full_size ? 1 : 0;
  // With 5 asked for and a smallest side of 10, the loop below finds 16 > 10 and drops to 4, where
  // 8 fits.
  parameters.numresolution = resolutions;
  // The encoder refuses more levels than the smallest side can be halved.
  while (parameters.numresolution > 1 && (1 << (parameters.numresolution - 1)) > smallest) parameters.numresolution--;

  opj_image_t* image =
      opj_image_create(OPJ_UINT32(count), components.data(), count >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  if (!image) return {};
  image->x0 = OPJ_UINT32(picture.x0);
  image->y0 = OPJ_UINT32(picture.y0);
  image->x1 = OPJ_UINT32(picture.x1);
  image->y1 = OPJ_UINT32(picture.y1);
  for (size_t k = 0; k < count; ++k)
    std::memcpy(image->comps[k].data, picture.planes[k].data(),
                size_t(components[k].w) * size_t(components[k].h) * sizeof(int32_t));

  ByteSink sink;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  bool ok = codec && stream && opj_setup_encoder(codec, &parameters, image);
  if (ok) {
    // No free function is given: the sink is a local that outlives the stream and is read after
    // the stream is destroyed.
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, sink_write);
    opj_stream_set_skip_function(stream, sink_skip);
    opj_stream_set_seek_function(stream, sink_seek);
    ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  }
  if (stream) opj_stream_destroy(stream);
  if (codec) opj_destroy_codec(codec);
  opj_image_destroy(image);
  // A failed run can leave part of a codestream in the sink, so its bytes are dropped.
  if (!ok) return {};
  return sink.bytes;
}
