// Fuzz target: bytes as one frame payload, held as the only frame of a clip in
// memory, through decode_frame, render_frame and render_frame_transposed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell/display.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint32_t> screen(640 * 480);
  static bool table_built = false;
  if (!table_built) {
    build_product_table();
    table_built = true;
  }
  // The clip: 5 header bytes, count 1, the record's length, the payload.
  int64_t clip_size = 13 + int64_t(size);
  uint8_t* clip = static_cast<uint8_t*>(std::malloc(size_t(clip_size)));
  std::memcpy(clip, "QVMOV\x01\x00\x00\x00", 9);
  uint32_t length = uint32_t(size);
  for (int32_t i = 0; i < 4; i++) clip[9 + i] = uint8_t(length >> (8 * i));
  if (size > 0) std::memcpy(clip + 13, data, size);
  movie_clip = MovieClip{clip, clip_size, 1};
  frame_buffer = screen.data();

  DecodedFrame frame = {};
  if (decode_frame(frame_record(0), &frame)) {
    // Only pictures that decode are worth the two renderers' second decode.
    render_frame(0, 256);
    render_frame_transposed(0, 100);
  }
  free_decoded_frame(&frame);

  frame_buffer = nullptr;
  movie_clip = MovieClip{};
  std::free(clip);
  return 0;
}
