// quorvalen-showdata OUTDIR: makes every file the built-in show names (its show
// file, found as the show finds it): paints and encodes the clips, composes the
// module, and writes them and the show file into OUTDIR, the same bytes on every
// run; one line of progress per file on stderr.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "clips.h"
#include "movie_writer.h"
#include "music.h"
#include "shell/command_line.h"
#include "shell/data_search.h"
#include "show/show_file.h"
#include "xm_writer.h"

static bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return (std::fclose(file) == 0) && ok;
}

// The module the generator composes, by the name the show gives it.
static const char* const composed_module = "music.zik";

// Makes clip job `job` into its movie file under dir; false after one line on
// stderr when a frame cannot be encoded or the file cannot be written.
// expected_size is the size the show waits for (-1: none).
static bool make_clip(const std::string& dir, int32_t job, int32_t expected_size) {
  const ClipJob& clip = clip_jobs[job];
  std::vector<std::vector<uint8_t>> frames;
  size_t largest = 0;
  for (int32_t i = 0; i < clip.frame_count; ++i) {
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
  std::fprintf(stderr, "%-15s %3d frames  %dx%d  largest frame %zu  %lld bytes%s\n", clip.name, clip.frame_count,
               clip.width, clip.height, largest, static_cast<long long>(size),
               expected_size < 0 || size == expected_size ? "" : "  (differs from the size the show waits for)");
  return true;
}

int main(int argc, char** argv) {
  CLI::App app("Makes the built-in show's data: reads its show file (quorvalen.show, found as\n"
               "the show finds it), paints and encodes every movie clip it names, composes its\n"
               "module, and writes them with the show file into OUTDIR, the same bytes on every\n"
               "run with the same OpenJPEG. One line of progress per file goes to stderr.");
  setup_command_line(app, "quorvalen-showdata");
  app.footer("Failures print one line on stderr and exit with status 1; usage errors exit with 2.");
  std::string dir;
  app.add_option("OUTDIR", dir, "An existing folder to write the files into")->required();
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  DataSearch search = find_data_folder(builtin_show_name, program_folder());
  if (search.folder.empty()) {
    std::fprintf(stderr, "quorvalen-showdata: the built-in show was not found (no %s in %s)\n", builtin_show_name,
                 search.tried.c_str());
    return 1;
  }
  // The show file as it is: the files it names need not exist yet, so it is
  // read for its names and sizes, not checked against the files.
  const std::string show_path = search.folder + "/" + builtin_show_name;
  Show names;
  std::string error;
  if (!parse_show(show_path.c_str(), &names, &error)) {
    std::fprintf(stderr, "quorvalen-showdata: %s\n", error.c_str());
    return 1;
  }
  for (const ShowDataFile& file : names.files) {
    if (file.is_module ? file.name == composed_module : clip_job_named(file.name.c_str()) >= 0) continue;
    std::fprintf(stderr, "quorvalen-showdata: %s names %s, which this program does not make\n", show_path.c_str(),
                 file.name.c_str());
    return 1;
  }
  for (const ShowDataFile& file : names.files) {
    if (file.is_module) {
      XmModule module = compose_music();
      std::vector<uint8_t> xm = write_xm(module);
      if (!write_file(dir + "/" + file.name, xm)) {
        std::fprintf(stderr, "quorvalen-showdata: cannot write %s/%s\n", dir.c_str(), file.name.c_str());
        return 1;
      }
      std::fprintf(stderr, "%-15s %zu patterns  %zu instruments  %zu bytes%s\n", file.name.c_str(),
                   module.patterns.size(), module.instruments.size(), xm.size(),
                   file.wait_size < 0 || int64_t(xm.size()) == file.wait_size
                       ? ""
                       : "  (differs from the size the show waits for)");
    } else if (!make_clip(dir, clip_job_named(file.name.c_str()), file.wait_size)) {
      return 1;
    }
  }
  std::vector<uint8_t> show_bytes;
  if (FILE* in = std::fopen(show_path.c_str(), "rb")) {
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) show_bytes.insert(show_bytes.end(), buffer, buffer + n);
    std::fclose(in);
  }
  if (show_bytes.empty() || !write_file(dir + "/" + builtin_show_name, show_bytes)) {
    std::fprintf(stderr, "quorvalen-showdata: cannot copy %s to %s\n", show_path.c_str(), dir.c_str());
    return 1;
  }
  return 0;
}
