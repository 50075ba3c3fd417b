// The painters of the nine clips: each paints frame i of n into the canvas at
// 400 x 300, upright; the clip table decides how each is stored.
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

struct ClipJob {
  const char* name;
  Painter paint;
};

// The nine clips in the order of show_files after the music.
extern const ClipJob clip_jobs[9];

// Paints frame `frame` of clip job `job` and encodes it as stored (size and
// orientation from its show_files entry); empty when encoding fails.
std::vector<uint8_t> make_clip_frame(int32_t job, int32_t frame);
