// Test fixtures for the movie tests: codestreams encoded with the OpenJPEG library
// into memory, movie files assembled from payloads, per-test file paths.
#include "fixtures.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

TestPicture random_picture(int32_t width, int32_t height, int32_t count, uint32_t seed) {
  TestPicture picture;
  picture.x1 = width;
  picture.y1 = height;
  std::mt19937 random(seed);
  for (int32_t k = 0; k < count; k++) {
    picture.dx.push_back(1);
    picture.dy.push_back(1);
    std::vector<int32_t> plane(size_t(width) * size_t(height));
    for (int32_t& sample : plane) sample = int32_t(random() & 255);
    picture.planes.push_back(plane);
  }
  return picture;
}

struct Sink {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

static OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  if (sink->bytes.size() < sink->position + count) sink->bytes.resize(sink->position + count);
  std::memcpy(sink->bytes.data() + sink->position, buffer, count);
  sink->position += count;
  return count;
}

static OPJ_OFF_T sink_skip(OPJ_OFF_T count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  sink->position += size_t(count);
  return count;
}

static OPJ_BOOL sink_seek(OPJ_OFF_T to, void* user) {
  static_cast<Sink*>(user)->position = size_t(to);
  return OPJ_TRUE;
}

static void ignore(const char*, void*) {}

std::vector<uint8_t> encode_codestream(const TestPicture& picture, bool lossless) {
  size_t count = picture.planes.size();
  std::vector<opj_image_cmptparm_t> parts(count);
  int32_t smallest = INT32_MAX;
  bool same_size = true;
  for (size_t k = 0; k < count; k++) {
    opj_image_cmptparm_t& part = parts[k];
    std::memset(&part, 0, sizeof part);
    part.dx = OPJ_UINT32(picture.dx[k]);
    part.dy = OPJ_UINT32(picture.dy[k]);
    part.w = OPJ_UINT32((picture.x1 - picture.x0 + picture.dx[k] - 1) / picture.dx[k]);
    part.h = OPJ_UINT32((picture.y1 - picture.y0 + picture.dy[k] - 1) / picture.dy[k]);
    part.x0 = OPJ_UINT32(picture.x0);
    part.y0 = OPJ_UINT32(picture.y0);
    part.prec = OPJ_UINT32(picture.precision);
    smallest = std::min(smallest, int32_t(std::min(part.w, part.h)));
    same_size = same_size && part.dx == 1 && part.dy == 1;
  }
  opj_image_t* image =
      opj_image_create(OPJ_UINT32(count), parts.data(), count >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
  image->x0 = OPJ_UINT32(picture.x0);
  image->y0 = OPJ_UINT32(picture.y0);
  image->x1 = OPJ_UINT32(picture.x1);
  image->y1 = OPJ_UINT32(picture.y1);
  for (size_t k = 0; k < count; k++)
    std::memcpy(image->comps[k].data, picture.planes[k].data(), picture.planes[k].size() * 4);

  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.irreversible = lossless ? 0 : 1;
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = lossless ? 0 : 8;
  parameters.cp_disto_alloc = 1;
  parameters.tcp_mct = count >= 3 && same_size ? 1 : 0;
  while (parameters.numresolution > 1 && (1 << (parameters.numresolution - 1)) > smallest)
    parameters.numresolution--;

  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_set_error_handler(codec, ignore, nullptr);
  opj_set_warning_handler(codec, ignore, nullptr);
  Sink sink;
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE);
  opj_stream_set_user_data(stream, &sink, nullptr);
  opj_stream_set_write_function(stream, sink_write);
  opj_stream_set_skip_function(stream, sink_skip);
  opj_stream_set_seek_function(stream, sink_seek);
  bool ok = opj_setup_encoder(codec, &parameters, image) && opj_start_compress(codec, image, stream) &&
            opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  EXPECT_TRUE(ok) << "the OpenJPEG encoder refused a test picture";
  return sink.bytes;
}

std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads, int32_t count) {
  std::vector<uint8_t> bytes = {'Q', 'V', 'M', 'O', 'V'};
  auto put32 = [&](uint32_t value) {
    for (int32_t shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(value >> shift));
  };
  put32(uint32_t(count));
  for (const std::vector<uint8_t>& payload : payloads) {
    put32(uint32_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  return bytes;
}

std::vector<uint8_t> movie_bytes(const std::vector<std::vector<uint8_t>>& payloads) {
  return movie_bytes(payloads, int32_t(payloads.size()));
}

std::string test_path(const std::string& name) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string folder = std::string(QV_TESTDATA_DIR) + "/show/" + test->test_suite_name() + "." + test->name();
  for (char& c : folder)
    if (c == '/' && &c > folder.data() + std::strlen(QV_TESTDATA_DIR) + 5) c = '_';
  std::filesystem::create_directories(folder);
  return folder + "/" + name;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
