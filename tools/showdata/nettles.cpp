// Nettles growing: branching stems rising from the soil, pairs of serrated
// leaves unfolding at every node, catkins at the end, all swaying in a breeze.
#include <algorithm>
#include <cmath>
#include <vector>

#include "canvas.h"
#include "clips.h"

constexpr float two_pi = 6.2831853f;

struct Shoot {
  int32_t parent;      // -1 for a stem rising from the soil
  float root_x;        // stems only
  float angle;         // relative to the parent's direction (radians, 0 = up)
  float length, width;
  float birth, grow;   // growth parameter at which it starts, and how long it takes
  float sway_phase;
  bool leaves;         // a leaf pair at its end
  bool catkin;
};

// Built on first use by each painting thread, the same on every one.
static thread_local std::vector<Shoot> shoots;

static void add_shoots(int32_t parent, float birth, float length, float width, int32_t nodes, int32_t depth,
                       Random& random, float root_x) {
  int32_t previous = parent;
  for (int32_t n = 0; n < nodes; ++n) {
    Shoot s;
    s.parent = previous;
    s.root_x = root_x;
    // Draws one at a time: the order of operands and arguments is not fixed by the
    // language, and other compilers would paint other plants.
    if (previous == parent && parent >= 0) {
      float turn = random_range(random, 0.6f, 0.9f);
      s.angle = turn * (random_unit(random) < 0.5f ? -1 : 1);
    } else {
      s.angle = random_range(random, -0.12f, 0.12f);
    }
    s.length = length * random_range(random, 0.8f, 1.1f) * (1.0f - 0.05f * n);
    s.width = width * (1.0f - 0.08f * n);
    s.birth = birth;
    s.grow = 0.085f;
    s.sway_phase = random_range(random, 0, two_pi);
    s.leaves = true;
    s.catkin = depth == 0 && n >= nodes - 3 && n > 1;
    shoots.push_back(s);
    int32_t index = static_cast<int32_t>(shoots.size()) - 1;
    if (depth > 0 && n >= 2 && n < nodes - 1 && random_unit(random) < 0.45f)
      add_shoots(index, birth + 0.09f, length * 0.6f, width * 0.55f, nodes - n - 1, depth - 1, random, root_x);
    previous = index;
    birth += s.grow * 0.9f;
  }
}

static void build_plants() {
  if (!shoots.empty()) return;
  Random random{0x6E657474u};
  // Where the seven stems leave the soil, spread across the picture by eye.
  static const float roots[7] = {45, 105, 150, 205, 260, 310, 365};
  for (int32_t i = 0; i < 7; ++i) {
    int32_t nodes = 6 + static_cast<int32_t>(random_unit(random) * 4);
    float root_x = roots[i] + random_range(random, -10, 10);
    float length = random_range(random, 22, 30);
    float birth = random_range(random, 0.0f, 0.18f);
    add_shoots(-1, birth, length, 5.0f, nodes, 1, random, root_x);
  }
}

static void paint_leaf(Point base, float angle, float size, Rgb colour) {
  // Ovate, heart-based, toothed: half-width along the leaf with saw teeth.
  std::vector<Point> left, right;
  const int32_t steps = 28;
  float c = std::cos(angle), s = std::sin(angle);
  for (int32_t i = 0; i <= steps; ++i) {
    float u = static_cast<float>(i) / steps;
    float half = 0.42f * std::sin(3.1415927f * std::pow(u, 0.7f)) * (1 - 0.15f * u);
    float tooth = (i > 2 && i < steps - 1 && (i % 2 == 1)) ? 0.07f * (1 - u) + 0.02f : 0;
    float along = u * size, across = (half + tooth) * size;
    left.push_back({base.x + along * s - across * c, base.y - along * c - across * s});
    right.push_back({base.x + along * s + across * c, base.y - along * c + across * s});
  }
  std::vector<Point> outline(left.begin(), left.end());
  outline.insert(outline.end(), right.rbegin(), right.rend());
  fill_polygon(outline, colour, 1.0f);
  Point tip = {base.x + size * 0.95f * s, base.y - size * 0.95f * c};
  stroke_segment(base, tip, std::max(0.6f, size * 0.04f), {colour.r * 1.5f, colour.g * 1.3f, colour.b * 1.2f}, 0.6f);
}

static void paint_background(float t) {
  static const float stops[4] = {0.0f, 0.4f, 0.75f, 1.0f};
  static const Rgb colours[4] = {{0.62f, 0.72f, 0.45f}, {0.38f, 0.52f, 0.30f}, {0.20f, 0.30f, 0.17f}, {0.12f, 0.16f, 0.10f}};
  fill_vertical_gradient(stops, colours, 4);
  // Sunbeams slanting down from the upper left, slowly breathing.
  for (int32_t y = 0; y < canvas.height; ++y) {
    for (int32_t x = 0; x < canvas.width; ++x) {
      float across = x * 0.8f - y * 0.6f;
      float beam = std::pow(std::max(0.0f, std::sin(across / 23.0f) * std::sin(across / 61.0f + 1.3f)), 3.0f);
      float k = beam * (0.10f + 0.04f * std::sin(two_pi * t + across / 90.0f)) * (1 - y / 300.0f);
      Rgb& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
      p = {p.r + 0.9f * k, p.g + 0.9f * k, p.b + 0.6f * k};
    }
  }
  Random random{0x626F6B65u};
  for (int i = 0; i < 14; ++i) {
    Point p{random_range(random, 0, 400), random_range(random, 10, 150)};
    float r = random_range(random, 10, 28);
    float shimmer = 0.5f + 0.5f * std::sin(two_pi * t + i * 1.7f);
    add_glow(p, r, {0.55f, 0.60f, 0.30f}, 0.10f + 0.08f * shimmer);
  }
  std::vector<Point> soil = {{0, 270}};
  for (int32_t x = 0; x <= 400; x += 8) soil.push_back({static_cast<float>(x), 268 + 6 * value_noise(x / 30.0f, 1.5f, 7)});
  soil.push_back({400, 300});
  soil.push_back({0, 300});
  fill_polygon(soil, {0.20f, 0.13f, 0.08f}, 1.0f);
  for (int i = 0; i < 60; ++i) {
    float x = random_range(random, 0, 400), h = random_range(random, 6, 18);
    float bend = random_range(random, -4, 4) + 2 * std::sin(two_pi * t + x * 0.05f);
    stroke_segment({x, 274}, {x + bend, 274 - h}, 1.4f, {0.25f, 0.36f, 0.15f}, 0.9f);
  }
}

void paint_nettles(int32_t frame, int32_t frame_count) {
  build_plants();
  float t = static_cast<float>(frame) / (frame_count - 1);
  float g = 0.02f + 0.98f * t;
  canvas_begin(picture_width, picture_height, {0, 0, 0});
  paint_background(t);

  std::vector<Point> ends(shoots.size());
  std::vector<float> directions(shoots.size());
  std::vector<float> heights(shoots.size());
  const Rgb stem = {0.24f, 0.38f, 0.14f};
  for (size_t i = 0; i < shoots.size(); ++i) {
    const Shoot& s = shoots[i];
    float grown = std::clamp((g - s.birth) / s.grow, 0.0f, 1.0f);
    Point start = s.parent < 0 ? Point{s.root_x, 272.0f} : ends[s.parent];
    float base_dir = s.parent < 0 ? 0.0f : directions[s.parent];
    float height = s.parent < 0 ? 0.0f : heights[s.parent];
    float sway = 0.05f * (height / 100.0f) * std::sin(two_pi * 2 * t + s.sway_phase);
    float dir = base_dir + s.angle + sway;
    directions[i] = dir;
    float len = s.length * grown;
    Point end = {start.x + len * std::sin(dir), start.y - len * std::cos(dir)};
    ends[i] = end;
    heights[i] = height + len;
    if (grown <= 0) continue;
    stroke_segment(start, end, s.width * (0.5f + 0.5f * grown), stem, 1.0f);
    // Stinging hairs along the stem.
    for (int h = 1; h < 4; ++h) {
      float u = h / 4.0f;
      Point p = {start.x + (end.x - start.x) * u, start.y + (end.y - start.y) * u};
      float side = (h % 2) ? 1.0f : -1.0f;
      stroke_segment(p, {p.x + side * 2.5f * std::cos(dir), p.y + side * 2.5f * std::sin(dir) - 1.5f}, 0.6f,
                     {0.55f, 0.65f, 0.45f}, 0.6f * grown);
    }
  }
  // Leaves last, so they lie over the stems; each pair opens after its node.
  for (size_t i = 0; i < shoots.size(); ++i) {
    const Shoot& s = shoots[i];
    float opened = std::clamp((g - s.birth - s.grow * 0.7f) / 0.12f, 0.0f, 1.0f);
    if (opened <= 0) continue;
    float size = s.length * 1.05f * (0.25f + 0.75f * opened) * (s.width / 5.0f * 0.5f + 0.5f);
    float spread = 0.9f + 0.3f * opened;
    float flutter = 0.08f * std::sin(two_pi * 3 * t + s.sway_phase);
    float shade = 0.85f + 0.3f * ((i * 37) % 11) / 10.0f;
    Rgb leaf = {(0.13f + 0.05f * opened) * shade, (0.33f + 0.04f * (i % 3)) * shade, 0.11f * shade};
    paint_leaf(ends[i], directions[i] - spread + flutter, size, leaf);
    paint_leaf(ends[i], directions[i] + spread - flutter, size * 0.95f, {leaf.r * 0.9f, leaf.g * 0.92f, leaf.b});
    if (s.catkin) {
      // Flower tassels hang from the top nodes, a little apart, and lengthen.
      float hang = std::clamp((g - s.birth - 0.2f) / 0.2f, 0.0f, 1.0f);
      if (hang > 0) {
        Random beads{static_cast<uint32_t>(i) * 7919u + 1};
        for (float side : {-1.0f, 1.0f}) {
          Point p = ends[i];
          float reach = 20 * hang;
          for (int k = 0; k < 9; ++k) {
            float u = (k + 1) / 9.0f;
            Point at = {p.x + side * (5 + 3 * u) + flutter * 25 * u, p.y + reach * u};
            fill_disc(at, (1.0f + 0.8f * random_unit(beads)) * hang, {0.62f, 0.66f, 0.38f}, 0.95f);
          }
        }
      }
    }
  }
  // Late-afternoon light that warms as the plants finish growing.
  tint_canvas({0.9f, 0.75f, 0.4f}, 0.08f * t);
}
