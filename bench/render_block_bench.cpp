// render_block on real modules, beside libxmp's linear-interpolation mixer
// rendering the same module for the same number of frames.
// Modules come from the music tests' data (build/testdata, or the folder in
// the environment variable QV_TESTDATA); run from the project root. On a busy
// machine compare CPU-time medians of many repetitions, ours and libxmp's
// interleaved: --benchmark_repetitions=15 --benchmark_report_aggregates_only=true
// --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>
#include <xmp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music/player.h"
#include "music/song.h"

namespace {

struct BenchModule {
  const char* label;
  const char* path;  // below the test data folder
};

const BenchModule modules[] = {
    {"xm_8ch_zb-tnt", "usr/share/games/bomberclone/music/zb-tnt.xm"},
    {"xm_8ch_slice_me_nice", "usr/share/games/bomberclone/music/slice_me_nice.xm"},
    {"xm_14ch_cerror", "usr/share/games/bomberclone/music/cerror-bobmberclone.xm"},
    {"mod_4ch_klovninarki", "usr/share/games/circuslinux/data/music/klovninarki.mod"},
};

std::string data_path(const char* relative) {
  const char* root = std::getenv("QV_TESTDATA");
  return std::string(root ? root : "build/testdata") + "/" + relative;
}

void ours(benchmark::State& state, const BenchModule* module) {
  free_song_list();
  if (load_song(data_path(module->path).c_str()) < 0) {
    state.SkipWithError(song_error());
    return;
  }
  reset_player();
  set_fade_mode(4);
  prepare_music();
  int64_t checksum = 0;
  for (auto _ : state) {
    const int16_t* block = render_block(mix_block_frames);
    checksum += block[0];
    benchmark::DoNotOptimize(block);
  }
  benchmark::DoNotOptimize(checksum);
  release_music_buffers();
  free_song_list();
  state.SetItemsProcessed(state.iterations() * mix_block_frames);
}

void libxmp(benchmark::State& state, const BenchModule* module) {
  xmp_context context = xmp_create_context();
  if (xmp_load_module(context, data_path(module->path).c_str()) != 0) {
    xmp_free_context(context);
    state.SkipWithError("libxmp cannot load the module");
    return;
  }
  xmp_start_player(context, output_rate, 0);
  xmp_set_player(context, XMP_PLAYER_INTERP, XMP_INTERP_LINEAR);
  std::vector<int16_t> block(2 * mix_block_frames);
  for (auto _ : state) {
    xmp_play_buffer(context, block.data(), static_cast<int>(block.size() * sizeof(int16_t)), 0);
    benchmark::DoNotOptimize(block.data());
  }
  xmp_end_player(context);
  xmp_release_module(context);
  xmp_free_context(context);
  state.SetItemsProcessed(state.iterations() * mix_block_frames);
}

int register_all() {
  for (const BenchModule& module : modules) {
    benchmark::RegisterBenchmark((std::string("render_block/") + module.label).c_str(), ours, &module)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("libxmp_linear/") + module.label).c_str(), libxmp, &module)
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}

const int registered = register_all();

}  // namespace

BENCHMARK_MAIN();
