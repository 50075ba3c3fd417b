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
#include "show/movie_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The clip, copied to a block of exactly its size so that a read past it is caught.
  std::vector<uint8_t> file = movie_file_bytes({std::vector<uint8_t>(data, data + size)}, 1);
  uint8_t* clip = static_cast<uint8_t*>(std::malloc(file.size()));
  std::memcpy(clip, file.data(), file.size());
  movie_clip = MovieClip{clip, int64_t(file.size()), 1};
  alloc_frame_buffer();

  DecodedFrame frame = {};
  if (decode_frame(frame_record(0), &frame)) {
    // Only pictures that decode are worth the two renderers' second decode.
    render_frame(0, 256);
    render_frame_transposed(0, 100);
  }
  free_decoded_frame(&frame);

  free_frame_buffer();
  movie_clip = MovieClip{};
  std::free(clip);
  return 0;
}
