// OpenJPEG encoding into a growable byte buffer: a memory stream whose write,
// skip and seek act on the buffer, so no temporary file is ever written.
#include "tools/common/j2k_encoder.h"

#include <openjpeg.h>

#include <cstring>

struct ByteSink {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

static OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T count, void* user) {
  ByteSink* sink = static_cast<ByteSink*>(user);
  if (sink->position + count > sink->bytes.size()) sink->bytes.resize(sink->position + count);
  std::memcpy(sink->bytes.data() + sink->position, buffer, count);
  sink->position += count;
  return count;
}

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

std::vector<uint8_t> encode_j2k(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, float ratio) {
  if (width <= 0 || height <= 0 || rgb.size() < size_t(width) * size_t(height) * 3) return {};
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.tcp_numlayers = 1;
  bool lossless = ratio <= 0.0f;
  parameters.tcp_rates[0] = lossless ? 0.0f : ratio;
  parameters.cp_disto_alloc = 1;
  parameters.irreversible = lossless ? 0 : 1;
  parameters.tcp_mct = 1;
  parameters.numresolution = 5;
  // The encoder refuses more levels than the smaller side can be halved.
  int32_t smaller = width < height ? width : height;
  while (parameters.numresolution > 1 && (1 << (parameters.numresolution - 1)) > smaller) parameters.numresolution--;

  opj_image_cmptparm_t component[3];
  std::memset(component, 0, sizeof component);
  for (opj_image_cmptparm_t& c : component) {
    c.dx = 1;
    c.dy = 1;
    c.w = static_cast<OPJ_UINT32>(width);
    c.h = static_cast<OPJ_UINT32>(height);
    c.prec = 8;
    c.sgnd = 0;
  }
  opj_image_t* image = opj_image_create(3, component, OPJ_CLRSPC_SRGB);
  if (!image) return {};
  image->x0 = 0;
  image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  size_t count = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < count; ++i) {
    image->comps[0].data[i] = rgb[i * 3];
    image->comps[1].data[i] = rgb[i * 3 + 1];
    image->comps[2].data[i] = rgb[i * 3 + 2];
  }

  ByteSink sink;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
  bool ok = codec && stream && opj_setup_encoder(codec, &parameters, image);
  if (ok) {
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, sink_write);
    opj_stream_set_skip_function(stream, sink_skip);
    opj_stream_set_seek_function(stream, sink_seek);
    ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
  }
  if (stream) opj_stream_destroy(stream);
  if (codec) opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) return {};
  return sink.bytes;
}
