// Codestreams from encoders other than the OpenJPEG library calls of these tests:
// opj_compress and ffmpeg's JPEG 2000 encoder, run in the set-up on pictures made
// here; the decoded planes are compared with the encoder's input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "fixtures.h"
#include "show/decode.h"
#include "tests/test_folder.h"

namespace {

enum PictureKind { rgb, rgba, rgb16, grey };

struct EncoderCase {
  const char* name;
  PictureKind kind;
  int32_t width, height;
  const char* command;  // %1$s is the input picture, %2$s the codestream to write
  bool lossless;
  bool yuv420;  // compare with ffmpeg's own yuv420p conversion of the input
};

// Channels of each kind, and the extension its picture file is written with.
int32_t channels(PictureKind kind) { return kind == grey ? 1 : kind == rgba ? 4 : 3; }
const char* extension(PictureKind kind) { return kind == grey ? ".pgm" : kind == rgba ? ".pam" : ".ppm"; }

// Smooth shading with edges and grain, as in filmed pictures; samples to maxval.
std::vector<int32_t> make_samples(const EncoderCase& c, int32_t maxval) {
  int32_t count = channels(c.kind);
  std::vector<int32_t> samples(size_t(c.width) * size_t(c.height) * size_t(count));
  std::mt19937 random(uint32_t(c.width * 31 + c.height));
  for (int32_t y = 0; y < c.height; y++)
    for (int32_t x = 0; x < c.width; x++)
      for (int32_t k = 0; k < count; k++) {
        double shade = 0.5 + 0.4 * std::sin(0.15 * x + 0.1 * y + k) * std::cos(0.07 * y - 0.2 * k);
        double value = shade + ((x / 9 + y / 7) % 2 ? 0.08 : -0.08) + double(random() % 100) / 2000;
        samples[(size_t(y) * size_t(c.width) + size_t(x)) * size_t(count) + size_t(k)] =
            int32_t(std::lround(std::clamp(value, 0.0, 1.0) * maxval));
      }
  return samples;
}

void write_picture(const std::string& path, const EncoderCase& c, const std::vector<int32_t>& samples,
                   int32_t maxval) {
  std::string header;
  if (c.kind == rgba)
    header = "P7\nWIDTH " + std::to_string(c.width) + "\nHEIGHT " + std::to_string(c.height) +
             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  else
    header = std::string(c.kind == grey ? "P5\n" : "P6\n") + std::to_string(c.width) + " " +
             std::to_string(c.height) + "\n" + std::to_string(maxval) + "\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int32_t sample : samples) {
    if (maxval > 255) bytes.push_back(uint8_t(sample >> 8));  // 16-bit samples are big-endian
    bytes.push_back(uint8_t(sample));
  }
  write_file(path, bytes);
}

// Runs a command that writes file `out`, through a temporary name so that tests
// running side by side never see half a file; true when out then exists.
bool run_into(const std::string& command_format, const std::string& in, const std::string& out) {
  if (std::filesystem::exists(out)) return true;
  std::string temporary = out.substr(0, out.size() - 4) + ".part" + std::to_string(getpid()) + out.substr(out.size() - 4);
  std::vector<char> command(command_format.size() + in.size() + temporary.size() + 64);
  std::snprintf(command.data(), command.size(), command_format.c_str(), in.c_str(), temporary.c_str());
  std::string line = std::string(command.data()) + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0 || !std::filesystem::exists(temporary)) return false;
  std::filesystem::rename(temporary, out);
  return true;
}

struct ExternalEncoders : testing::TestWithParam<EncoderCase> {};

TEST_P(ExternalEncoders, DecodedPlanesMatchInput) {
  const EncoderCase& c = GetParam();
  const std::string folder = test_folder("show").string();
  int32_t maxval = c.kind == rgb16 ? 65535 : 255;
  std::vector<int32_t> samples = make_samples(c, maxval);
  std::string input = folder + "/" + c.name + extension(c.kind);
  write_picture(input, c, samples, maxval);
  std::string codestream_path = folder + "/" + c.name + ".j2k";
  ASSERT_TRUE(run_into(c.command, input, codestream_path))
      << "the encoder failed (are libopenjp2-tools and ffmpeg installed? scripts/deps installs them): " << c.command;

  int32_t count = channels(c.kind);
  if (c.yuv420) {
    // What the encoder was given: ffmpeg's conversion, Y at full size, Cb and Cr halved.
    std::string raw = folder + "/" + c.name + ".yuv";
    ASSERT_TRUE(run_into("ffmpeg -v error -y -i %s -pix_fmt yuv420p -f rawvideo %s", input, raw));
    std::vector<uint8_t> planes = read_file(raw);
    int32_t cw = (c.width + 1) / 2, ch = (c.height + 1) / 2;
    ASSERT_EQ(planes.size(), size_t(c.width * c.height + 2 * cw * ch));
    samples.assign(size_t(c.width) * size_t(c.height) * 3, 0);
    for (int32_t y = 0; y < c.height; y++)
      for (int32_t x = 0; x < c.width; x++) {
        size_t j = size_t(y) * size_t(c.width) + size_t(x), half = size_t(y / 2) * size_t(cw) + size_t(x / 2);
        samples[j * 3] = planes[j];
        samples[j * 3 + 1] = planes[size_t(c.width * c.height) + half];
        samples[j * 3 + 2] = planes[size_t(c.width * c.height + cw * ch) + half];
      }
    count = 3;
  }

  std::vector<uint8_t> codestream = read_file(codestream_path);
  DecodedFrame frame;
  ASSERT_TRUE(decode_payload(codestream.data(), int64_t(codestream.size()), &frame));
  ASSERT_EQ(frame.width, c.width);
  ASSERT_EQ(frame.height, c.height);
  EXPECT_EQ(frame.is_grey, count == 1);
  EXPECT_EQ(frame.has_alpha, count == 4);
  int32_t bytes = count == 1 ? 1 : 4;
  int64_t total_error = 0, mismatches = 0;
  for (size_t j = 0; j < size_t(c.width) * size_t(c.height); j++)
    for (int32_t k = 0; k < count; k++) {
      int32_t expected = samples[j * size_t(count) + size_t(k)] & 255;  // the low 8 bits
      int32_t got = frame.pixels[j * size_t(bytes) + size_t(k)];
      total_error += std::abs(got - expected);
      mismatches += got != expected;
    }
  if (count == 3) {
    for (size_t j = 0; j < size_t(c.width) * size_t(c.height); j++) ASSERT_EQ(frame.pixels[j * 4 + 3], 255);
  }
  free_decoded_frame(&frame);
  if (c.lossless) {
    EXPECT_EQ(mismatches, 0);
  } else {
    double mean_error = double(total_error) / double(c.width * c.height * count);
    EXPECT_LT(mean_error, 6.0);
    EXPECT_GT(mismatches, 0);  // a lossy coder at 1:20 does not reproduce every sample
  }
}

const char* const opj_lossless = "opj_compress -n 3 -i %s -o %s";
const char* const opj_lossy = "opj_compress -n 4 -I -r 20 -i %s -o %s";
const char* const ffmpeg_53 = "ffmpeg -v error -y -i %s -c:v jpeg2000 -format j2k -pred dwt53 -pix_fmt rgb24 %s";

INSTANTIATE_TEST_SUITE_P(
    Encoders, ExternalEncoders,
    testing::Values(
        EncoderCase{"opj_rgb_53", rgb, 37, 23, opj_lossless, true, false},
        EncoderCase{"opj_rgba_53", rgba, 41, 29, opj_lossless, true, false},
        EncoderCase{"opj_rgb_97", rgb, 101, 67, opj_lossy, false, false},
        EncoderCase{"opj_rgba_97", rgba, 99, 71, opj_lossy, false, false},
        EncoderCase{"opj_rgb16_53", rgb16, 33, 19, opj_lossless, true, false},
        EncoderCase{"ffmpeg_rgb_53", rgb, 37, 23, ffmpeg_53, true, false},
        EncoderCase{"ffmpeg_rgb_97", rgb, 101, 67,
                    "ffmpeg -v error -y -i %s -c:v jpeg2000 -format j2k -pix_fmt rgb24 -q:v 8 %s", false, false},
        EncoderCase{"ffmpeg_grey_53", grey, 45, 31,
                    "ffmpeg -v error -y -i %s -c:v jpeg2000 -format j2k -pred dwt53 -pix_fmt gray %s", true, false},
        EncoderCase{"yuv420p", rgb, 51, 33,
                    "ffmpeg -v error -y -i %s -c:v jpeg2000 -format j2k -pred dwt53 -pix_fmt yuv420p %s", true, true}),
    [](const testing::TestParamInfo<EncoderCase>& info) { return std::string(info.param.name); });

}  // namespace
