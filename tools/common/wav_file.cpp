// The WAV writer shared by quorvalen-mod (render) and quorvalen-capture: the
// canonical header and the frames written as held in memory.
#include "tools/common/wav_file.h"

#include <cstring>

#include "platform/sound_format.h"

static const int32_t wav_header_bytes = 44;

static void put_u16(uint8_t* at, uint32_t v) {
  at[0] = (uint8_t)v;
  at[1] = (uint8_t)(v >> 8);
}
static void put_u32(uint8_t* at, uint32_t v) {
  put_u16(at, v);
  put_u16(at + 2, v >> 16);
}

static bool fits(int64_t frames) {
  return frames >= 0 && frames * output_frame_bytes <= 0xffffffffLL - 36;
}

// The header of PCM at output_rate, 2 channels, 16 bits, for `frames` frames.
static void fill_wav_header(uint8_t* h, int64_t frames) {
  uint32_t data_bytes = (uint32_t)(frames * output_frame_bytes);
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // PCM
  put_u16(h + 22, 2);
  put_u32(h + 24, output_rate);
  put_u32(h + 28, output_rate * output_frame_bytes);
  put_u16(h + 32, output_frame_bytes);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
}

bool begin_wav(FILE* out, int64_t frames) {
  if (!fits(frames)) return false;
  uint8_t header[wav_header_bytes];
  fill_wav_header(header, frames);
  return std::fwrite(header, 1, wav_header_bytes, out) == wav_header_bytes;
}

bool write_wav_frames(FILE* out, const int16_t* samples, int64_t frames) {
  // The samples are little-endian 16-bit values already, as the mixer makes them.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "WAV data is written as held in memory");
  return std::fwrite(samples, output_frame_bytes, (size_t)frames, out) == (size_t)frames;
}

bool finish_wav(FILE* out, int64_t frames) {
  if (!fits(frames)) return false;
  uint8_t header[wav_header_bytes];
  fill_wav_header(header, frames);
  if (std::fseek(out, 0, SEEK_SET) != 0) return false;
  if (std::fwrite(header, 1, wav_header_bytes, out) != wav_header_bytes) return false;
  return std::fflush(out) == 0;
}
