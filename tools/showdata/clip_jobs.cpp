// The clip table: which painter makes which movie file, and the making of one
// stored frame (painted upright, stored transposed where the show turns it).
#include <cstring>

#include "canvas.h"
#include "clips.h"
#include "tools/common/j2k_encoder.h"
#include "show_files.h"

// Raw size / coded size: about 16 KB per 400 x 300 frame.
constexpr float compression_ratio = 22.0f;

const ClipJob clip_jobs[9] = {
    {"bird4.movie", paint_bird4},
    {"bird1.movie", paint_bird1},
    {"bird2.movie", paint_bird2},
    {"chat1.movie", paint_cat_first_half},
    {"chat3.movie", paint_cat_second_half},
    {"orties.movie", paint_nettles},
    {"suicide2.movie", paint_cracking},
    {"suicide.movie", paint_dissolving},
    {"bird3.movie", paint_bird3},
};

std::vector<uint8_t> make_clip_frame(int32_t job, int32_t frame) {
  const ShowFile& plan = show_files[job + 1];
  if (std::strcmp(plan.name, clip_jobs[job].name) != 0) return {};
  clip_jobs[job].paint(frame, plan.frame_count);
  bool transposed = plan.width < plan.height;
  return encode_j2k(canvas_to_rgb8(transposed), plan.width, plan.height, compression_ratio);
}
