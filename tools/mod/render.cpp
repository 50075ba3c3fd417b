// quorvalen-mod render: plays a module through the block renderer and writes
// the output as a WAV file (tools/common/wav_file.h) or a FLAC file
// (tools/common/flac_file.h), chosen by OUT's ending, through a temporary beside
// it (tools/common/safe_output.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "music/player.h"
#include "music/song.h"
#include "shell/messages.h"
#include "tools/common/flac_file.h"
#include "tools/common/safe_output.h"
#include "tools/common/wav_file.h"
#include "tools/mod/mod_tool.h"

namespace {

// The file formats render writes, by the ending of OUT; the last one (WAV)
// takes every other ending and standard output.
struct AudioWriter {
  const char* ending;
  bool (*begin)(FILE* out, int64_t frames);
  bool (*write)(FILE* out, const int16_t* samples, int64_t frames);
  bool (*finish)(FILE* out, int64_t frames);
  void (*abandon)();
};

bool flac_frames(FILE*, const int16_t* samples, int64_t frames) { return write_flac_frames(samples, frames); }
bool flac_finish(FILE*, int64_t) { return finish_flac(); }
// The WAV header is written whole at the start; nothing is left at the end.
bool wav_finish(FILE*, int64_t) { return true; }
void nothing_to_abandon() {}

const AudioWriter audio_writers[] = {
    {".flac", begin_flac, flac_frames, flac_finish, abandon_flac},
    {"", begin_wav, write_wav_frames, wav_finish, nothing_to_abandon},
};

const AudioWriter& writer_for(const std::string& out) {
  for (const AudioWriter& writer : audio_writers) {
    size_t length = std::strlen(writer.ending);
    if (length == 0) return writer;
    if (out != "-" && out.size() > length && out.compare(out.size() - length, length, writer.ending) == 0)
      return writer;
  }
  return audio_writers[sizeof audio_writers / sizeof audio_writers[0] - 1];
}

// Writes `frames` frames of the current Song's music at `volume` to `out`,
// counting their levels; false, with errno from the failed write, when a write fails.
bool write_music(const AudioWriter& writer, FILE* out, int64_t frames, float volume, Levels* levels) {
  start_render(volume);
  bool ok = true;
  for (int64_t done = 0; done < frames && ok;) {
    const int16_t* block = render_block(mix_block_frames);
    int64_t count = frames - done < mix_block_frames ? frames - done : mix_block_frames;
    ok = writer.write(out, block, count);
    add_levels(levels, block, 2 * count);
    done += count;
  }
  release_music_buffers();
  return ok;
}

}  // namespace

int mod_render(const ModRequest& request) {
  catch_interruptions();
  // The destination is checked, and its temporary made, before anything is read.
  SafeOutput out;
  std::string error;
  if (!open_output(&out, request.out, {request.file}, &error)) {
    print_failure(error);
    return 1;
  }
  if (!load_only(request.file.c_str())) {
    abandon_output(&out);
    return 1;
  }
  int64_t frames;
  if (request.seconds > 0.0) {
    frames = static_cast<int64_t>(request.seconds * output_rate);
  } else {
    frames = measure_song_pass();
  }
  // The lengths the command line and a pass allow always fit a WAV file, so a
  // failure here is a failed write.
  const AudioWriter& writer = writer_for(request.out);
  Levels levels;
  float volume = static_cast<float>(request.volume);
  bool ok = writer.begin(out.file, frames) && write_music(writer, out.file, frames, volume, &levels) &&
            writer.finish(out.file, frames);
  int write_errno = errno;
  if (!ok) {
    writer.abandon();
    free_song_list();
    abandon_output(&out);
    print_failure(write_failure(out, write_errno));
    return 1;
  }
  if (!commit_output(&out, &error)) {
    free_song_list();
    print_failure(error);
    return 1;
  }
  warn_if_clipping(request.file.c_str(), levels, volume, frames);
  free_song_list();
  return 0;
}
