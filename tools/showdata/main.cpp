// quorvalen-showdata OUTDIR: makes every file the built-in show names (its show
// file, found as the show finds it): paints and encodes the clips, composes the
// module, and writes them and the show file into OUTDIR (all through temporaries,
// placed together at the end), the same bytes on every run; the clips' frames
// are painted and encoded on all cores; one line of progress per file on stderr.
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "clips.h"
#include "movie_writer.h"
#include "music.h"
#include "shell/command_line.h"
#include "shell/data_search.h"
#include "shell/messages.h"
#include "show/show_file.h"
#include "tools/common/input_file.h"
#include "tools/common/safe_output.h"
#include "music/xm_writer.h"

// The module the generator composes, by the name the show gives it.
static const char* const composed_module = "music.zik";

// The outputs, one per file the show names and the show file last, written
// together: none takes its place in OUTDIR before all are complete, so a
// failure or an interruption leaves the folder as it was.
static std::vector<SafeOutput> outputs;

static int fail(const std::string& line) {
  for (SafeOutput& out : outputs) abandon_output(&out);
  print_failure(line);
  return 1;
}

// The encoded frames of every clip job, frames[job][i]; empty when encoding
// frame i failed.
using ClipFrames = std::vector<std::vector<std::vector<uint8_t>>>;

// Paints and encodes every frame of the given clip jobs on all the cores this
// process may run on: each worker takes the next frame of the whole list until
// none is left. A frame is a function of its job and index alone, so its bytes
// do not depend on which thread made it, nor on how many there are.
static ClipFrames make_all_frames(const std::vector<int32_t>& jobs) {
  ClipFrames frames(clip_job_count);
  std::vector<std::pair<int32_t, int32_t>> work;
  for (int32_t job : jobs) {
    frames[job].resize(clip_jobs[job].frame_count);
    for (int32_t i = 0; i < clip_jobs[job].frame_count; ++i) work.emplace_back(job, i);
  }
  std::atomic<int32_t> next{0};
  auto worker = [&] {
    for (int32_t k; (k = next.fetch_add(1, std::memory_order_acq_rel)) < int32_t(work.size());) {
      frames[work[k].first][work[k].second] = make_clip_frame(work[k].first, work[k].second);
    }
  };
  cpu_set_t allowed;
  int32_t cores = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  int32_t count = std::clamp<int32_t>(cores, 1, std::max<int32_t>(1, int32_t(work.size())));
  std::vector<std::thread> threads;
  for (int32_t t = 1; t < count; ++t) threads.emplace_back(worker);
  worker();
  for (std::thread& t : threads) t.join();
  return frames;
}

// Writes clip job `job`'s encoded frames into its movie file's output; false
// with the line in *error when a frame could not be encoded or the file cannot
// be written. expected_size is the size the show waits for (-1: none).
static bool write_clip(SafeOutput* out, int32_t job, const std::vector<std::vector<uint8_t>>& frames,
                       int32_t expected_size, std::string* error) {
  const ClipJob& clip = clip_jobs[job];
  size_t largest = 0;
  for (int32_t i = 0; i < clip.frame_count; ++i) {
    if (frames[i].empty()) {
      *error = "encoding frame " + std::to_string(i) + " of " + clip.name + " failed";
      return false;
    }
    largest = std::max(largest, frames[i].size());
  }
  int64_t size = write_movie(out, frames, error);
  if (size < 0) return false;
  std::fprintf(stderr, "%-15s %3d frames  %dx%d  largest frame %zu  %lld bytes%s\n", clip.name, clip.frame_count,
               clip.width, clip.height, largest, static_cast<long long>(size),
               expected_size < 0 || size == expected_size ? "" : "  (differs from the size the show waits for)");
  return true;
}

// Writes bytes into out; false with the line in *error.
static bool write_bytes(SafeOutput* out, const std::vector<uint8_t>& bytes, std::string* error) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), out->file) == bytes.size()) return true;
  *error = write_failure(*out, errno);
  return false;
}

int main(int argc, char** argv) {
  CLI::App app("Makes the built-in show's data: reads its show file (quorvalen.show, found as\n"
               "the show finds it), paints and encodes every movie clip it names, composes its\n"
               "module, and writes them with the show file into OUTDIR, the same bytes on every\n"
               "run with the same OpenJPEG. One line of progress per file goes to stderr.");
  setup_command_line(app, "quorvalen-showdata");
  app.footer("The files replace those in OUTDIR together once all are complete. Failures print\n"
             "one line on stderr, exit with status 1 and leave OUTDIR as it was; usage errors\n"
             "exit with 2.");
  std::string dir;
  app.add_option("OUTDIR", dir, "An existing folder to write the files into")->required();
  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  DataSearch search = find_data_folder(builtin_show_name, program_folder());
  if (search.folder.empty()) {
    return fail(std::string("the built-in show was not found (no ") + builtin_show_name + " in " + search.tried + ")");
  }
  // The show file as it is: the files it names need not exist yet, so it is
  // read for its names and sizes, not checked against the files.
  const std::string show_path = search.folder + "/" + builtin_show_name;
  Show names;
  std::string error;
  if (!parse_show(show_path.c_str(), &names, &error)) return fail(error);
  for (const ShowDataFile& file : names.files) {
    if (file.is_module ? file.name == composed_module : clip_job_named(file.name.c_str()) >= 0) continue;
    return fail(show_path + " names " + file.name + ", which this program does not make");
  }
  std::vector<uint8_t> show_bytes;
  if (!read_input_file(show_path, &show_bytes, &error)) return fail(error);
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return fail(file_failure(dir, "cannot be written into", errno));
  if (!S_ISDIR(st.st_mode)) return fail(dir + ": is not a folder");

  // Every destination checked, and its temporary made, before any work.
  catch_interruptions();
  outputs.resize(names.files.size() + 1);
  for (size_t i = 0; i < outputs.size(); i++) {
    std::string name = i < names.files.size() ? names.files[i].name : std::string(builtin_show_name);
    if (!open_output(&outputs[i], dir + "/" + name, {}, &error)) return fail(error);
  }
  // The module first, then the clips' frames all at once, then their files.
  std::vector<int32_t> jobs;
  for (size_t i = 0; i < names.files.size(); i++) {
    const ShowDataFile& file = names.files[i];
    if (!file.is_module) {
      int32_t job = clip_job_named(file.name.c_str());
      if (std::find(jobs.begin(), jobs.end(), job) == jobs.end()) jobs.push_back(job);
      continue;
    }
    XmModule module = compose_music();
    std::vector<uint8_t> xm = write_xm(module);
    if (!write_bytes(&outputs[i], xm, &error)) return fail(error);
    std::fprintf(stderr, "%-15s %zu patterns  %zu instruments  %zu bytes%s\n", file.name.c_str(),
                 module.patterns.size(), module.instruments.size(), xm.size(),
                 file.wait_size < 0 || int64_t(xm.size()) == file.wait_size
                     ? ""
                     : "  (differs from the size the show waits for)");
  }
  const ClipFrames frames = make_all_frames(jobs);
  for (size_t i = 0; i < names.files.size(); i++) {
    const ShowDataFile& file = names.files[i];
    if (file.is_module) continue;
    int32_t job = clip_job_named(file.name.c_str());
    if (!write_clip(&outputs[i], job, frames[job], file.wait_size, &error)) return fail(error);
  }
  if (!write_bytes(&outputs.back(), show_bytes, &error)) return fail(error);
  for (SafeOutput& out : outputs) {
    if (!flush_output(&out, &error)) return fail(error);
  }
  for (SafeOutput& out : outputs) {
    if (!commit_output(&out, &error)) return fail(error);
  }
  return 0;
}
