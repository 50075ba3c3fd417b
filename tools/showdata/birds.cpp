// Birds in flight: a flock of flapping silhouettes over a sky with clouds,
// sun and hills; four skies, from dawn to dusk, one per bird clip.
#include <cmath>
#include <vector>

#include "canvas.h"
#include "clips.h"

constexpr float two_pi = 6.2831853f;

struct BirdScene {
  float stops[4];
  Rgb sky[4];
  Point sun;
  float sun_radius;
  Rgb sun_colour;
  Rgb cloud_colour;
  float cloud_cover;  // 0 clear .. 1 overcast
  int32_t cloud_laps;  // cloud drift over the clip, in noise periods (cyclic clips)
  Rgb far_hills, near_hills;
  Rgb bird_colour;
  int32_t bird_count;
  uint32_t seed;
  float direction;    // +1 flies right, -1 flies left
  int32_t flock_laps;  // how many screen widths the flock covers in the clip
  float stars;         // 0 none .. 1 many
};

// Value noise that repeats every `period` lattice cells in x, so clouds that
// drift by whole periods make a clip that loops without a seam.
static float periodic_noise(float x, float y, int32_t period, uint32_t seed) {
  float fx = std::floor(x);
  int32_t ix = static_cast<int32_t>(fx - period * std::floor(fx / period));
  float u = x - fx;
  u = u * u * (3 - 2 * u);
  float a = value_noise(static_cast<float>(ix), y, seed);
  float b = value_noise(static_cast<float>((ix + 1) % period), y, seed);
  return a + (b - a) * u;
}

static void paint_clouds(const BirdScene& scene, float t) {
  if (scene.cloud_cover <= 0) return;
  const int32_t period = 8;
  float drift = t * scene.cloud_laps * period;
  for (int32_t y = 0; y < canvas.height; ++y) {
    float band = 1.0f - std::fabs((y / static_cast<float>(canvas.height)) - 0.3f) * 2.2f;
    if (band <= 0) continue;
    for (int32_t x = 0; x < canvas.width; ++x) {
      float nx = x / 50.0f + drift, ny = y / 28.0f;
      float n = periodic_noise(nx, ny, period, scene.seed) * 0.6f +
                periodic_noise(nx * 2, ny * 2, period * 2, scene.seed + 1) * 0.3f +
                periodic_noise(nx * 4, ny * 4, period * 4, scene.seed + 2) * 0.1f;
      float d = (n - (1.0f - scene.cloud_cover * 0.75f)) * 3.0f * band;
      if (d <= 0) continue;
      d = std::fmin(d, 0.9f);
      Rgb& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
      float shade = 0.85f + 0.15f * (1 - ny / 10.0f);
      p.r += (scene.cloud_colour.r * shade - p.r) * d;
      p.g += (scene.cloud_colour.g * shade - p.g) * d;
      p.b += (scene.cloud_colour.b * shade - p.b) * d;
    }
  }
}

static void paint_hills(Rgb colour, float base, float amplitude, uint32_t seed) {
  std::vector<Point> outline;
  for (int32_t x = 0; x <= canvas.width; x += 4) {
    float h = value_noise(x / 70.0f, 0.5f, seed) * 0.7f + value_noise(x / 23.0f, 3.5f, seed) * 0.3f;
    outline.push_back({static_cast<float>(x), base - amplitude * h});
  }
  outline.push_back({static_cast<float>(canvas.width), static_cast<float>(canvas.height)});
  outline.push_back({0, static_cast<float>(canvas.height)});
  fill_polygon(outline, colour, 1.0f);
}

// One bird: a gull-like silhouette of two wings around a small body, the
// wing tips swinging with the beat phase; heading tilts it slightly.
static void paint_bird(Point at, float span, float beat, float tilt, Rgb colour) {
  float lift = std::sin(beat);
  float tip_y = -0.55f * lift - 0.05f;
  float elbow_y = -0.22f * lift - 0.12f;
  Point local[12] = {{-1.0f, tip_y},          {-0.5f, elbow_y},        {-0.12f, -0.02f},
                     {0.0f, -0.1f},           {0.12f, -0.02f},         {0.5f, elbow_y},
                     {1.0f, tip_y},           {0.52f, elbow_y + 0.1f}, {0.14f, 0.1f},
                     {0.0f, 0.2f},            {-0.14f, 0.1f},          {-0.52f, elbow_y + 0.1f}};
  float c = std::cos(tilt), s = std::sin(tilt);
  std::vector<Point> points;
  for (const Point& p : local) {
    float x = p.x * span, y = p.y * span;
    points.push_back({at.x + x * c - y * s, at.y + x * s + y * c});
  }
  fill_polygon(points, colour, 1.0f);
}

struct Bird {
  float x0, y0, size, depth, phase, sway;
  int32_t beats;  // wing beats in the clip (whole, so cyclic clips loop)
};

static std::vector<Bird> make_flock(const BirdScene& scene, int32_t frame_count) {
  Random random{scene.seed * 2654435761u + 17};
  std::vector<Bird> flock;
  for (int32_t i = 0; i < scene.bird_count; ++i) {
    Bird b;
    b.x0 = random_unit(random);
    b.y0 = random_range(random, 0.12f, 0.62f);
    b.depth = random_unit(random);
    b.size = 7.0f + 14.0f * b.depth * b.depth;
    b.phase = random_range(random, 0, two_pi);
    b.sway = random_range(random, 4, 14);
    // About one beat every 5 to 8 frames.
    b.beats = static_cast<int32_t>(frame_count / random_range(random, 5.0f, 8.0f)) + 1;
    flock.push_back(b);
  }
  return flock;
}

static void paint_scene(const BirdScene& scene, int32_t frame, int32_t frame_count, bool flying_away) {
  float t = static_cast<float>(frame) / frame_count;
  canvas_begin(picture_width, picture_height, {0, 0, 0});
  fill_vertical_gradient(scene.stops, scene.sky, 4);
  if (scene.stars > 0) {
    Random random{scene.seed + 99};
    for (int i = 0; i < 70; ++i) {
      Point p{random_range(random, 0, 400), random_range(random, 0, 150)};
      float twinkle = 0.5f + 0.5f * std::sin(two_pi * (3 * t) + i);
      float fade = std::fmax(0.0f, scene.stars * (t * 1.6f - 0.2f)) * (1 - p.y / 170);
      add_glow(p, 0.8f, {1, 1, 0.9f}, fade * (0.4f + 0.6f * twinkle));
    }
  }
  add_glow(scene.sun, scene.sun_radius * 5, scene.sun_colour, 0.35f);
  fill_disc(scene.sun, scene.sun_radius, {std::fmin(1.0f, scene.sun_colour.r * 1.2f),
                                          std::fmin(1.0f, scene.sun_colour.g * 1.2f),
                                          std::fmin(1.0f, scene.sun_colour.b * 1.2f)}, 0.95f);
  paint_clouds(scene, t);
  paint_hills(scene.far_hills, 235, 60, scene.seed + 5);

  std::vector<Bird> flock = make_flock(scene, frame_count);
  const float margin = 40;
  float lane = canvas.width + 2 * margin;
  for (const Bird& b : flock) {
    float depth_fade = 0.55f + 0.45f * b.depth;
    Rgb colour{scene.bird_colour.r + (scene.far_hills.r - scene.bird_colour.r) * (1 - depth_fade),
               scene.bird_colour.g + (scene.far_hills.g - scene.bird_colour.g) * (1 - depth_fade),
               scene.bird_colour.b + (scene.far_hills.b - scene.bird_colour.b) * (1 - depth_fade)};
    float beat = two_pi * b.beats * t + b.phase;
    Point at;
    float size = b.size;
    if (!flying_away) {
      // Nearer birds cross faster; every bird crosses a whole number of times.
      float laps = scene.flock_laps * (b.depth > 0.5f ? 2 : 1);
      float x = std::fmod(b.x0 * lane + scene.direction * laps * lane * t + 4 * lane, lane) - margin;
      float y = b.y0 * canvas.height + b.sway * std::sin(two_pi * t * 2 + b.phase) +
                2.5f * std::sin(beat - 0.6f);  // the body rises a little on each down-stroke
      at = {x, y};
    } else {
      // The flock drifts towards the sun and shrinks into the distance.
      float k = t * t * 0.85f;
      float x = (b.x0 * lane - margin) * (1 - k) + scene.sun.x * k + b.sway * std::sin(two_pi * t + b.phase);
      float y = (b.y0 * canvas.height) * (1 - k) + (scene.sun.y - 30) * k + 2.0f * std::sin(beat - 0.6f);
      at = {x, y};
      size *= 1 - 0.8f * k;
    }
    float tilt = 0.12f * std::sin(two_pi * t * 2 + b.phase * 1.3f);
    paint_bird(at, size, beat, tilt, colour);
  }
  paint_hills(scene.near_hills, 288, 40, scene.seed + 6);
}

// The four skies: colours, sun, clouds and flock picked by eye, one per clip
// (gradient stops top to bottom, then the fields in BirdScene order).
static const BirdScene dawn = {
    {0.0f, 0.45f, 0.72f, 1.0f},
    {{0.10f, 0.13f, 0.32f}, {0.45f, 0.33f, 0.55f}, {0.95f, 0.55f, 0.38f}, {0.99f, 0.80f, 0.55f}},
    {300, 205}, 16, {1.0f, 0.78f, 0.45f}, {0.80f, 0.55f, 0.60f}, 0.35f, 1,
    {0.30f, 0.22f, 0.35f}, {0.10f, 0.08f, 0.14f}, {0.06f, 0.04f, 0.08f}, 16, 4, 1, 1, 0};

static const BirdScene midday = {
    {0.0f, 0.5f, 0.85f, 1.0f},
    {{0.16f, 0.38f, 0.78f}, {0.38f, 0.62f, 0.92f}, {0.70f, 0.84f, 0.97f}, {0.85f, 0.92f, 0.98f}},
    {70, 40}, 14, {1.0f, 0.98f, 0.85f}, {0.97f, 0.98f, 1.0f}, 0.55f, 1,
    {0.35f, 0.50f, 0.55f}, {0.18f, 0.32f, 0.20f}, {0.10f, 0.10f, 0.12f}, 20, 7, 1, 1, 0};

static const BirdScene storm = {
    {0.0f, 0.4f, 0.8f, 1.0f},
    {{0.20f, 0.22f, 0.28f}, {0.35f, 0.40f, 0.45f}, {0.55f, 0.58f, 0.55f}, {0.70f, 0.68f, 0.58f}},
    {330, 60}, 10, {0.9f, 0.9f, 0.8f}, {0.42f, 0.44f, 0.50f}, 0.9f, 2,
    {0.25f, 0.30f, 0.32f}, {0.10f, 0.14f, 0.13f}, {0.05f, 0.05f, 0.06f}, 24, 11, -1, 1, 0};

static const BirdScene dusk = {
    {0.0f, 0.4f, 0.75f, 1.0f},
    {{0.05f, 0.05f, 0.18f}, {0.30f, 0.12f, 0.35f}, {0.85f, 0.30f, 0.20f}, {1.0f, 0.62f, 0.25f}},
    {200, 215}, 22, {1.0f, 0.50f, 0.22f}, {0.55f, 0.25f, 0.35f}, 0.25f, 1,
    {0.25f, 0.10f, 0.20f}, {0.07f, 0.03f, 0.07f}, {0.03f, 0.02f, 0.04f}, 22, 13, 1, 1, 1};

void paint_bird4(int32_t frame, int32_t frame_count) { paint_scene(dawn, frame, frame_count, false); }
void paint_bird1(int32_t frame, int32_t frame_count) { paint_scene(midday, frame, frame_count, false); }
void paint_bird2(int32_t frame, int32_t frame_count) { paint_scene(storm, frame, frame_count, false); }
void paint_bird3(int32_t frame, int32_t frame_count) { paint_scene(dusk, frame, frame_count, true); }
