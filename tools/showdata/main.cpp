// quorvalen-showdata OUTDIR: paints and encodes the nine clips and composes the
// module, writing the ten files of the show into OUTDIR (all through
// temporaries, placed together at the end), the same bytes on every run; one
// line of progress per file on stderr.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "clips.h"
#include "movie_writer.h"
#include "music.h"
#include "shell/command_line.h"
#include "shell/messages.h"
#include "show_files.h"
#include "tools/common/safe_output.h"
#include "xm_writer.h"

// The ten outputs, written together: none takes its place in OUTDIR before all
// are complete, so a failure or an interruption leaves the folder as it was.
static SafeOutput outputs[10];

static void abandon_all() {
  for (SafeOutput& out : outputs) abandon_output(&out);
}

static int fail(const std::string& line) {
  abandon_all();
  print_failure(line);
  return 1;
}

// Makes clip job `job` into its movie file's output; false with the line in
// *error when a frame cannot be encoded or the file cannot be written.
static bool make_clip(int32_t job, std::string* error) {
  const ClipJob& clip = clip_jobs[job];
  const ShowFile& plan = show_files[job + 1];
  std::vector<std::vector<uint8_t>> frames;
  size_t largest = 0;
  for (int32_t i = 0; i < plan.frame_count; ++i) {
    std::vector<uint8_t> code = make_clip_frame(job, i);
    if (code.empty()) {
      *error = "encoding frame " + std::to_string(i) + " of " + clip.name + " failed";
      return false;
    }
    largest = std::max(largest, code.size());
    frames.push_back(std::move(code));
  }
  int64_t size = write_movie(&outputs[job + 1], frames, error);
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
  app.footer("The files replace those in OUTDIR together once all ten are complete. Failures\n"
             "print one line on stderr, exit with status 1 and leave OUTDIR as it was; usage\n"
             "errors exit with 2.");
  std::string dir;
  app.add_option("OUTDIR", dir, "An existing folder to write the files into")->required();
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return fail(file_failure(dir, "cannot be written into", errno));
  if (!S_ISDIR(st.st_mode)) return fail(dir + ": is not a folder");
  catch_interruptions();
  std::string error;
  for (int32_t i = 0; i < 10; i++) {
    if (!open_output(&outputs[i], dir + "/" + show_files[i].name, {}, &error)) return fail(error);
  }
  XmModule module = compose_music();
  std::vector<uint8_t> xm = write_xm(module);
  if (std::fwrite(xm.data(), 1, xm.size(), outputs[0].file) != xm.size()) return fail(write_failure(outputs[0], errno));
  std::fprintf(stderr, "%-15s %zu patterns  %zu instruments  %zu bytes%s\n", "music.zik", module.patterns.size(),
               module.instruments.size(), xm.size(),
               static_cast<int64_t>(xm.size()) == show_files[0].expected_size ? "" : "  (differs from the expected size)");
  for (int i = 0; i < 9; ++i) {
    if (!make_clip(i, &error)) return fail(error);
  }
  for (SafeOutput& out : outputs) {
    if (!flush_output(&out, &error)) return fail(error);
  }
  for (SafeOutput& out : outputs) {
    if (!commit_output(&out, &error)) return fail(error);
  }
  return 0;
}
