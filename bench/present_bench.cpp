// Cost of one frame's clear and present (row copy into the back buffer) on the
// in-memory back end, beside a plain memcpy of the same 1.2 MB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/window.h"
#include "show/show_script.h"

static void clear_and_present(benchmark::State& state) {
  open_memory_display();
  for (auto _ : state) {
    clear_frame();
    present_frame(display.frame_buffer);
    benchmark::DoNotOptimize(memory_back_buffer());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 640 * 480 * 4);
  reset_display();
  reset_memory_platform();
}
BENCHMARK(clear_and_present)->Repetitions(9)->ReportAggregatesOnly(true);

static void plain_memcpy(benchmark::State& state) {
  std::vector<uint32_t> from(640 * 480, 0x00102030u);
  std::vector<uint32_t> to(640 * 480);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * 4);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * 640 * 480 * 4);
}
BENCHMARK(plain_memcpy)->Repetitions(9)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
