// The FLAC writer of quorvalen-mod render: one libFLAC stream encoder at a
// time, writing through callbacks into a FILE the caller owns (its safe
// temporary), so that closing and renaming stay the caller's.
#include "tools/common/flac_file.h"

#include <FLAC/stream_encoder.h>

#include <cerrno>

#include "platform/sound_format.h"

namespace {

// The stream being written.
struct FlacStream {
  FLAC__StreamEncoder* encoder = nullptr;
  FILE* out = nullptr;
  int saved_errno = 0;  // errno of the first failed write or seek
};
FlacStream flac_stream;

FLAC__StreamEncoderWriteStatus write_bytes(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                           uint32_t, uint32_t, void*) {
  if (std::fwrite(buffer, 1, bytes, flac_stream.out) == bytes) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  if (flac_stream.saved_errno == 0) flac_stream.saved_errno = errno;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_to(const FLAC__StreamEncoder*, FLAC__uint64 offset, void*) {
  if (fseeko(flac_stream.out, static_cast<off_t>(offset), SEEK_SET) == 0) return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  if (flac_stream.saved_errno == 0) flac_stream.saved_errno = errno;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tell_at(const FLAC__StreamEncoder*, FLAC__uint64* offset, void*) {
  off_t at = ftello(flac_stream.out);
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

void release() {
  if (flac_stream.encoder != nullptr) FLAC__stream_encoder_delete(flac_stream.encoder);
  flac_stream = FlacStream{};
}

// Keeps the errno of the failure that stopped the encoder for the caller's line.
bool failed() {
  errno = flac_stream.saved_errno != 0 ? flac_stream.saved_errno : EIO;
  return false;
}

}  // namespace

bool begin_flac(FILE* out, int64_t frames) {
  release();
  flac_stream.out = out;
  flac_stream.encoder = FLAC__stream_encoder_new();
  FLAC__StreamEncoder* e = flac_stream.encoder;
  if (e == nullptr) {
    errno = ENOMEM;
    return false;
  }
  bool set = FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
             FLAC__stream_encoder_set_sample_rate(e, output_rate) && FLAC__stream_encoder_set_compression_level(e, 5) &&
             FLAC__stream_encoder_set_total_samples_estimate(e, static_cast<FLAC__uint64>(frames));
  if (!set || FLAC__stream_encoder_init_stream(e, write_bytes, seek_to, tell_at, nullptr, nullptr) !=
                  FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    bool ok = failed();
    release();
    return ok;
  }
  return true;
}

bool write_flac_frames(const int16_t* samples, int64_t frames) {
  // libFLAC takes 32-bit samples; a block's worth at a time.
  FLAC__int32 wide[2 * 4096];
  for (int64_t done = 0; done < frames;) {
    int64_t count = frames - done < 4096 ? frames - done : 4096;
    for (int64_t i = 0; i < 2 * count; i++) wide[i] = samples[2 * done + i];
    if (!FLAC__stream_encoder_process_interleaved(flac_stream.encoder, wide, static_cast<uint32_t>(count))) {
      return failed();
    }
    done += count;
  }
  return true;
}

bool finish_flac() {
  bool ok = FLAC__stream_encoder_finish(flac_stream.encoder) && std::fflush(flac_stream.out) == 0;
  if (!ok) failed();
  int saved = errno;
  release();
  errno = saved;
  return ok;
}

void abandon_flac() { release(); }
