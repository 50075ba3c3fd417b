// The painters of the nine clips: each paints frame i of n into the canvas at
// 400 x 300, upright; the clip table decides how many frames each has and how
// they are stored.
#pragma once
#include <cstdint>
#include <vector>

constexpr int32_t picture_width = 400;
constexpr int32_t picture_height = 300;

void paint_bird4(int32_t frame, int32_t frame_count);
void paint_bird1(int32_t frame, int32_t frame_count);
void paint_bird2(int32_t frame, int32_t frame_count);
void paint_bird3(int32_t frame, int32_t frame_count);
void paint_cat_first_half(int32_t frame, int32_t frame_count);
void paint_cat_second_half(int32_t frame, int32_t frame_count);
void paint_nettles(int32_t frame, int32_t frame_count);
void paint_cracking(int32_t frame, int32_t frame_count);
void paint_dissolving(int32_t frame, int32_t frame_count);

typedef void (*Painter)(int32_t frame, int32_t frame_count);

// One clip the generator can make: its movie file's name, its painter, how many
// frames it paints and the size it stores them at (taller than wide: stored
// turned, as the show plays it transposed).
struct ClipJob {
  const char* name;
  Painter paint;
  int32_t frame_count;
  int32_t width, height;
};

constexpr int32_t clip_job_count = 9;
extern const ClipJob clip_jobs[clip_job_count];
// The job that makes the clip file called name; -1 when there is none.
int32_t clip_job_named(const char* name);

// Paints frame `frame` of clip job `job` and encodes it as stored; empty when
// encoding fails.
std::vector<uint8_t> make_clip_frame(int32_t job, int32_t frame);
