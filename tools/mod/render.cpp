// quorvalen-mod render: plays a module through the block renderer and writes
// the output as a WAV file (tools/common/wav_file.h) through a temporary beside
// it (tools/common/safe_output.h).
#include <cerrno>
#include <cstdio>
#include <string>

#include "music/player.h"
#include "music/song.h"
#include "shell/messages.h"
#include "tools/common/safe_output.h"
#include "tools/common/wav_file.h"
#include "tools/mod/mod_tool.h"

namespace {

// Writes `frames` frames of the current Song's music to `out`; false, with errno
// from the failed write, when a write fails.
bool write_music(FILE* out, int64_t frames) {
  reset_player();
  set_fade_mode(4);
  prepare_music();
  bool ok = true;
  for (int64_t done = 0; done < frames && ok;) {
    const int16_t* block = render_block(mix_block_frames);
    int64_t count = frames - done < mix_block_frames ? frames - done : mix_block_frames;
    ok = write_wav_frames(out, block, count);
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
  bool ok = begin_wav(out.file, frames) && write_music(out.file, frames);
  int write_errno = errno;
  free_song_list();
  if (!ok) {
    abandon_output(&out);
    print_failure(write_failure(out, write_errno));
    return 1;
  }
  if (!commit_output(&out, &error)) {
    print_failure(error);
    return 1;
  }
  return 0;
}
