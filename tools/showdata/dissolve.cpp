// The dark sequence: a smouldering orb on black that cracks open (first clip),
// then breaks into embers that drift, swirl, fall and go out (second clip).
#include <algorithm>
#include <cmath>
#include <vector>

#include "canvas.h"
#include "clips.h"

constexpr float two_pi = 6.2831853f;
static const Point orb_centre = {200, 145};
constexpr float orb_radius = 92;

static void paint_fog(float t, float light) {
  for (int32_t y = 0; y < canvas.height; ++y) {
    for (int32_t x = 0; x < canvas.width; ++x) {
      // Octaves on rotated axes, so the noise lattice does not show.
      float ru = (x * 0.8f + y * 0.6f) / 70.0f, rv = (y * 0.8f - x * 0.6f) / 70.0f;
      float n = value_noise(ru + t * 1.5f, rv - t * 0.7f, 31) * 0.5f +
                value_noise(x / 31.0f - t * 2.0f, y / 31.0f + t, 32) * 0.3f +
                value_noise((x * 0.6f - y * 0.8f) / 13.0f, (x * 0.8f + y * 0.6f) / 13.0f + t * 3, 33) * 0.2f;
      float dx = (x - orb_centre.x) / 260.0f, dy = (y - orb_centre.y) / 200.0f;
      float vignette = std::max(0.0f, 1.0f - (dx * dx + dy * dy));
      float v = light * n * vignette;
      canvas.pixels[static_cast<size_t>(y) * canvas.width + x] = {0.05f + 0.20f * v, 0.02f + 0.05f * v, 0.06f + 0.16f * v};
    }
  }
}

static void paint_orb(float t, float alpha) {
  if (alpha <= 0) return;
  float pulse = 1.0f + 0.03f * std::sin(two_pi * 2 * t);
  float r = orb_radius * pulse;
  for (int32_t y = static_cast<int32_t>(orb_centre.y - r - 2); y <= orb_centre.y + r + 2; ++y) {
    for (int32_t x = static_cast<int32_t>(orb_centre.x - r - 2); x <= orb_centre.x + r + 2; ++x) {
      if (x < 0 || y < 0 || x >= canvas.width || y >= canvas.height) continue;
      float dx = (x + 0.5f - orb_centre.x) / r, dy = (y + 0.5f - orb_centre.y) / r;
      float d = std::sqrt(dx * dx + dy * dy);
      float edge = std::clamp((1.0f - d) * r, 0.0f, 1.0f);
      if (edge <= 0) continue;
      float z = std::sqrt(std::max(0.0f, 1 - d * d));
      float lit = std::max(0.0f, -0.4f * dx - 0.5f * dy + 0.77f * z);
      float grain = value_noise(x / 9.0f + t * 3, y / 9.0f, 41);
      Rgb c = {0.10f + 0.45f * lit * lit + 0.08f * grain, 0.02f + 0.10f * lit * lit, 0.06f + 0.20f * lit * lit + 0.05f * grain};
      Rgb& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
      float a = edge * alpha;
      p = {p.r + (c.r - p.r) * a, p.g + (c.g - p.g) * a, p.b + (c.b - p.b) * a};
    }
  }
  add_glow(orb_centre, r * 0.9f, {0.25f, 0.03f, 0.10f}, 0.25f * alpha);
}

struct Crack {
  std::vector<Point> path;  // from the centre out, one point per step
  float birth;
};

// Built on first use by each painting thread, the same on every one.
static thread_local std::vector<Crack> cracks;

static void build_cracks() {
  if (!cracks.empty()) return;
  Random random{0xC4AC4u};
  for (int i = 0; i < 8; ++i) {
    Crack c;
    float a = two_pi * i / 8 + random_range(random, -0.3f, 0.3f);
    Point p = {orb_centre.x + std::cos(a) * 10, orb_centre.y + std::sin(a) * 10};
    c.path.push_back(p);
    float heading = a;
    for (int s = 0; s < 24; ++s) {
      // Straight runs with sharp turns, pulled back towards the outward line.
      if (s % 3 == 0) heading = a + random_range(random, -0.75f, 0.75f);
      p = {p.x + std::cos(heading) * 4.0f, p.y + std::sin(heading) * 4.0f};
      c.path.push_back(p);
    }
    c.birth = random_range(random, 0.0f, 0.4f);
    cracks.push_back(c);
    // A branch splits off part way along.
    Crack branch;
    size_t from = 6 + static_cast<size_t>(random_unit(random) * 8);
    branch.path.assign(c.path.begin(), c.path.begin() + static_cast<long>(from) + 1);
    Point q = branch.path.back();
    float side = random_unit(random) < 0.5f ? -1.0f : 1.0f;
    for (int s = 0; s < 10; ++s) {
      float h = a + side * (0.9f + random_range(random, -0.4f, 0.4f));
      q = {q.x + std::cos(h) * 3.5f, q.y + std::sin(h) * 3.5f};
      branch.path.push_back(q);
    }
    branch.birth = c.birth + 0.15f;
    cracks.push_back(branch);
  }
}

// Cracks grow from the centre from their birth on and glow like embers.
static void paint_cracks(float t, float alpha) {
  build_cracks();
  for (const Crack& c : cracks) {
    float grown = std::clamp((t - c.birth) / 0.5f, 0.0f, 1.0f);
    size_t count = static_cast<size_t>(grown * (c.path.size() - 1)) + 1;
    if (count < 2 || alpha <= 0) continue;
    std::vector<Point> part(c.path.begin(), c.path.begin() + static_cast<long>(count));
    stroke_polyline(part, 2.4f, 0.6f, {1.0f, 0.45f, 0.15f}, 0.9f * alpha);
    for (size_t k = 0; k < part.size(); k += 4) add_glow(part[k], 5, {0.6f, 0.15f, 0.05f}, 0.25f * alpha);
  }
}

void paint_cracking(int32_t frame, int32_t frame_count) {
  float t = static_cast<float>(frame) / (frame_count - 1);
  canvas_begin(picture_width, picture_height, {0, 0, 0});
  paint_fog(t * 0.6f, 0.7f);
  paint_orb(t, 1.0f);
  paint_cracks(t, 1.0f);
}

struct Ember {
  Point start;
  float drift_angle, drift, fall, swirl, size, heat, phase;
};

static thread_local std::vector<Ember> embers;

static void build_embers() {
  if (!embers.empty()) return;
  Random random{0xE3BE5u};
  for (int i = 0; i < 650; ++i) {
    float a = random_range(random, 0, two_pi), r = orb_radius * std::sqrt(random_unit(random));
    Ember e;
    e.start = {orb_centre.x + r * std::cos(a), orb_centre.y + r * std::sin(a)};
    e.drift_angle = a;
    e.drift = random_range(random, 15, 90) * (0.5f + r / orb_radius);
    e.fall = random_range(random, 30, 150);
    e.swirl = random_range(random, 0.8f, 2.2f);
    e.size = random_range(random, 1.3f, 3.8f);
    e.heat = random_unit(random);
    e.phase = random_range(random, 0, two_pi);
    embers.push_back(e);
  }
}

// Where an ember is at time t: it drifts outwards (easing in), turns about
// the centre in a vortex that is faster near the middle, and falls.
static Point ember_at(const Ember& e, float t) {
  float spread = e.drift * (1 - std::exp(-3 * t));
  float dx = e.start.x - orb_centre.x, dy = e.start.y - orb_centre.y;
  float r = std::sqrt(dx * dx + dy * dy) + spread;
  float angle = e.drift_angle + e.swirl * t * 1.4f * (60.0f / (r + 30.0f));
  return {orb_centre.x + r * std::cos(angle), orb_centre.y + r * std::sin(angle) * 0.8f + e.fall * t * t};
}

void paint_dissolving(int32_t frame, int32_t frame_count) {
  build_embers();
  float t = static_cast<float>(frame) / (frame_count - 1);
  canvas_begin(picture_width, picture_height, {0, 0, 0});
  paint_fog(0.6f + t * 0.8f, 0.7f * (1 - 0.6f * t));
  // The orb and its cracks give way to the embers over the first third,
  // with a faint ring of light running outwards as it breaks.
  float solid = 1.0f - std::clamp(t / 0.3f, 0.0f, 1.0f);
  paint_orb(1.0f + t, solid);
  paint_cracks(1.0f, solid);
  float ring = std::clamp((t - 0.08f) / 0.35f, 0.0f, 1.0f);
  if (ring > 0 && ring < 1) {
    std::vector<Point> circle;
    float radius = orb_radius + 160 * ring;
    for (int i = 0; i <= 96; ++i)
      circle.push_back({orb_centre.x + radius * std::cos(two_pi * i / 96), orb_centre.y + radius * 0.8f * std::sin(two_pi * i / 96)});
    stroke_polyline(circle, 3 + 10 * ring, 3 + 10 * ring, {0.45f, 0.10f, 0.25f}, 0.35f * (1 - ring));
  }
  float release = std::clamp(t / 0.3f, 0.0f, 1.0f);
  for (const Ember& e : embers) {
    // The hottest go out first; a last scatter still glows at the very end,
    // where the show dims the picture itself.
    float dying = std::clamp(1.3f - t * (0.35f + 0.65f * e.heat), 0.0f, 1.0f);
    float flicker = 0.7f + 0.3f * std::sin(two_pi * 6 * t + e.phase);
    float gain = release * dying * flicker;
    Point at = ember_at(e, t);
    if (gain <= 0.01f || at.y > canvas.height + 10) continue;
    Rgb colour = e.heat > 0.8f ? Rgb{1.0f, 0.55f, 0.22f} : Rgb{0.6f + 0.3f * e.heat, 0.10f + 0.12f * e.heat, 0.28f};
    // A short trail of where it was a moment ago.
    for (int k = 3; k >= 1; --k) add_glow(ember_at(e, t - 0.012f * k), e.size * 0.7f, colour, 0.12f * gain / k);
    add_glow(at, e.size, colour, 0.6f * gain);
  }
}
