// quorvalen-showdata OUTDIR: paints and encodes the nine clips and composes the
// module, writing the ten files of the show into OUTDIR, the same bytes on
// every run; one line of progress per file on stderr.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "canvas.h"
#include "clips.h"
#include "j2k_encoder.h"
#include "movie_writer.h"
#include "music.h"
#include "show_files.h"
#include "xm_writer.h"

// Raw size / coded size: about 16 KB per 400 x 300 frame.
constexpr float compression_ratio = 22.0f;

typedef void (*Painter)(int32_t frame, int32_t frame_count);

struct ClipJob {
  const char* name;
  Painter paint;
};

// In the order of show_files after the music.
static const ClipJob clip_jobs[9] = {
    {"bird4.movie", paint_bird4},        {"bird1.movie", paint_bird1},     {"bird2.movie", paint_bird2},
    {"chat1.movie", paint_cat_first_half}, {"chat3.movie", paint_cat_second_half}, {"orties.movie", paint_nettles},
    {"suicide2.movie", paint_cracking},  {"suicide.movie", paint_dissolving}, {"bird3.movie", paint_bird3},
};

static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return (std::fclose(file) == 0) && ok;
}

static bool make_clip(const std::string& dir, const ClipJob& job, const ShowFile& plan) {
  bool transposed = plan.width < plan.height;
  std::vector<std::vector<uint8_t>> frames;
  size_t largest = 0;
  for (int32_t i = 0; i < plan.frame_count; ++i) {
    job.paint(i, plan.frame_count);
    std::vector<uint8_t> rgb = canvas_to_rgb8(transposed);
    std::vector<uint8_t> code = encode_j2k(rgb, plan.width, plan.height, compression_ratio);
    if (code.empty()) {
      std::fprintf(stderr, "quorvalen-showdata: encoding frame %d of %s failed\n", i, job.name);
      return false;
    }
    largest = std::max(largest, code.size());
    frames.push_back(std::move(code));
  }
  int64_t size = write_movie(dir + "/" + job.name, frames);
  if (size < 0) return false;
  std::fprintf(stderr, "%-15s %3d frames  %dx%d  largest frame %zu  %lld bytes%s\n", job.name, plan.frame_count,
               plan.width, plan.height, largest, static_cast<long long>(size),
               size == plan.expected_size ? "" : "  (differs from the expected size)");
  return true;
}

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: quorvalen-showdata OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];
  XmModule module = compose_music();
  std::vector<uint8_t> xm = write_xm(module);
  if (!write_file(dir + "/music.zik", xm)) {
    std::fprintf(stderr, "quorvalen-showdata: cannot write %s/music.zik\n", dir.c_str());
    return 1;
  }
  std::fprintf(stderr, "%-15s %zu patterns  %zu instruments  %zu bytes%s\n", "music.zik", module.patterns.size(),
               module.instruments.size(), xm.size(),
               static_cast<int64_t>(xm.size()) == show_files[0].expected_size ? "" : "  (differs from the expected size)");
  for (int i = 0; i < 9; ++i) {
    if (std::strcmp(clip_jobs[i].name, show_files[i + 1].name) != 0) return 1;
    if (!make_clip(dir, clip_jobs[i], show_files[i + 1])) return 1;
  }
  return 0;
}
