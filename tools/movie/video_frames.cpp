// Video frames through ffmpeg: the container signatures, the ffmpeg command that
// turns the range of frames into a stream of binary PPM pictures on a pipe, and
// the reading of that stream.
#include "video_frames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "shell/messages.h"
#include "tools/common/ffmpeg.h"

bool looks_like_video(const std::vector<uint8_t>& head) {
  // A head too short for a signature simply does not match it, so short files need no separate
  // test.
  auto at = [&](size_t offset, std::string_view bytes) {
    return head.size() >= offset + bytes.size() && std::memcmp(head.data() + offset, bytes.data(), bytes.size()) == 0;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes: as a plain C string the MPEG program stream mark would be
  // empty and match everything. ISO media has a 4-byte box size before "ftyp". Transport stream
  // packets are 188 bytes long and each starts with 0x47, so two in step are asked for.
  return at(4, "ftyp"sv) || at(0, "\x1A\x45\xDF\xA3"sv) || (at(0, "RIFF"sv) && at(8, "AVI "sv)) ||
         at(0, "OggS"sv) || at(0, "\x00\x00\x01\xBA"sv) || at(0, "FLV"sv) || at(0, "GIF87a"sv) ||
         at(0, "GIF89a"sv) || (head.size() > 188 && head[0] == 0x47 && head[188] == 0x47);
}

// The next whitespace-separated number of a PPM header (comments skipped); -1 at
// the end of the stream or on anything else.
static int64_t header_number(FILE* in) {
  // Reading a number also consumes the one character after it. After maxval that is the single
  // blank before the samples, so read_ppm can go straight on to the pixels.
  int c = std::fgetc(in);
  while (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#') {
    if (c == '#')
      while (c != '\n' && c != EOF) c = std::fgetc(in);
    c = std::fgetc(in);
  }
  int64_t value = -1;
  while (c >= '0' && c <= '9') {
    value = (value < 0 ? 0 : value * 10) + (c - '0');
    // Caps a side at 1048576, which keeps width * height * 3 in read_ppm well within 64 bits.
    if (value > 1 << 20) return -1;
    c = std::fgetc(in);
  }
  return value;
}

// One picture of the stream: 1 read, 0 at its end, -1 when it is cut short.
static int32_t read_ppm(FILE* in, RgbPicture* picture) {
  const int first = std::fgetc(in);
  // Only an end before the first byte of a picture is the orderly end of the stream; a later one
  // counts as cut short.
  if (first == EOF) return 0;
  if (first != 'P' || std::fgetc(in) != '6') return -1;
  const int64_t width = header_number(in), height = header_number(in), maxval = header_number(in);
  if (width <= 0 || height <= 0 || maxval != 255) return -1;
  picture->width = int32_t(width);
  picture->height = int32_t(height);
  // The caller passes the same picture for each frame, so the buffer is reused, and it regains its
  // size if take moved the bytes out.
  picture->rgb.resize(size_t(width * height * 3));
  return std::fread(picture->rgb.data(), 1, picture->rgb.size(), in) == picture->rgb.size() ? 1 : -1;
}

// ffmpeg's first line of complaint, for our line.
static std::string first_line(const std::string& said) {
  std::string line = said.substr(0, said.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return escape_controls(line);
}

bool read_video_frames(const std::string& path, const VideoRange& range,
                       const std::function<bool(RgbPicture&, std::string*)>& take, std::string* error) {
  const std::string ffmpeg = find_ffmpeg();
  if (ffmpeg.empty()) {
    *error = path + ": is no picture or codestream, and ffmpeg, which reads videos, is not installed";
    return false;
  }
  std::string filters;
  // The backslash keeps ffmpeg from taking the comma as the separator between two filters. select
  // stands before scale, so skipped frames are not scaled.
  if (range.from > 0) filters = "select=gte(n\\," + std::to_string(range.from) + ")";
  if (range.width > 0) {
    if (!filters.empty()) filters += ",";
    filters += "scale=" + std::to_string(range.width) + ":" + std::to_string(range.height) + ":flags=bicubic";
  }
  const std::string count = std::to_string(range.count);
  // args holds bare pointers into path, filters and count, so these strings must stay unchanged
  // until ffmpeg has started. Passthrough keeps ffmpeg from duplicating or dropping frames to even
  // out the rate, which would upset the frame count.
  std::vector<const char*> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", path.c_str(), "-map", "0:v:0",
                                   "-an", "-sn", "-dn", "-fps_mode", "passthrough"};
  if (!filters.empty()) {
    args.push_back("-vf");
    args.push_back(filters.c_str());
  }
  // The limit counts frames after select: from 30 with count 10 yields frames 30 to 39.
  if (range.count >= 0) {
    args.push_back("-frames:v");
    args.push_back(count.c_str());
  }
  // Yields P6 pictures with maxval 255, the one form read_ppm accepts, on standard output.
  for (const char* a : {"-f", "image2pipe", "-c:v", "ppm", "-pix_fmt", "rgb24", "-"}) args.push_back(a);
  args.push_back(nullptr);
  FfmpegRun run;
  if (!start_ffmpeg(ffmpeg, args.data(), ffmpeg_output_pipe, &run)) {
    *error = file_failure(ffmpeg, "cannot be started", errno);
    return false;
  }
  RgbPicture picture;
  int32_t frames = 0, got = 0;
  bool taken = true;
  while (taken && (got = read_ppm(run.output, &picture)) == 1) {
    frames++;
    taken = take(picture, error);
  }
  // take has already set *error, so ffmpeg is stopped and its own messages are not collected.
  if (!taken) {
    stop_ffmpeg(&run, nullptr);
    return false;
  }
  std::string said;
  const bool ended = finish_ffmpeg(&run, &said);
  // Frames handed to take before this point are not withdrawn, so on false the caller has to
  // discard them.
  if (!ended || got < 0) {
    *error = path + ": ffmpeg cannot read it as a video" + (said.empty() ? "" : ": " + first_line(said));
    return false;
  }
  // ffmpeg also ends well when range.from lies past the last frame, so an empty result is caught
  // here.
  if (frames == 0) {
    *error = path + ": has no frames" + (range.from > 0 ? " from frame " + std::to_string(range.from) + " on" : "");
    return false;
  }
  return true;
}
