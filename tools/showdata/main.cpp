// quorvalen-showdata OUTDIR: paints and encodes the nine clips and composes the
// module, writing the ten files of the show into OUTDIR, the same bytes on
// every run; one line of progress per file on stderr.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "clips.h"
#include "movie_writer.h"
#include "music.h"
#include "shell/command_line.h"
#include "show_files.h"
#include "xm_writer.h"

static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return (std::fclose(file) == 0) && ok;
}

// Makes clip job `job` into its movie file under dir; false after one line on
// stderr when a frame cannot be encoded or the file cannot be written.
static bool make_clip(const std::string& dir, int32_t job) {
  const ClipJob& clip = clip_jobs[job];
  const ShowFile& plan = show_files[job + 1];
  std::vector<std::vector<uint8_t>> frames;
  size_t largest = 0;
  for (int32_t i = 0; i < plan.frame_count; ++i) {
    std::vector<uint8_t> code = make_clip_frame(job, i);
    if (code.empty()) {
      std::fprintf(stderr, "quorvalen-showdata: encoding frame %d of %s failed\n", i, clip.name);
      return false;
    }
    largest = std::max(largest, code.size());
    frames.push_back(std::move(code));
  }
  int64_t size = write_movie(dir + "/" + clip.name, frames);
  if (size < 0) return false;
  std::fprintf(stderr, "%-15s %3d frames  %dx%d  largest frame %zu  %lld bytes%s\n", clip.name, plan.frame_count,
               plan.width, plan.height, largest, static_cast<long long>(size),
               size == plan.expected_size ? "" : "  (differs from the expected size)");
  return true;
}

int main(int argc, char** argv) {
  CLI::App app("Makes the show's data: paints and encodes the nine movie clips and composes the\n"
               "module, and writes the ten files into OUTDIR, the same bytes on every run with\n"
               "the same OpenJPEG. One line of progress per file goes to stderr.");
  setup_command_line(app, "quorvalen-showdata");
  app.footer("Failures print one line on stderr and exit with status 1; usage errors exit with 2.");
  std::string dir;
  app.add_option("OUTDIR", dir, "An existing folder to write the files into")->required();
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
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
    if (!make_clip(dir, i)) return 1;
  }
  return 0;
}
