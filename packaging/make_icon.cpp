// Build helper (not installed): the program's icon is a frame of one of the
// show's own clips, decoded as the show decodes it, cut square and scaled down.
#include <cerrno>
#include <cstdio>
#include <string>

#include "shell/command_line.h"
#include "shell/messages.h"
#include "show/decode.h"
#include "show/movie.h"
#include "tools/common/safe_output.h"
#include "tools/movie/picture_file.h"

// The size x size picture of the square at the left edge of the frame (its
// whole height), each pixel the mean of the source pixels whose centres fall
// inside it; integer arithmetic, so every build makes the same bytes.
static RgbPicture square_icon(const DecodedFrame& frame, int32_t size) {
  int32_t side = frame.width < frame.height ? frame.width : frame.height;
  int32_t bytes = frame.is_grey ? 1 : 4;
  RgbPicture icon = {size, size, std::vector<uint8_t>(size_t(size) * size_t(size) * 3)};
  for (int32_t y = 0; y < size; y++)
    for (int32_t x = 0; x < size; x++) {
      int32_t sx0 = x * side / size, sx1 = (x + 1) * side / size;
      int32_t sy0 = y * side / size, sy1 = (y + 1) * side / size;
      if (sx1 == sx0) sx1++;
      if (sy1 == sy0) sy1++;
      int64_t sum[3] = {0, 0, 0};
      for (int32_t sy = sy0; sy < sy1; sy++)
        for (int32_t sx = sx0; sx < sx1; sx++) {
          const uint8_t* p = frame.pixels + (int64_t(sy) * frame.width + sx) * bytes;
          for (int32_t k = 0; k < 3; k++) sum[k] += p[bytes == 1 ? 0 : k];
        }
      int64_t count = int64_t(sx1 - sx0) * (sy1 - sy0);
      for (int32_t k = 0; k < 3; k++)
        icon.rgb[(size_t(y) * size_t(size) + size_t(x)) * 3 + k] = uint8_t((sum[k] + count / 2) / count);
    }
  return icon;
}

int main(int argc, char** argv) {
  CLI::App app("Makes the icon from frame INDEX of a movie file: its left square, scaled to SIZE.");
  setup_command_line(app, "qv_make_icon");
  std::string movie, out;
  int32_t index = 0, size = 0;
  app.add_option("MOVIE", movie, "The movie file")->required();
  app.add_option("INDEX", index, "The frame")->required()->check(whole_number_from(0, 1000000));
  app.add_option("SIZE", size, "Width and height of the icon in pixels")->required()->check(whole_number_from(1, 1024));
  app.add_option("OUT", out, "The PNG to write")->required();
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;

  if (!load_movie(movie.c_str(), -1)) {
    print_failure(movie_error());
    return 1;
  }
  DecodedFrame frame;
  bool decoded = index < movie_clip.frame_count && decode_frame(frame_record(index), &frame);
  if (!decoded) {
    free_movie();
    print_failure(movie + ": frame " + std::to_string(index) + " does not decode");
    return 1;
  }
  RgbPicture icon = square_icon(frame, size);
  free_decoded_frame(&frame);
  free_movie();
  std::string error;
  SafeOutput file;
  if (!open_output(&file, out, {movie}, &error)) {
    print_failure(error);
    return 1;
  }
  if (!write_picture(file.file, picture_png, icon)) {
    int write_errno = errno;
    abandon_output(&file);
    print_failure(write_failure(file, write_errno));
    return 1;
  }
  if (!commit_output(&file, &error)) {
    print_failure(error);
    return 1;
  }
  return 0;
}
