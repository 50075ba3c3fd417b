// Movie benchmarks: decode_frame, the renderer on its own and with decoding, and a
// whole frame pass (decode, render, present), at 320 x 240, 400 x 300 and 640 x 480
// from 9/7 codestreams at about 1:20; a memcpy of the FrameBuffer as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/platform.h"
#include "shell/display.h"
#include "shell/window.h"
#include "show/decode.h"
#include "show/movie.h"
#include "show/render.h"
#include "show/show_script.h"
#include "tools/common/j2k_encoder.h"
#include "show/movie_format.h"

namespace {

// A picture with the detail of a filmed scene: smooth shading, edges and some grain.
std::vector<uint8_t> scene(int32_t width, int32_t height) {
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  std::mt19937 random(1);
  for (int32_t y = 0; y < height; y++)
    for (int32_t x = 0; x < width; x++) {
      double u = double(x) / width, v = double(y) / height;
      double shade = 0.5 + 0.5 * std::sin(7 * u + 3 * v) * std::cos(5 * v - 2 * u);
      bool edge = (int32_t(u * 9) + int32_t(v * 6)) % 2 == 0;
      for (int32_t k = 0; k < 3; k++) {
        double value = 255 * (0.25 + 0.5 * shade * (k + 1) / 3) + (edge ? 40 : -20) + int32_t(random() % 24);
        rgb[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(k)] = uint8_t(std::clamp(value, 0.0, 255.0));
      }
    }
  return rgb;
}

// The scene as a 9/7 codestream at about 1:20.
std::vector<uint8_t> lossy_codestream(int32_t width, int32_t height) {
  std::vector<uint8_t> codestream = encode_j2k_picture(rgb_picture(scene(width, height), width, height), 20.0f, 6);
  if (codestream.empty()) std::fprintf(stderr, "encoding the %dx%d scene failed\n", width, height);
  return codestream;
}

std::vector<uint32_t> screen(display_width * display_height);

void BM_decode_frame(benchmark::State& state) {
  std::vector<uint8_t> codestream = lossy_codestream(int32_t(state.range(0)), int32_t(state.range(1)));
  for (auto _ : state) {
    DecodedFrame frame;
    decode_payload(codestream.data(), int64_t(codestream.size()), &frame);
    benchmark::DoNotOptimize(frame.pixels);
    free_decoded_frame(&frame);
  }
  state.counters["ratio"] = double(state.range(0) * state.range(1) * 3) / double(codestream.size());
}

// The renderer alone on a decoded picture: a scene, or random pixels (the busiest
// picture, every lerp's sign at random), at full brightness or dimmed.
void BM_draw_frame(benchmark::State& state) {
  int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
  if (state.range(2)) {
    std::mt19937 random(3);
    for (uint8_t& byte : pixels) byte = uint8_t(random());
  } else {
    std::vector<uint8_t> rgb = scene(width, height);
    for (size_t j = 0; j < size_t(width) * size_t(height); j++)
      for (size_t k = 0; k < 3; k++) pixels[j * 4 + k] = rgb[j * 3 + k];
  }
  DecodedFrame frame = {pixels.data(), width, height, 0, 0};
  display.frame_buffer = screen.data();
  for (auto _ : state) {
    draw_frame(&frame, int32_t(state.range(3)));
    benchmark::DoNotOptimize(screen.data());
  }
  display.frame_buffer = nullptr;
}

// Makes a one-frame clip of the scene at the benchmark's size the current clip.
bool load_scene_clip(benchmark::State& state) {
  std::vector<uint8_t> codestream = lossy_codestream(int32_t(state.range(0)), int32_t(state.range(1)));
  std::string path = "movie_bench.movie";
  if (!write_movie_file(path.c_str(), movie_file_bytes({codestream}, 1))) return false;
  bool loaded = load_movie(path.c_str(), -1);
  std::remove(path.c_str());
  if (!loaded) state.SkipWithError(movie_error());
  return loaded;
}

// render_frame as a frame pass calls it: record walk, decode, draw, free.
void BM_render_frame(benchmark::State& state) {
  if (!load_scene_clip(state)) return;
  display.frame_buffer = screen.data();
  for (auto _ : state) {
    render_frame(0, 256);
    benchmark::DoNotOptimize(screen.data());
  }
  display.frame_buffer = nullptr;
  free_movie();
}

// The work of a frame pass without its wait: clear, decode and draw, present (the
// row copy into the in-memory back buffer) and flip.
void BM_frame_pass(benchmark::State& state) {
  open_memory_display();
  if (load_scene_clip(state)) {
    for (auto _ : state) {
      clear_frame();
      render_frame(0, 256);
      present_and_poll(display.frame_buffer);
      flip_display();
      benchmark::DoNotOptimize(memory_back_buffer());
    }
  }
  free_movie();
  reset_display();
  reset_memory_platform();
}

void BM_memcpy_frame_buffer(benchmark::State& state) {
  std::vector<uint32_t> from(640 * 480, 0x123456);
  for (auto _ : state) {
    std::memcpy(screen.data(), from.data(), screen.size() * 4);
    benchmark::DoNotOptimize(screen.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

#define SIZES Args({320, 240})->Args({400, 300})->Args({640, 480})
BENCHMARK(BM_decode_frame)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_draw_frame)
    ->ArgNames({"w", "h", "random", "brightness"})
    ->ArgsProduct({{320}, {240}, {0, 1}, {256, 128}})
    ->ArgsProduct({{400}, {300}, {0, 1}, {256, 128}})
    ->ArgsProduct({{640}, {480}, {0, 1}, {256, 128}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_render_frame)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_pass)->SIZES->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_frame_buffer)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
