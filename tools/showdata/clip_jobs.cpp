// The clip table: which painter makes which movie file, and the making of one
// stored frame (painted upright, stored transposed where the show turns it).
#include <cstring>

#include "canvas.h"
#include "clips.h"
#include "tools/common/j2k_encoder.h"

// Raw size / coded size: about 16 KB per 400 x 300 frame.
constexpr float compression_ratio = 22.0f;

// The show plays the clips stored 300 x 400 transposed (data/quorvalen.show).
const ClipJob clip_jobs[clip_job_count] = {
    {"bird4.movie", paint_bird4, 60, 400, 300},
    {"bird1.movie", paint_bird1, 60, 400, 300},
    {"bird2.movie", paint_bird2, 50, 300, 400},
    {"chat1.movie", paint_cat_first_half, 40, 300, 400},
    {"chat3.movie", paint_cat_second_half, 40, 300, 400},
    {"orties.movie", paint_nettles, 90, 400, 300},
    {"suicide2.movie", paint_cracking, 60, 300, 400},
    {"suicide.movie", paint_dissolving, 101, 400, 300},
    {"bird3.movie", paint_bird3, 80, 300, 400},
};

int32_t clip_job_named(const char* name) {
  for (int32_t job = 0; job < clip_job_count; job++)
    if (std::strcmp(clip_jobs[job].name, name) == 0) return job;
  return -1;
}

std::vector<uint8_t> make_clip_frame(int32_t job, int32_t frame) {
  const ClipJob& clip = clip_jobs[job];
  clip.paint(frame, clip.frame_count);
  bool transposed = clip.width < clip.height;
  return encode_j2k(canvas_to_rgb8(transposed), clip.width, clip.height, compression_ratio);
}
