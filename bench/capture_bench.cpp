// Capture speed: the whole show through quorvalen-capture into .y4m + .wav, and
// the same show on the virtual clock with virtual-time music but no output (what
// decoding and mixing alone cost, with the decoding shared between the passes and
// the decoder thread as the capture tool shares it). Counters give show seconds per wall second.
// Run from the project root (it reads data/); quorvalen-capture must be built.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "audio/virtual_music.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "platform/sound.h"
#include "shell/display.h"
#include "shell/frame_clock.h"
#include "shell/window.h"
#include "show/frame_cache.h"
#include "show/movie.h"
#include "show/show_file.h"
#include "show/show_script.h"

namespace fs = std::filesystem;

static double child_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

static void BM_CaptureWholeShowY4m(benchmark::State& state) {
  fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "quorvalen-capture";
  fs::path out = fs::temp_directory_path() / "quorvalen_capture_bench.y4m";
  fs::path wav = fs::path(out).replace_extension(".wav");
  // Built up piece by piece: GCC 12 warns falsely on a literal + string chain here.
  std::string command = "'";
  command += tool.string();
  command += "' '";
  command += out.string();
  command += "' --fps ";
  command += std::to_string(state.range(0));
  command += " 2>/dev/null";
  double show_seconds = 0, wall = 0, cpu = 0;
  for (auto _ : state) {
    double cpu_before = child_cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += child_cpu_seconds() - cpu_before;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("quorvalen-capture failed");
      break;
    }
    show_seconds += double(fs::file_size(wav) - 44) / 176400.0;
    fs::remove(out);
    fs::remove(wav);
  }
  if (wall > 0) state.counters["x_realtime"] = show_seconds / wall;
  if (cpu > 0) state.counters["x_realtime_cpu"] = show_seconds / cpu;
  state.counters["show_s"] = show_seconds / double(state.iterations() ? state.iterations() : 1);
}
BENCHMARK(BM_CaptureWholeShowY4m)->Arg(60)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

static void BM_ShowOnVirtualClockNoOutput(benchmark::State& state) {
  double show_seconds = 0, wall = 0;
  for (auto _ : state) {
    MemoryShow show;
    show.virtual_music = true;
    std::string error;
    if (!load_show("data/quorvalen.show", &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    set_shared_decoding(true);
    auto start = std::chrono::steady_clock::now();
    bool ok = run_memory_show(&show);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    show_seconds += double(show.end_ticks) / virtual_frequency;
    set_shared_decoding(false);
    reset_virtual_music();
    if (!ok) {
      state.SkipWithError("the show failed (run from the project root)");
      break;
    }
  }
  if (wall > 0) state.counters["x_realtime"] = show_seconds / wall;
}
BENCHMARK(BM_ShowOnVirtualClockNoOutput)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();
