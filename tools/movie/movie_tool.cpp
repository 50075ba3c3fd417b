// quorvalen-movie: looks into movie files (frame list, one rendered frame, a contact
// sheet) and packs JPEG 2000 codestreams into a movie file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "picture_file.h"
#include "shell/display.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/render.h"

static const char* usage_text =
    "usage: quorvalen-movie info FILE\n"
    "       quorvalen-movie pack OUT.movie FRAME.j2k...\n"
    "       quorvalen-movie render FILE INDEX OUT.png|OUT.ppm [--transposed] [--brightness B]\n"
    "       quorvalen-movie sheet FILE OUT.png [--transposed]\n"
    "\n"
    "info    prints 'frames: N', then per frame: index, payload bytes, width x height,\n"
    "        components (as decoded; 'undecodable' when the frame would be drawn black).\n"
    "pack    writes a movie file: the 5 header bytes \"QVMOV\", the frame count (32-bit\n"
    "        little-endian), then per frame its length (32-bit little-endian) and the\n"
    "        file's bytes. Each frame file must hold a raw JPEG 2000 codestream\n"
    "        (FF 4F FF 51); bytes before it are kept and skipped by the player.\n"
    "render  draws frame INDEX into the show's 640 x 480 picture exactly as the show\n"
    "        does (brightness 0..256, default 256; --transposed for sideways clips)\n"
    "        and writes all of it as PNG or binary PPM by the name's ending.\n"
    "sheet   writes a grid of numbered thumbnails of every Nth frame (at most 48).\n"
    "Errors: one line on stderr, exit status 1.\n";

static int fail(const std::string& line) {
  std::fprintf(stderr, "quorvalen-movie: %s\n", line.c_str());
  return 1;
}

static bool parse_int(const char* text, int32_t* value) {
  char* end = nullptr;
  long parsed = std::strtol(text, &end, 10);
  if (!*text || *end || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = int32_t(parsed);
  return true;
}

static bool load(const char* path) {
  if (load_movie(path, -1)) return true;
  std::fprintf(stderr, "quorvalen-movie: %s\n", movie_error());
  return false;
}

static int32_t components_of(const DecodedFrame& frame) { return frame.is_grey ? 1 : frame.has_alpha ? 4 : 3; }

static int info(const char* path) {
  if (!load(path)) return 1;
  int32_t claimed = int32_t(uint32_t(movie_clip.data[5]) | uint32_t(movie_clip.data[6]) << 8 |
                            uint32_t(movie_clip.data[7]) << 16 | uint32_t(movie_clip.data[8]) << 24);
  std::printf("frames: %d", movie_clip.frame_count);
  if (claimed != movie_clip.frame_count) std::printf(" (the header claims %d)", claimed);
  std::printf("\n");
  for (int32_t n = 0; n < movie_clip.frame_count; n++) {
    int64_t record = frame_record(n);
    const uint8_t* at = movie_clip.data + record;
    uint32_t length = uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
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

static int pack(const char* out_path, int count, char** frame_paths) {
  std::vector<uint8_t> bytes = {'Q', 'V', 'M', 'O', 'V'};
  auto put32 = [&](uint32_t value) {
    for (int32_t shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(value >> shift));
  };
  put32(uint32_t(count));
  for (int i = 0; i < count; i++) {
    std::ifstream in(frame_paths[i], std::ios::binary);
    if (!in) return fail(std::string(frame_paths[i]) + ": cannot be opened");
    std::vector<uint8_t> payload((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (find_codestream(payload.data(), int64_t(payload.size())) < 0)
      return fail(std::string(frame_paths[i]) + ": holds no JPEG 2000 codestream (FF 4F FF 51)");
    if (bytes.size() + payload.size() + 4 > size_t(INT32_MAX)) return fail("the movie would exceed 2 GiB");
    put32(uint32_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  FILE* out = std::fopen(out_path, "wb");
  if (!out) return fail(std::string(out_path) + ": cannot be written");
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !ok) return fail(std::string(out_path) + ": writing failed");
  return 0;
}

// Reads the options after the fixed arguments; false with a message on a bad one.
static bool read_options(int argc, char** argv, int first, bool allow_brightness, bool* transposed,
                         int32_t* brightness) {
  for (int i = first; i < argc; i++) {
    if (std::strcmp(argv[i], "--transposed") == 0) {
      *transposed = true;
    } else if (allow_brightness && std::strcmp(argv[i], "--brightness") == 0 && i + 1 < argc) {
      if (!parse_int(argv[++i], brightness) || *brightness < 0 || *brightness > 256) {
        fail(std::string("brightness '") + argv[i] + "' is not a number from 0 to 256");
        return false;
      }
    } else {
      fail(std::string("unknown option '") + argv[i] + "'");
      return false;
    }
  }
  return true;
}

static int render(int argc, char** argv) {
  bool transposed = false;
  int32_t brightness = 256, index = 0;
  if (!parse_int(argv[3], &index)) return fail(std::string("frame index '") + argv[3] + "' is not a number");
  if (!read_options(argc, argv, 5, true, &transposed, &brightness)) return 1;
  if (!load(argv[2])) return 1;
  if (index < 0 || index >= movie_clip.frame_count) {
    int32_t count = movie_clip.frame_count;
    free_movie();
    return fail(std::string(argv[2]) + ": frame " + std::to_string(index) + " is outside 0.." +
                std::to_string(count - 1));
  }
  std::vector<uint32_t> screen(640 * 480, 0);
  frame_buffer = screen.data();
  if (transposed)
    render_frame_transposed(index, brightness);
  else
    render_frame(index, brightness);
  frame_buffer = nullptr;
  DecodedFrame check;
  bool decodes = decode_frame(frame_record(index), &check);
  free_decoded_frame(&check);
  free_movie();
  if (!decodes) std::fprintf(stderr, "quorvalen-movie: note: frame %d does not decode; drawn black\n", index);
  std::string error;
  if (!write_picture(argv[4], picture_from_words(screen.data(), 640, 480), &error)) return fail(error);
  return 0;
}

static int sheet(int argc, char** argv) {
  bool transposed = false;
  int32_t unused = 256;
  if (!read_options(argc, argv, 4, false, &transposed, &unused)) return 1;
  if (!load(argv[2])) return 1;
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
  std::string error;
  if (!write_picture(argv[3], picture, &error)) return fail(error);
  return 0;
}

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (command == "info" && argc == 3) return info(argv[2]);
  if (command == "pack" && argc >= 3) return pack(argv[2], argc - 3, argv + 3);
  if (command == "render" && argc >= 5) return render(argc, argv);
  if (command == "sheet" && argc >= 4) return sheet(argc, argv);
  return fail("bad arguments; 'quorvalen-movie --help' shows the usage");
}
