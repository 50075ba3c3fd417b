// A cat drawn with curves: sitting in a lamp-lit room, breathing, swishing its
// tail, tilting its head, blinking and following a firefly with its eyes.
// The two cat clips are the two halves of one cycle, so alternating them
// loops without a seam.
#include <cmath>
#include <vector>

#include "canvas.h"
#include "clips.h"

// Paints one frame of a looping scene from a single phase t, where 0 to 1 is the full cycle and
// each of the two entry points covers half. paint_cat clears the canvas and then layers room,
// tail, body, head and firefly from back to front, so the order decides what hides what. Parts are
// drawn in their own coordinates and moved by a Place. Swinging motions use whole numbers of turns
// of t, and the blinks and ear twitch sit away from t = 0, so the end of the cycle meets its
// start. Fixed coordinates assume a picture of 400 x 300.
constexpr float two_pi = 6.2831853f;

static const Rgb fur = {0.86f, 0.52f, 0.22f};
static const Rgb fur_dark = {0.55f, 0.28f, 0.10f};
static const Rgb fur_light = {0.97f, 0.84f, 0.64f};
static const Rgb ear_pink = {0.93f, 0.62f, 0.60f};
static const Rgb eye_green = {0.55f, 0.78f, 0.30f};
static const Rgb ink = {0.12f, 0.07f, 0.05f};

// A transform from a part's own coordinates: rotate by angle, scale, move.
struct Place {
  // Where the part's own (0, 0) lands on the canvas; rotation and scaling keep this point fixed.
  Point origin;
  // Angle is in radians; as y points down, a positive one turns the part clockwise on screen.
  float angle, scale;
};

// Only points are transformed. Stroke widths and disc radii given to the canvas calls stay in
// canvas pixels, whatever the scale.
static Point place(const Place& p, Point local) {
  float c = std::cos(p.angle), s = std::sin(p.angle);
  float x = local.x * p.scale, y = local.y * p.scale;
  return {p.origin.x + x * c - y * s, p.origin.y + x * s + y * c};
}

// Needs 1 + 3n controls, since each piece starts at the previous piece's end; a leftover
// incomplete triple is ignored. Returns 1 + n * steps points. Nothing here joins the last point to
// the first: fill_polygon closes the shape with a straight edge, as under the paws, while a stroke
// leaves it open.
static std::vector<Point> curve(const Place& p, std::initializer_list<Point> controls, int32_t steps) {
  // A closed outline of cubic Bezier pieces: first point, then triples.
  std::vector<Point> c(controls);
  std::vector<Point> out = {place(p, c[0])};
  for (size_t i = 1; i + 2 < c.size(); i += 3)
    append_bezier(out, place(p, c[i - 1]), place(p, c[i]), place(p, c[i + 1]), place(p, c[i + 2]), steps);
  return out;
}

// Blinks: the lid closes and opens over about 5 of 80 frames, twice a cycle
// (once in each clip), the second a slow double blink.
static float eye_openness(float t) {
  // Returns 0 at the moment at and 1 from width away on either side, so width is half the blink.
  // For the first blink, t = 0.2375 gives d = 0.5 and a half-open eye.
  auto lid = [](float t, float at, float width) {
    float d = std::fabs(t - at) / width;
    return d >= 1 ? 1.0f : d * d * (3 - 2 * d);
  };
  // Multiplying lets whichever lid is closing win. The last two dips meet at t = 0.71, where the
  // eye is open again, which makes the double blink.
  return lid(t, 0.22f, 0.035f) * lid(t, 0.68f, 0.03f) * lid(t, 0.74f, 0.03f);
}

static void paint_room(float t) {
  static const float stops[4] = {0.0f, 0.55f, 0.74f, 1.0f};
  static const Rgb colours[4] = {{0.22f, 0.15f, 0.20f}, {0.35f, 0.24f, 0.24f}, {0.30f, 0.20f, 0.16f}, {0.20f, 0.12f, 0.09f}};
  fill_vertical_gradient(stops, colours, 4);
  // Window with a night sky and the moon.
  std::vector<Point> pane = {{40, 40}, {140, 40}, {140, 170}, {40, 170}};
  fill_polygon(pane, {0.10f, 0.14f, 0.30f}, 1.0f);
  add_glow({105, 75}, 14, {0.9f, 0.9f, 0.75f}, 0.5f);
  fill_disc({105, 75}, 9, {0.95f, 0.93f, 0.80f}, 1.0f);
  // The bars come after the moon's glow, which would otherwise brighten them, and the frame then
  // covers the ragged edge of the pane.
  stroke_segment({90, 40}, {90, 170}, 4, {0.40f, 0.28f, 0.22f}, 1.0f);
  stroke_segment({40, 105}, {140, 105}, 4, {0.40f, 0.28f, 0.22f}, 1.0f);
  std::vector<Point> frame = {{36, 36}, {144, 36}, {144, 174}, {36, 174}};
  for (size_t i = 0; i < 4; ++i) stroke_segment(frame[i], frame[(i + 1) % 4], 6, {0.45f, 0.32f, 0.25f}, 1.0f);
  // Floor boards and a round rug under the cat.
  std::vector<Point> floor = {{0, 220}, {400, 220}, {400, 300}, {0, 300}};
  fill_polygon(floor, {0.38f, 0.24f, 0.15f}, 1.0f);
  for (int i = 0; i < 7; ++i) {
    // Squaring i widens the gaps towards the viewer: lines at 226, 228, 234, 244, 258, 276 and
    // 298.
    float y = 226 + i * i * 2.0f;
    stroke_segment({0, y}, {400, y}, 1, {0.28f, 0.17f, 0.10f}, 0.6f);
  }
  std::vector<Point> rug;
  for (int i = 0; i < 64; ++i) {
    float a = two_pi * i / 64;
    rug.push_back({215 + 130 * std::cos(a), 262 + 26 * std::sin(a)});
  }
  fill_polygon(rug, {0.45f, 0.16f, 0.20f}, 1.0f);
  // A warm lamp glow from the right that breathes a little.
  add_glow({360, 90}, 70, {0.45f, 0.32f, 0.15f}, 0.35f + 0.03f * std::sin(two_pi * t));
}

// Both paint_head and paint_cat ask for this position with the same t, so the gaze matches the
// drawn firefly. It crosses sideways once and bobs twice per cycle, within x 70..330 and y
// 50..140.
static Point firefly_at(float t) {
  return {200 + 130 * std::sin(two_pi * t + 0.4f), 95 + 45 * std::sin(two_pi * 2 * t)};
}

static void paint_tail(float t) {
  float swish = std::sin(two_pi * 2 * t);
  // The curl trails the swish by 1.2 radians, so the tail bends like a whip instead of swinging
  // stiffly. The first two control points are fixed, which keeps the root still.
  float curl = std::sin(two_pi * 2 * t - 1.2f);
  std::vector<Point> spine = {{250, 248}};
  append_bezier(spine, {250, 248}, {300, 262}, {330 + 12 * swish, 250 - 10 * curl},
                {322 + 25 * swish, 205 - 18 * curl}, 24);
  stroke_polyline(spine, 17, 9, fur, 1.0f);
  // Stripes across the tail.
  for (int k = 6; k < 24; k += 5) {
    // The spine has 25 points, so k + 1 stays in range for k = 6, 11, 16 and 21.
    Point a = spine[k], b = spine[k + 1];
    float dx = b.x - a.x, dy = b.y - a.y, len = std::sqrt(dx * dx + dy * dy) + 1e-6f;
    // Half the stripe's length, shrinking with the taper: 6.28 at k = 6, where the tail's half
    // width is 7.5, and 4.48 at k = 21, where it is 5.
    float w = 7.0f - k * 0.12f;
    stroke_segment({a.x - dy / len * w, a.y + dx / len * w}, {a.x + dy / len * w, a.y - dx / len * w}, 3, fur_dark, 0.8f);
  }
  fill_disc(spine.back(), 4.5f, fur_dark, 1.0f);
}

static void paint_body(float breath) {
  // Breath runs from -1 to 1 and scales the body by 1.5% about a point near its base, so the paws
  // barely move while the shoulders, 120 units up, shift by about 1.8 pixels.
  Place body{{210, 250}, 0, 1.0f + 0.015f * breath};
  fill_polygon(curve(body, {{-18, -120}, {-55, -110}, {-75, -40}, {-70, 0},
                            {-66, 12}, {-40, 16}, {0, 16},
                            {40, 16}, {70, 12}, {72, 0},
                            {78, -40}, {52, -112}, {18, -120},
                            {8, -122}, {-8, -122}, {-18, -120}}, 16),
               fur, 1.0f);
  // Chest, front paws and the haunch line.
  fill_polygon(curve(body, {{-14, -105}, {-34, -80}, {-30, -30}, {-12, 8},
                            {0, 12}, {6, 12}, {14, 8},
                            {32, -30}, {34, -80}, {14, -105}}, 12),
               fur_light, 1.0f);
  // Multiplying x by side mirrors the shape. That reverses its winding direction, which the
  // non-zero fill doesn't mind.
  for (float side : {-1.0f, 1.0f}) {
    std::vector<Point> paw = curve(body, {{side * 26, 16}, {side * 26, -6}, {side * 10, -6}, {side * 8, 16}}, 8);
    fill_polygon(paw, fur_light, 1.0f);
    // Lines at 14 and 20 split the paw, 8 to 26 wide at its foot, into three equal toes.
    for (int toe = 1; toe < 3; ++toe)
      stroke_segment(place(body, {side * (8 + toe * 6), 10}), place(body, {side * (8 + toe * 6), 16}), 1.2f, ink, 0.5f);
  }
  std::vector<Point> haunch = curve(body, {{60, -50}, {45, -30}, {40, -5}, {52, 12}}, 12);
  haunch.insert(haunch.begin(), place(body, {60, -50}));
  stroke_polyline(haunch, 2.5f, 1.5f, fur_dark, 0.7f);
  // Tabby stripes on the flanks.
  for (int i = 0; i < 4; ++i) {
    float y = -90 + i * 22;
    for (float side : {-1.0f, 1.0f}) {
      std::vector<Point> stripe = {place(body, {side * (66 - i * 2), y})};
      append_bezier(stripe, stripe[0], place(body, {side * 58, y + 3}), place(body, {side * 48, y + 2}),
                    place(body, {side * 42, y + 8}), 8);
      stroke_polyline(stripe, 5, 1, fur_dark, 0.85f);
    }
  }
}

static void paint_eye(const Place& head_place, float side, float openness, Point look) {
  // Eyes are drawn a little larger than the head's own scale.
  Place head = head_place;
  // The position must be worked out with the head's own scale, before the next line enlarges the
  // eye; otherwise the eyes would move apart too.
  head.origin = place(head_place, {side * 19, -4});
  head.scale = 1.25f;
  Point centre = {0, 0};
  float h = 9 * openness;
  // Below about 9% open the outline would be a sliver, so a single curved line stands for the
  // closed eye and no pupil is drawn.
  if (h < 0.8f) {
    std::vector<Point> shut = {place(head, {centre.x - 10, centre.y + 1})};
    append_bezier(shut, shut[0], place(head, {centre.x - 4, centre.y + 5}), place(head, {centre.x + 4, centre.y + 5}),
                  place(head, {centre.x + 10, centre.y + 1}), 10);
    stroke_polyline(shut, 2.2f, 2.2f, ink, 1.0f);
    return;
  }
  std::vector<Point> white = curve(head, {{centre.x - 11, centre.y}, {centre.x - 6, centre.y - h},
                                          {centre.x + 6, centre.y - h}, {centre.x + 11, centre.y},
                                          {centre.x + 6, centre.y + h}, {centre.x - 6, centre.y + h},
                                          {centre.x - 11, centre.y}}, 10);
  fill_polygon(white, eye_green, 1.0f);
  // The slit pupil follows the firefly, squeezed by the lids when they close.
  float px = centre.x + look.x * 4.5f, py = centre.y + look.y * 2.5f;
  // Full height is 8 with the eye open (h = 9); at half open both h and the pupil's height are
  // 4.5.
  float ph = std::fmin(h, 8.0f);
  std::vector<Point> pupil = curve(head, {{px, py - ph}, {px + 3.2f, py - ph * 0.4f}, {px + 3.2f, py + ph * 0.4f},
                                          {px, py + ph}, {px - 3.2f, py + ph * 0.4f}, {px - 3.2f, py - ph * 0.4f},
                                          {px, py - ph}}, 8);
  fill_polygon(pupil, ink, 1.0f);
  fill_disc(place(head, {px + 1.5f, py - ph * 0.45f}), 1.3f, {1, 1, 1}, 0.9f);
  // The lid line: the upper edge of the eye, drawn dark.
  stroke_polyline(curve(head, {{centre.x - 11, centre.y}, {centre.x - 6, centre.y - h}, {centre.x + 6, centre.y - h},
                               {centre.x + 11, centre.y}}, 10),
                  2.0f, 2.0f, ink, 1.0f);
}

static void paint_head(float t, float breath) {
  Point firefly = firefly_at(t);
  float tilt = 0.10f * std::sin(two_pi * t + 0.5f);
  Place head{{210 + 6 * std::sin(two_pi * t), 112 + 1.5f * breath}, tilt, 1.0f};
  // Look direction towards the firefly, -1..1 each way.
  float lx = std::fmax(-1.0f, std::fmin(1.0f, (firefly.x - head.origin.x) / 120));
  float ly = std::fmax(-1.0f, std::fmin(1.0f, (firefly.y - head.origin.y) / 60));
  // Ears, the left one twitching once in the cycle.
  float twitch = std::exp(-std::pow((t - 0.45f) / 0.02f, 2.0f));
  for (float side : {-1.0f, 1.0f}) {
    // The side factor leans both ears outwards by 0.15 radians, and the twitch takes the left one
    // to 0.5. Ears are painted before the head so that its outline covers their bases.
    Place ear{place(head, {side * 26, -26}), tilt + side * (0.15f + (side < 0 ? 0.35f * twitch : 0)), 1.0f};
    fill_polygon(curve(ear, {{side * -16, 6}, {side * -10, -14}, {side * 2, -34}, {side * 6, -36},
                             {side * 12, -26}, {side * 16, -6}, {side * 16, 6}}, 10),
                 fur, 1.0f);
    fill_polygon(curve(ear, {{side * -9, 2}, {side * -4, -12}, {side * 2, -24}, {side * 5, -26},
                             {side * 9, -18}, {side * 10, -6}, {side * 10, 2}}, 8),
                 ear_pink, 1.0f);
  }
  fill_polygon(curve(head, {{0, -42}, {30, -42}, {46, -22}, {46, 0},
                            {46, 20}, {32, 34}, {0, 36},
                            {-32, 34}, {-46, 20}, {-46, 0},
                            {-46, -22}, {-30, -42}, {0, -42}}, 14),
               fur, 1.0f);
  fill_polygon(curve(head, {{0, 4}, {16, 4}, {26, 14}, {24, 24},
                            {18, 34}, {-18, 34}, {-24, 24},
                            {-26, 14}, {-16, 4}, {0, 4}}, 10),
               fur_light, 1.0f);
  // Forehead stripes.
  for (int i = -1; i <= 1; ++i) {
    std::vector<Point> stripe = {place(head, {i * 9.0f, -40})};
    append_bezier(stripe, stripe[0], place(head, {i * 10.0f, -32}), place(head, {i * 8.0f, -26}),
                  place(head, {i * 6.0f, -20}), 8);
    stroke_polyline(stripe, 4, 1, fur_dark, 0.9f);
  }
  float open = eye_openness(t);
  paint_eye(head, -1, open, {lx, ly});
  paint_eye(head, 1, open, {lx, ly});
  // Nose, mouth and whiskers.
  fill_polygon(curve(head, {{-5, 8}, {-2, 7}, {2, 7}, {5, 8}, {3, 12}, {-3, 12}, {-5, 8}}, 4), ear_pink, 1.0f);
  for (float side : {-1.0f, 1.0f}) {
    std::vector<Point> mouth = {place(head, {0, 12})};
    append_bezier(mouth, mouth[0], place(head, {0, 18}), place(head, {side * 6, 20}), place(head, {side * 9, 16}), 8);
    stroke_polyline(mouth, 1.5f, 1.5f, ink, 0.9f);
    // Using side as a phase offset keeps the left and right whiskers out of step. Only the tips
    // move, while the roots stay fixed to the muzzle.
    float wave = 1.5f * std::sin(two_pi * 3 * t + side);
    for (int w = 0; w < 3; ++w) {
      Point root = place(head, {side * 12, 14.0f + w * 3});
      Point tip = place(head, {side * 62, 6.0f + w * 9 + wave});
      stroke_segment(root, tip, 0.9f, {0.98f, 0.95f, 0.88f}, 0.85f);
    }
  }
}

static void paint_cat(float t) {
  canvas_begin(picture_width, picture_height, {0, 0, 0});
  paint_room(t);
  float breath = std::sin(two_pi * 3 * t);
  paint_tail(t);
  paint_body(breath);
  paint_head(t, breath);
  Point firefly = firefly_at(t);
  // Varies between 0.2 and 1, so the glow dims but never goes out. Being painted last, the firefly
  // passes in front of the cat.
  float flicker = 0.6f + 0.4f * std::sin(two_pi * 7 * t);
  add_glow(firefly, 16, {0.9f, 0.95f, 0.4f}, 0.45f * flicker);
  fill_disc(firefly, 2.2f, {1.0f, 1.0f, 0.75f}, 1.0f);
}

// With 80 frames t runs from 0 to 79/160, and the second half carries on at 80/160. Both clips
// need the same non-zero frame_count for the halves to join.
void paint_cat_first_half(int32_t frame, int32_t frame_count) {
  paint_cat(static_cast<float>(frame) / (2 * frame_count));
}

void paint_cat_second_half(int32_t frame, int32_t frame_count) {
  // The last frame stops one step short of t = 1, which would repeat the first clip's opening
  // frame.
  paint_cat(static_cast<float>(frame + frame_count) / (2 * frame_count));
}
