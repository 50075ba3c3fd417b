// quorvalen-capture's pieces: the picture stream (YUV4MPEG2, straight to a file
// or into ffmpeg), and ffmpeg as a helper process (the sound file is
// tools/common/wav_file.h, the outputs' safe writing tools/common/safe_output.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/common/ffmpeg.h"
#include "tools/common/wav_file.h"

static const int32_t capture_width = 640;
static const int32_t capture_height = 480;
// Bytes of one 4:2:0 picture: the Y plane, then U and V at half size each way.
static const int32_t yuv_frame_bytes = capture_width * capture_height * 3 / 2;

// Converts a width x height picture of 0x00RRGGBB words (width and height even)
// into 4:2:0 planes, BT.601 studio range; each chroma value is that of the mean
// colour of its 2 x 2 pixels. yuv holds width x height x 3 / 2 bytes.
void rgb_to_yuv420(const uint32_t* pixels, int32_t width, int32_t height, uint8_t* yuv);

// Writes the stream header for 640 x 480 at fps frames per second; false on a
// write error.
bool write_y4m_header(FILE* out, int32_t fps);
// Writes one picture of yuv_frame_bytes as the next frame; false on a write error.
bool write_y4m_frame(FILE* out, const uint8_t* yuv);

// The picture stream written on a thread of its own. Starts it on out (after the
// header) at fps frames per second of a clock of frequency ticks per second, black
// until the first picture; false when memory or the thread cannot be had.
bool start_picture_writer(FILE* out, int32_t fps, int64_t frequency);
// Hands over a 640 x 480 picture on screen from time ticks on (times never go
// back): the frames due before it show the picture queued before. Null pixels keep
// the picture before on screen. Waits while the writer is 8 pictures behind; false
// once a write has failed.
bool queue_picture(const uint32_t* pixels, int64_t ticks);
// Writes what is queued, then the frames due before end_ticks with the last picture
// (none when end_ticks is below 0), and ends the thread; false when a write failed.
bool finish_picture_writer(int64_t end_ticks);
// Frames written so far; read after finish_picture_writer.
int64_t pictures_written();

// Why the last picture write failed (its errno); 0 when none did.
int32_t picture_write_error();
