// Fuzz target: bytes as a movie file through load_movie, frame_record and
// decode_frame for every frame, then both renderers on what decodes.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_common.h"
#include "shell/display.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/render.h"

// Frames walked per input; a file may declare millions of tiny records.
static const int32_t max_frames_walked = 64;
// Drawing is the codestream target's work; here only the first picture that
// decodes goes through both renderers, which keeps one input in milliseconds.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = write_scratch_file(data, size, ".movie");
  reset_movie();
  if (!load_movie(path, -1)) {
    if (movie_error()[0] == 0) __builtin_trap();
    return 0;
  }
  alloc_frame_buffer();
  int32_t frames = movie_clip.frame_count < max_frames_walked ? movie_clip.frame_count : max_frames_walked;
  bool drawn = false;
  for (int32_t i = -1; i <= frames; i++) {
    int64_t record = frame_record(i);
    if (record < 0 || record > movie_clip.size) __builtin_trap();
    DecodedFrame frame = {};
    if (decode_frame(record, &frame) && !drawn) {
      render_frame(i, 256);
      render_frame_transposed(i, 128);
      drawn = true;
    }
    free_decoded_frame(&frame);
  }
  free_frame_buffer();
  free_movie();
  return 0;
}
