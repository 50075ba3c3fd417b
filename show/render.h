// Frame renderers: one frame of the current clip decoded, stretched bilinearly over
// the 640 x 480 FrameBuffer, banded black at top and bottom, and dimmed.
#pragma once
#include <cstdint>

#include "show/decode.h"

// Decodes frame index of the current clip and draws it into every word of the
// FrameBuffer at brightness 0..256; a frame that cannot be decoded draws black.
void render_frame(int32_t index, int32_t brightness);
// render_frame for clips stored sideways: the frame is transposed before drawing.
void render_frame_transposed(int32_t index, int32_t brightness);
// Draws a decoded picture (either pixel form, or empty for black) into all of the
// FrameBuffer as render_frame does; the picture is left as it is.
void draw_frame(const DecodedFrame* frame, int32_t brightness);
