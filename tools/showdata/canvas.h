// The one picture being painted: a float RGB canvas with anti-aliased fills,
// strokes, soft dots and gradients, which the clip painters draw into.
#pragma once
#include <cstdint>
#include <vector>

struct Rgb {
  float r, g, b;
};

struct Point {
  float x, y;
};

struct Canvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Rgb> pixels;  // row by row from the top, components 0..1
};

// One per thread: the clips' frames are painted on all cores at once.
extern thread_local Canvas canvas;

// Makes the canvas width x height and fills it with colour.
void canvas_begin(int32_t width, int32_t height, Rgb colour);

// Vertical gradient through `count` colour stops at heights 0..1 (sorted).
void fill_vertical_gradient(const float* stops, const Rgb* colours, int32_t count);

// Fills a closed polygon (non-zero winding) with colour at opacity alpha,
// edges anti-aliased by 4 sub-rows and exact horizontal coverage.
void fill_polygon(const std::vector<Point>& points, Rgb colour, float alpha);

// Round-capped line of the given width from a to b.
void stroke_segment(Point a, Point b, float width, Rgb colour, float alpha);

// Stroke along a polyline whose width goes linearly from w0 to w1.
void stroke_polyline(const std::vector<Point>& points, float w0, float w1, Rgb colour, float alpha);

// Filled disc (anti-aliased edge).
void fill_disc(Point centre, float radius, Rgb colour, float alpha);

// Soft glow: adds colour x gain x exp(-d^2 / radius^2) around the centre.
void add_glow(Point centre, float radius, Rgb colour, float gain);

// Appends `steps` points of the cubic Bezier p0..p3 (p0 excluded) to out.
void append_bezier(std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3, int32_t steps);

// Multiplies every pixel by (1 - amount) and adds colour x amount.
void tint_canvas(Rgb colour, float amount);

// Converts the canvas to 8-bit interleaved RGB; transposed stores column by
// column (the result is height wide and width high).
std::vector<uint8_t> canvas_to_rgb8(bool transposed);

// Smooth value noise in 0..1 from integer lattice hashing; deterministic.
float value_noise(float x, float y, uint32_t seed);

// Deterministic pseudo-random numbers for the painters.
struct Random {
  uint32_t state;
};
float random_unit(Random& random);                 // 0 <= value < 1
float random_range(Random& random, float lo, float hi);
