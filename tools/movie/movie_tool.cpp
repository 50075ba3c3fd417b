// quorvalen-movie: looks into movie files (frame list, one rendered frame, a contact
// sheet) and packs JPEG 2000 codestreams, or pictures and video frames it encodes
// itself, into a movie file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "picture_file.h"
#include "video_frames.h"
#include "shell/command_line.h"
#include "shell/display.h"
#include "shell/messages.h"
#include "tools/common/input_file.h"
#include "tools/common/j2k_encoder.h"
#include "tools/common/safe_output.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/render.h"
#include "show/movie_format.h"

// The command line: the subcommand's operands and options.
struct MovieRequest {
  std::string file;                  // info, render, sheet: the movie file
  std::string out;                   // pack: the movie file; render, sheet: the picture
  std::vector<std::string> frames;   // pack: codestream or picture files, in order
  int32_t index = 0;                 // render: the frame
  bool transposed = false;           // render, sheet: the clip is stored sideways
  int32_t brightness = 256;          // render: 0..256
  double ratio = 20.0;               // pack: compression ratio of the pictures encoded
  bool lossless = false;             // pack: encode pictures with the reversible 5/3 wavelet
  VideoRange video;                  // pack: the frames of a video, and their size
  bool video_options = false;        // pack: --from, --frames or --size given
};

static int fail(const std::string& line) {
  print_failure(line);
  return 1;
}

// A movie file by its look: the mark pack writes at its start, or a frame that
// holds a codestream. Any other file would list as frames the show never draws.
static bool looks_like_movie() {
  if (movie_clip.size >= 5 && std::memcmp(movie_clip.data, "QVMOV", 5) == 0) return true;
  for (int32_t n = 0; n < movie_clip.frame_count; n++) {
    int64_t record = frame_record(n);
    int64_t length = movie_record_length(movie_clip.data, movie_clip.size, record);
    if (length > 0 && find_codestream(movie_clip.data + record + movie_record_header_bytes, length) >= 0) return true;
  }
  return false;
}

// Loads the movie file at path; false after its one line when it cannot be
// loaded or is not a movie file.
static bool load(const char* path) {
  if (!load_movie(path, -1)) {
    print_failure(movie_error());
    return false;
  }
  if (looks_like_movie()) return true;
  free_movie();
  print_failure(std::string(path) + ": is not a movie file (it starts with no \"QVMOV\" and no frame holds a JPEG 2000 codestream)");
  return false;
}

// Writes the picture through its output's temporary; the exit status.
static int write_picture_output(SafeOutput* out, const RgbPicture& picture) {
  if (!write_picture(out->file, picture_format_of(out->name), picture)) {
    int write_errno = errno;
    abandon_output(out);
    return fail(write_failure(*out, write_errno));
  }
  std::string error;
  if (!commit_output(out, &error)) return fail(error);
  return 0;
}

// The check of a picture output's name on the command line.
static CLI::Validator picture_name() {
  return CLI::Validator(
      [](std::string& name) {
        if (picture_format_of(name) != picture_unknown) return std::string();
        return "'" + escape_controls(name) + "' ends in neither .png nor .ppm";
      },
      "", "picture_name");
}

// Grey is tested first, so a grey frame counts as 1 component whatever has_alpha says.
static int32_t components_of(const DecodedFrame& frame) { return frame.is_grey ? 1 : frame.has_alpha ? 4 : 3; }

static int info(const MovieRequest& request) {
  if (!load(request.file.c_str())) return 1;
  // The count in the header can differ from the number of frames the loader settled on. The loop
  // below goes by the loader's count, and the header's is printed only when the two disagree.
  int32_t claimed = movie_claimed_count(movie_clip.data, movie_clip.size);
  std::printf("frames: %d", movie_clip.frame_count);
  if (claimed != movie_clip.frame_count) std::printf(" (the header claims %d)", claimed);
  std::printf("\n");
  for (int32_t n = 0; n < movie_clip.frame_count; n++) {
    // The record starts with the 32-bit payload length, which is read straight from the file
    // bytes, so it can be printed for a frame that does not decode as well.
    int64_t record = frame_record(n);
    uint32_t length = movie_u32(movie_clip.data, movie_clip.size, record);
    DecodedFrame frame;
    if (decode_frame(record, &frame))
      std::printf("%d %u %dx%d %d\n", n, length, frame.width, frame.height, components_of(frame));
    else
      std::printf("%d %u undecodable\n", n, length);
    free_decoded_frame(&frame);
  }
  free_movie();
  return 0;
}

// The frames packed so far, the size they share and where it came from.
struct Packing {
  std::vector<std::vector<uint8_t>> payloads;
  size_t total = size_t(movie_header_bytes);
  int32_t width = 0, height = 0;
  std::string first_picture;
  float ratio = 20.0f;  // 0: without loss
};

static bool add_payload(Packing* packing, std::vector<uint8_t> payload, std::string* error) {
  packing->total += payload.size() + size_t(movie_record_header_bytes);
  if (packing->total > size_t(INT32_MAX)) {
    *error = "the movie would exceed 2 GiB";
    return false;
  }
  packing->payloads.push_back(std::move(payload));
  return true;
}

// Encodes a picture (from a file, or a video's frame: source names it) as the
// next frame; every picture of a movie has the size of the first, within the
// size the show decodes.
static bool add_picture(Packing* packing, const std::string& source, const RgbPicture& picture, std::string* error) {
  const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
  if (picture.width > max_frame_side || picture.height > max_frame_side) {
    *error = source + ": is " + size + ", more than the " + std::to_string(max_frame_side) +
             " pixels a side the show decodes (a video can be scaled with --size)";
    return false;
  }
  if (packing->first_picture.empty()) {
    packing->first_picture = source;
    packing->width = picture.width;
    packing->height = picture.height;
  } else if (picture.width != packing->width || picture.height != packing->height) {
    *error = source + ": is " + size + ", but " + packing->first_picture + " is " + std::to_string(packing->width) +
             "x" + std::to_string(packing->height);
    return false;
  }
  std::vector<uint8_t> payload = encode_j2k(picture.rgb, picture.width, picture.height, packing->ratio);
  if (payload.empty()) {
    *error = source + ": the JPEG 2000 encoder refused the picture";
    return false;
  }
  return add_payload(packing, std::move(payload), error);
}

// Every frame of the video at path in request.video's range.
static bool add_video(Packing* packing, const std::string& path, const MovieRequest& request, std::string* error) {
  int32_t n = request.video.from;
  return read_video_frames(
      path, request.video,
      [&](RgbPicture& picture, std::string* why) {
        return add_picture(packing, path + " frame " + std::to_string(n++), picture, why);
      },
      error);
}

// Whether the file at path begins like a video; a file that cannot be read is
// left to read_input_file to report.
static bool video_file(const std::string& path) {
  std::vector<uint8_t> head(4096);
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  return looks_like_video(head);
}

// Packs the frame files in order. A codestream file is packed as it is; a
// picture is encoded first (9/7 at the request's ratio, or 5/3 without loss), and
// so is every frame of a video, decoded by ffmpeg (a video is never read whole
// here); all pictures must have the size of the first.
static int pack_into(const MovieRequest& request, SafeOutput* out) {
  Packing packing;
  packing.ratio = request.lossless ? 0.0f : float(request.ratio);
  bool any_video = false;
  std::string error;
  for (const std::string& path : request.frames) {
    if (video_file(path)) {
      any_video = true;
      if (!add_video(&packing, path, request, &error)) return fail(error);
      continue;
    }
    std::vector<uint8_t> payload;
    if (!read_input_file(path, &payload, &error)) return fail(error);
    if (looks_like_picture(payload)) {
      RgbPicture picture;
      if (!read_picture(path, payload, &picture, &error) || !add_picture(&packing, path, picture, &error))
        return fail(error);
    } else if (find_codestream(payload.data(), int64_t(payload.size())) >= 0) {
      if (!add_payload(&packing, std::move(payload), &error)) return fail(error);
    } else {
      // Neither: perhaps a video of a kind told by no signature here.
      any_video = true;
      if (!add_video(&packing, path, request, &error)) {
        return fail(path + ": is no picture (PNG, PPM), holds no JPEG 2000 codestream (FF 4F FF 51), and " +
                    error.substr(path.size() + 2));
      }
    }
  }
  if (request.video_options && !any_video)
    return fail("--from, --frames and --size choose a video's frames; none of the files is a video");
  std::vector<uint8_t> bytes = movie_file_bytes(packing.payloads, int32_t(packing.payloads.size()));
  if (std::fwrite(bytes.data(), 1, bytes.size(), out->file) != bytes.size()) return fail(write_failure(*out, errno));
  if (!commit_output(out, &error)) return fail(error);
  return 0;
}

static int pack(const MovieRequest& request) {
  SafeOutput out;
  std::string error;
  if (!open_output(&out, request.out, request.frames, &error)) return fail(error);
  int status = pack_into(request, &out);
  if (status != 0) abandon_output(&out);
  return status;
}

static int render(const MovieRequest& request) {
  int32_t index = request.index, brightness = request.brightness;
  bool transposed = request.transposed;
  SafeOutput out;
  std::string error;
  if (!open_output(&out, request.out, {request.file}, &error)) return fail(error);
  if (!load(request.file.c_str())) {
    abandon_output(&out);
    return 1;
  }
  if (index < 0 || index >= movie_clip.frame_count) {
    int32_t count = movie_clip.frame_count;
    free_movie();
    abandon_output(&out);
    if (count == 0) return fail(request.file + ": has no frames");
    return fail(request.file + ": frame " + std::to_string(index) + " is outside 0.." +
                std::to_string(count - 1));
  }
  alloc_frame_buffer();
  if (transposed)
    render_frame_transposed(index, brightness);
  else
    render_frame(index, brightness);
  std::vector<uint32_t> screen(display.frame_buffer, display.frame_buffer + display_width * display_height);
  free_frame_buffer();
  DecodedFrame check;
  bool decodes = decode_frame(frame_record(index), &check);
  free_decoded_frame(&check);
  free_movie();
  if (!decodes) print_failure("note: frame " + std::to_string(index) + " does not decode; drawn black");
  return write_picture_output(&out, picture_from_words(screen.data(), display_width, display_height));
}

static int sheet(const MovieRequest& request) {
  bool transposed = request.transposed;
  SafeOutput out;
  std::string error;
  if (!open_output(&out, request.out, {request.file}, &error)) return fail(error);
  if (!load(request.file.c_str())) {
    abandon_output(&out);
    return 1;
  }
  const int32_t cell_w = 160, cell_h = 120, label_h = 14, columns = 8, most = 48;
  int32_t count = movie_clip.frame_count;
  int32_t every = count > most ? (count + most - 1) / most : 1;
  int32_t shown = count > 0 ? (count + every - 1) / every : 0;
  int32_t rows = shown > 0 ? (shown + columns - 1) / columns : 1;
  RgbPicture picture = {columns * cell_w, rows * (cell_h + label_h),
                        std::vector<uint8_t>(size_t(columns * cell_w) * size_t(rows * (cell_h + label_h)) * 3, 32)};
  for (int32_t t = 0; t < shown; t++) {
    int32_t n = t * every, left = (t % columns) * cell_w, top = (t / columns) * (cell_h + label_h);
    draw_number(&picture, n, left + 3, top + 2, 2, 230);
    DecodedFrame frame;
    if (!decode_frame(frame_record(n), &frame)) continue;  // left dark: the show draws it black
    if (transposed) transpose_frame(&frame);
    // Fit the frame into the cell keeping its shape; nearest pixel.
    int32_t w = cell_w - 4, h = int32_t(int64_t(w) * frame.height / frame.width);
    if (h > cell_h - 4) {
      h = cell_h - 4;
      w = int32_t(int64_t(h) * frame.width / frame.height);
    }
    int32_t bytes = frame.is_grey ? 1 : 4;
    for (int32_t y = 0; y < h; y++)
      for (int32_t x = 0; x < w; x++) {
        const uint8_t* source =
            frame.pixels + (int64_t(y) * frame.height / h * frame.width + int64_t(x) * frame.width / w) * bytes;
        uint8_t* at = &picture.rgb[(size_t(top + label_h + y) * size_t(picture.width) + size_t(left + 2 + x)) * 3];
        for (int32_t k = 0; k < 3; k++) at[k] = source[bytes == 1 ? 0 : k];
      }
    free_decoded_frame(&frame);
  }
  free_movie();
  return write_picture_output(&out, picture);
}

int main(int argc, char** argv) {
  CLI::App app("Looks into the show's movie files and makes new ones.");
  setup_command_line(app, "quorvalen-movie");
  app.require_subcommand(1);
  MovieRequest request;

  CLI::App* info_command = app.add_subcommand(
      "info", "Print 'frames: N', then per frame: index, payload bytes, width x height and\n"
              "components as decoded ('undecodable' when the show would draw it black)");
  info_command->add_option("FILE", request.file, "The movie file")->required();

  CLI::App* pack_command = app.add_subcommand(
      "pack", "Write a movie file of the frames in order. A frame file holding a raw JPEG 2000\n"
              "codestream (FF 4F FF 51) is packed as it is, bytes before the codestream kept\n"
              "and skipped by the player; a PNG or PPM picture is encoded first, and so is\n"
              "every frame of a video file, which ffmpeg decodes (--from, --frames, --size).\n"
              "All pictures keep their size, one size for the movie, at most 4096 a side");
  pack_command->add_option("OUT", request.out, "The movie file to write")->required();
  pack_command->add_option("FRAME", request.frames, "Codestream, picture or video files, in order")->required();
  CLI::Option* ratio = pack_command
      ->add_option("--ratio", request.ratio,
                   "Compression ratio (raw size / coded size) of the pictures, irreversible 9/7\n"
                   "wavelet like the show's own clips")
      ->type_name("R")
      ->check(number_from(1, 1000));
  pack_command->add_flag("--lossless", request.lossless, "Encode the pictures without loss (reversible 5/3)")
      ->excludes(ratio);
  pack_command->add_option("--from", request.video.from, "A video's first frame to pack, counted from 0")
      ->type_name("N")
      ->check(whole_number_from(0, INT32_MAX));
  pack_command->add_option("--frames", request.video.count, "How many of a video's frames to pack (default: to its end)")
      ->type_name("N")
      ->default_str("")
      ->check(whole_number_from(1, INT32_MAX));
  std::string size;
  pack_command->add_option("--size", size, "Scale a video's frames to W x H pixels (default: its own size)")
      ->type_name("WxH")
      ->check(CLI::Validator(
          [](std::string& text) {
            int32_t w = 0, h = 0;
            char end = 0;
            if (std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &end) == 2 && w >= 1 && h >= 1 && w <= max_frame_side &&
                h <= max_frame_side)
              return std::string();
            return "must be WxH, each from 1 to " + std::to_string(max_frame_side) + " (e.g. 400x300)";
          },
          "", "size"));

  CLI::App* render_command = app.add_subcommand(
      "render", "Draw frame INDEX into the show's 640 x 480 picture exactly as the show does and\n"
                "write all of it as PNG or binary PPM, by the name's ending");
  render_command->add_option("FILE", request.file, "The movie file")->required();
  render_command->add_option("INDEX", request.index, "The frame, counted from 0")->required();
  render_command->add_option("OUT", request.out, "The picture to write (.png or .ppm)")->required()->check(picture_name());
  render_command->add_flag("--transposed", request.transposed, "The clip is stored sideways (turned as the show does)");
  render_command->add_option("--brightness", request.brightness, "Brightness, 256 for full")
      ->type_name("B")
      ->check(whole_number_from(0, 256));

  CLI::App* sheet_command = app.add_subcommand(
      "sheet", "Write a grid of numbered thumbnails of every Nth frame (at most 48)");
  sheet_command->add_option("FILE", request.file, "The movie file")->required();
  sheet_command->add_option("OUT", request.out, "The picture to write (.png or .ppm)")->required()->check(picture_name());
  sheet_command->add_flag("--transposed", request.transposed, "The clip is stored sideways");

  // Set last, so that the commands do not take them over as their own.
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  app.footer(
      "A movie file holds its frames as JPEG 2000 codestreams: the 5 header bytes \"QVMOV\",\n"
      "the frame count (32-bit little-endian), then per frame its length (32-bit\n"
      "little-endian) and its bytes.\n"
      "\n"
      "Examples:\n"
      "  quorvalen-movie info FILE\n"
      "                              The frames of a movie file\n"
      "  quorvalen-movie pack OUT.movie frames/*.png [--ratio R | --lossless]\n"
      "                              A movie file from a folder of pictures\n"
      "  quorvalen-movie pack OUT.movie clip.mp4 [--from N] [--frames N] [--size WxH]\n"
      "                              A movie file from frames of a video (through ffmpeg)\n"
      "  quorvalen-movie render FILE INDEX OUT.png|OUT.ppm [--transposed] [--brightness B]\n"
      "                              One frame as the show draws it\n"
      "  quorvalen-movie sheet FILE OUT.png [--transposed]\n"
      "                              Thumbnails of a whole clip\n"
      "\n"
      "'quorvalen-movie COMMAND --help' describes one command. Options may come before or\n"
      "after the files; '--' ends the options. Failures print one line on stderr and\n"
      "exit with status 1; usage errors exit with 2.");

  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  if (!size.empty()) std::sscanf(size.c_str(), "%dx%d", &request.video.width, &request.video.height);
  request.video_options = pack_command->count("--from") + pack_command->count("--frames") + pack_command->count("--size") > 0;
  if (info_command->parsed()) return info(request);
  catch_interruptions();
  if (pack_command->parsed()) return pack(request);
  if (render_command->parsed()) return render(request);
  return sheet(request);
}
