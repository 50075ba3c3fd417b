// Frame decoding: one frame record's JPEG 2000 codestream through OpenJPEG into a
// DecodedFrame of 8-bit channels, and the transpose used for sideways-stored clips.
#pragma once
#include <cstdint>

#include "show/codestream_check.h"

struct DecodedFrame {
  // is_grey 0: width x height 4-byte pixels, bytes c0 c1 c2 and c3 (255 without alpha);
  // is_grey 1: width x height bytes of component 0. Null when nothing was decoded.
  uint8_t* pixels;
  int32_t width;   // size of component 0
  int32_t height;
  int32_t has_alpha;  // 1 for 4 components
  int32_t is_grey;    // 1 for 1 component
};

// Decodes the record at position record of the current clip into frame. False, with
// frame empty, when the record does not fit, has no codestream, its headers are
// refused before decoding (codestream_acceptable: sizes, tiles, memory), the decoder
// refuses it or decodes it only partly, or it has 2 or 5 and more components.
bool decode_frame(int64_t record, DecodedFrame* frame);
// decode_frame for a payload held anywhere: the codestream is found in its bytes.
bool decode_payload(const uint8_t* payload, int64_t length, DecodedFrame* frame);
// Position of the first FF 4F FF 51 that starts below length - 4, or -1.
int64_t find_codestream(const uint8_t* payload, int64_t length);
// Makes the C heap keep the blocks a frame's decoding frees for the next frame, and
// the kept pictures a clip frees for the next clip, instead of handing them back to
// the system. Each frame pass then reuses the pages of the one before rather than
// faulting in megabytes of fresh zeroed ones.
void hold_decoder_memory();
// After hold_decoder_memory, false makes memory freed at the top of any heap arena
// go back to the system at once, and true keeps it again up to the limit. The
// decoder thread's arena can shrink only then: malloc_trim trims the main arena's
// top alone, so without this the thread's arena would keep up to the limit
// resident for good. No effect before hold_decoder_memory.
void keep_decoder_memory(bool keep);
// Whether keep_decoder_memory(false) is ignored (off unless turned on): for a single
// run where only the time counts, such as the capture, the pictures freed with one
// clip then serve the next instead of being faulted in afresh.
void keep_pictures_between_clips(bool on);
// Frees the pixels and empties the record.
void free_decoded_frame(DecodedFrame* frame);
// Replaces the picture by its transpose: width and height swap, pixel (x, y) is the
// old pixel (y, x). Works on either pixel form.
void transpose_frame(DecodedFrame* frame);
// (a + b - 1) / b, rounding up for positive a and b; b = 0 gives a.
int32_t ceil_div(int32_t a, int32_t b);
