// The painting primitives over the one current Canvas: polygons by scanline
// coverage, strokes by distance to segments, glows, gradients and noise.
#include "canvas.h"

#include <algorithm>
#include <cmath>

// Blends float colours into a per-thread pixel buffer that the functions reach as a global, so the
// calls on one thread build up one picture in call order. canvas_begin has to come first, since it
// sets the size and the buffer that the painters clip against and index. Fills and strokes work
// out a coverage from 0 to 1 per pixel, scale it by alpha and pass it to mix. Glows add light
// instead, so components can exceed 1 until canvas_to_rgb8 clamps them.
thread_local Canvas canvas;

static Rgb mix(Rgb under, Rgb over, float alpha) {
  return {under.r + (over.r - under.r) * alpha, under.g + (over.g - under.g) * alpha,
          under.b + (over.b - under.b) * alpha};
}

void canvas_begin(int32_t width, int32_t height, Rgb colour) {
  canvas.width = width;
  canvas.height = height;
  // The cast comes first so that the product is computed in size_t, not int32_t.
  canvas.pixels.assign(static_cast<size_t>(width) * height, colour);
}

// Needs at least two stops, because each row reads entries k and k + 1.
void fill_vertical_gradient(const float* stops, const Rgb* colours, int32_t count) {
  for (int32_t y = 0; y < canvas.height; ++y) {
    float t = (y + 0.5f) / canvas.height;
    // The search stops at the last pair, keeping k + 1 in range. With stops 0, 0.4, 1 and t = 0.5,
    // k becomes 1 and u is 0.1 / 0.6, about 0.17.
    int32_t k = 0;
    while (k + 1 < count - 1 && t > stops[k + 1]) ++k;
    float span = stops[k + 1] - stops[k];
    float u = span > 0 ? std::clamp((t - stops[k]) / span, 0.0f, 1.0f) : 0.0f;
    // Smoothstep flattens the slope at each stop, so no crease shows where two spans meet; 0.25
    // becomes about 0.16.
    u = u * u * (3 - 2 * u);
    Rgb c = mix(colours[k], colours[k + 1], u);
    std::fill_n(canvas.pixels.begin() + static_cast<size_t>(y) * canvas.width, canvas.width, c);
  }
}

// Coverage of one row of pixels, accumulated per polygon and then blended.
static thread_local std::vector<float> row_cover;

// Each pixel row is crossed by four scanlines whose inside spans add up in row_cover, and is then
// blended once. The last point joins back to the first; fewer than three points paint nothing.
void fill_polygon(const std::vector<Point>& points, Rgb colour, float alpha) {
  size_t n = points.size();
  if (n < 3) return;
  float top = points[0].y, bottom = points[0].y;
  for (const Point& p : points) {
    top = std::min(top, p.y);
    bottom = std::max(bottom, p.y);
  }
  int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(top)));
  int32_t y1 = std::min(canvas.height - 1, static_cast<int32_t>(std::floor(bottom)));
  row_cover.assign(canvas.width + 1, 0.0f);
  std::vector<std::pair<float, int>> hits;
  const int sub_rows = 4;
  for (int32_t y = y0; y <= y1; ++y) {
    std::fill(row_cover.begin(), row_cover.end(), 0.0f);
    // This inverted range means "nothing covered": if no span lands on the row, the blend loop
    // does not run.
    int32_t lo = canvas.width, hi = -1;
    for (int s = 0; s < sub_rows; ++s) {
      float sy = y + (s + 0.5f) / sub_rows;
      hits.clear();
      for (size_t i = 0; i < n; ++i) {
        Point a = points[i], b = points[(i + 1) % n];
        // The half-open test counts a vertex lying on the scanline once where the outline passes
        // through it. It also drops horizontal edges, so the division below never sees a zero
        // height.
        if ((a.y <= sy) == (b.y <= sy)) continue;
        float x = a.x + (sy - a.y) / (b.y - a.y) * (b.x - a.x);
        hits.push_back({x, a.y < b.y ? 1 : -1});
      }
      std::sort(hits.begin(), hits.end());
      int winding = 0;
      for (size_t i = 0; i + 1 < hits.size(); ++i) {
        winding += hits[i].second;
        if (winding == 0) continue;
        // Clamping comes after the winding count, so crossings left of the canvas still open a
        // span: -5 to 3.25 covers 0 to 3.25.
        float xa = std::clamp(hits[i].first, 0.0f, static_cast<float>(canvas.width));
        float xb = std::clamp(hits[i + 1].first, 0.0f, static_cast<float>(canvas.width));
        if (xb <= xa) continue;
        int32_t ia = static_cast<int32_t>(xa), ib = static_cast<int32_t>(xb);
        float w = 1.0f / sub_rows;
        if (ia == ib) {
          row_cover[ia] += (xb - xa) * w;
        } else {
          // A span from 2.25 to 5.5 gives pixel 2 0.75 of a sub-row, pixels 3 and 4 a whole one
          // and pixel 5 half of one.
          row_cover[ia] += (ia + 1 - xa) * w;
          for (int32_t x = ia + 1; x < ib; ++x) row_cover[x] += w;
          // ib equals the width when the span touches the right border, where there is no pixel to
          // cover.
          if (ib < canvas.width) row_cover[ib] += (xb - ib) * w;
        }
        lo = std::min(lo, ia);
        hi = std::max(hi, std::min(ib, canvas.width - 1));
      }
    }
    Rgb* row = &canvas.pixels[static_cast<size_t>(y) * canvas.width];
    for (int32_t x = lo; x <= hi; ++x) {
      float c = std::min(row_cover[x], 1.0f) * alpha;
      if (c > 0) row[x] = mix(row[x], colour, c);
    }
  }
}

static float segment_distance(float px, float py, Point a, Point b, float& along) {
  float dx = b.x - a.x, dy = b.y - a.y;
  float len2 = dx * dx + dy * dy;
  // A zero-length segment takes t = 0 and so measures the distance to point a; fill_disc relies on
  // this.
  float t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
  along = t;
  float ex = a.x + t * dx - px, ey = a.y + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

static void stroke_tapered(Point a, Point b, float wa, float wb, Rgb colour, float alpha) {
  // The extra pixel leaves room for the soft edge, which extends half a pixel beyond the stroke.
  float reach = std::max(wa, wb) * 0.5f + 1.0f;
  int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(std::min(a.x, b.x) - reach)));
  int32_t x1 = std::min(canvas.width - 1, static_cast<int32_t>(std::ceil(std::max(a.x, b.x) + reach)));
  int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(std::min(a.y, b.y) - reach)));
  int32_t y1 = std::min(canvas.height - 1, static_cast<int32_t>(std::ceil(std::max(a.y, b.y) + reach)));
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      float t;
      float d = segment_distance(x + 0.5f, y + 0.5f, a, b, t);
      float half = 0.5f * (wa + (wb - wa) * t);
      // Coverage ramps over one pixel centred on the edge: at width 4, a distance of 1.5 gives 1,
      // 2 gives 0.5 and 2.5 gives 0.
      float c = std::clamp(half + 0.5f - d, 0.0f, 1.0f) * alpha;
      if (c > 0) {
        Rgb& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
        p = mix(p, colour, c);
      }
    }
  }
}

void stroke_segment(Point a, Point b, float width, Rgb colour, float alpha) {
  stroke_tapered(a, b, width, width, colour, alpha);
}

void stroke_polyline(const std::vector<Point>& points, float w0, float w1, Rgb colour, float alpha) {
  size_t n = points.size();
  if (n < 2) return;
  // Segments overlap at the joints; drawing them with max-coverage would be
  // exact, but overlapping blends of opaque strokes look the same.
  for (size_t i = 0; i + 1 < n; ++i) {
    // Width follows the point index, not the length travelled: with five points going from 4 to 0,
    // the second segment runs from 3 to 2.
    float ta = static_cast<float>(i) / (n - 1), tb = static_cast<float>(i + 1) / (n - 1);
    stroke_tapered(points[i], points[i + 1], w0 + (w1 - w0) * ta, w0 + (w1 - w0) * tb, colour, alpha);
  }
}

void fill_disc(Point centre, float radius, Rgb colour, float alpha) {
  stroke_tapered(centre, centre, radius * 2, radius * 2, colour, alpha);
}

void add_glow(Point centre, float radius, Rgb colour, float gain) {
  // At 2.5 radii the falloff is down to about 0.002, so the cut-off square does not show.
  float reach = radius * 2.5f;
  int32_t x0 = std::max(0, static_cast<int32_t>(centre.x - reach));
  int32_t x1 = std::min(canvas.width - 1, static_cast<int32_t>(centre.x + reach));
  int32_t y0 = std::max(0, static_cast<int32_t>(centre.y - reach));
  int32_t y1 = std::min(canvas.height - 1, static_cast<int32_t>(centre.y + reach));
  float inv = 1.0f / (radius * radius);
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      float dx = x + 0.5f - centre.x, dy = y + 0.5f - centre.y;
      float k = gain * std::exp(-(dx * dx + dy * dy) * inv);
      Rgb& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
      p.r += colour.r * k;
      p.g += colour.g * k;
      p.b += colour.b * k;
    }
  }
}

// Leaving out p0 lets curves be chained without doubling the joint, so the caller adds the very
// first point. The last step has t = 1 and lands on p3.
void append_bezier(std::vector<Point>& out, Point p0, Point p1, Point p2, Point p3, int32_t steps) {
  for (int32_t i = 1; i <= steps; ++i) {
    float t = static_cast<float>(i) / steps, u = 1 - t;
    float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    out.push_back({a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y});
  }
}

void tint_canvas(Rgb colour, float amount) {
  for (Rgb& p : canvas.pixels) p = mix(p, colour, amount);
}

std::vector<uint8_t> canvas_to_rgb8(bool transposed) {
  std::vector<uint8_t> out(static_cast<size_t>(canvas.width) * canvas.height * 3);
  auto to8 = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  size_t k = 0;
  if (!transposed) {
    for (const Rgb& p : canvas.pixels) {
      out[k++] = to8(p.r);
      out[k++] = to8(p.g);
      out[k++] = to8(p.b);
    }
  } else {
    // With x outermost, pixel (x, y) of a 400 x 300 canvas becomes pixel number x * 300 + y of the
    // output.
    for (int32_t x = 0; x < canvas.width; ++x) {
      for (int32_t y = 0; y < canvas.height; ++y) {
        const Rgb& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
        out[k++] = to8(p.r);
        out[k++] = to8(p.g);
        out[k++] = to8(p.b);
      }
    }
  }
  return out;
}

static uint32_t hash2(int32_t x, int32_t y, uint32_t seed) {
  // Unsigned arithmetic makes negative coordinates and overflow wrap in a defined way.
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

float value_noise(float x, float y, uint32_t seed) {
  // Floor, unlike a plain cast, keeps cells even across zero: -0.25 falls in cell -1 with u =
  // 0.75.
  float fx = std::floor(x), fy = std::floor(y);
  int32_t ix = static_cast<int32_t>(fx), iy = static_cast<int32_t>(fy);
  float u = x - fx, v = y - fy;
  u = u * u * (3 - 2 * u);
  v = v * v * (3 - 2 * v);
  auto at = [&](int32_t dx, int32_t dy) { return (hash2(ix + dx, iy + dy, seed) & 0xFFFF) / 65535.0f; };
  float a = at(0, 0) + (at(1, 0) - at(0, 0)) * u;
  float b = at(0, 1) + (at(1, 1) - at(0, 1)) * u;
  return a + (b - a) * v;
}

// The state must start non-zero, because the shifts and xors turn zero into zero for ever.
float random_unit(Random& random) {
  // xorshift32: small, fast and the same on every machine.
  uint32_t s = random.state;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  random.state = s;
  // The top 24 bits fit a float exactly, so the largest result is 16777215 / 16777216, still below
  // 1.
  return (s >> 8) * (1.0f / 16777216.0f);
}

float random_range(Random& random, float lo, float hi) { return lo + (hi - lo) * random_unit(random); }
