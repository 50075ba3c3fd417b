// The summary of a show that --check prints: every clip's frames decoded once
// for its picture size and the frames that decode to nothing, every module played
// once for the length of one pass, against the show's length.
#include "show/show_summary.h"

#include <cstdio>
#include <string>
#include <vector>

#include "music/player.h"
#include "music/song.h"
#include "platform/sound_format.h"
#include "show/decode.h"
#include "show/movie_format.h"

namespace {

// The pictures of every frame of a clip file: how many decode to nothing, and the
// size of the first that decodes.
struct ClipPictures {
  // Also counts records that could not be read whole, and equals the clip's frame_count when the
  // file does not open.
  int32_t undecodable;
  // Both stay 0 when no frame decodes, and the summary then prints 0x0.
  int32_t width, height;
};

// Walks the records in file order: each header gives the payload's byte count, which is needed to
// find the next record, so no frame can be skipped.
ClipPictures decode_clip(const ShowDataFile& clip) {
  ClipPictures out = {0, 0, 0};
  FILE* file = std::fopen(clip.path.c_str(), "rb");
  if (!file) {
    // A clip that does not open still gets its line and a warning for all its frames; the summary
    // goes on.
    out.undecodable = clip.frame_count;
    return out;
  }
  int64_t offset = movie_header_bytes;
  std::vector<uint8_t> payload;
  for (int32_t n = 0; n < clip.frame_count; n++) {
    uint8_t field[movie_record_header_bytes];
    bool read = std::fseek(file, long(offset), SEEK_SET) == 0 && std::fread(field, 1, sizeof field, file) == sizeof field;
    // A header that cannot be read counts as an empty payload, so the offset then moves on by the
    // header alone.
    const int64_t bytes = read ? int64_t(movie_u32(field, sizeof field, 0)) : 0;
    // At least one byte is kept so that data() has storage behind it even for an empty record,
    // whose zero-byte read succeeds and leaves the verdict to decode_payload.
    payload.resize(size_t(bytes > 0 ? bytes : 1));
    read = read && std::fread(payload.data(), 1, size_t(bytes), file) == size_t(bytes);
    // Cleared for each record because free_decoded_frame below runs even when decode_payload was
    // never called.
    DecodedFrame frame = {nullptr, 0, 0, 0, 0};
    if (read && decode_payload(payload.data(), bytes, &frame)) {
      // Width 0 means no picture so far; the sizes of later frames are not compared with the
      // first.
      if (out.width == 0) {
        out.width = frame.width;
        out.height = frame.height;
      }
    } else {
      out.undecodable++;
    }
    free_decoded_frame(&frame);
    offset += movie_record_header_bytes + bytes;
  }
  std::fclose(file);
  return out;
}

// One decimal, rounded: 12345 ms gives "12.3 s".
std::string seconds(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", double(ms) / 1000.0);
  return text;
}

// "1 frame", "2 frames".
std::string frames_text(int64_t n) { return std::to_string(n) + (n == 1 ? " frame" : " frames"); }

const char* loop_name(const Loop& loop) {
  switch (loop.kind) {
    case loop_backward: return "backward";
    case loop_first: return "first";
    case loop_ping_pong: return "ping-pong";
    case loop_fade_out: return "fade-out";
  }
  // Every kind without a case above is named "from".
  return "from";
}

}  // namespace

std::string show_summary(const Show* show) {
  std::string out;
  // Gathered while the sections are built, but appended after the length line so that they end the
  // summary.
  std::vector<std::string> warnings;
  int32_t loops = 0, loads = 0;
  // Indexed like show->files, so the entries of modules stay 0.
  std::vector<int32_t> loads_of(show->files.size(), 0);
  for (size_t s = 0; s < show->steps.size(); s++) {
    const ShowStep& step = show->steps[s];
    if (step.source != clip_kept) {
      loads++;
      loads_of[size_t(step.file)]++;
    }
    for (size_t l = 0; l < step.loops.size(); l++) {
      loops++;
      // The warning counts from 1: s = 0 and l = 1 read "step 1, loop 2". A step that keeps its
      // clip still names the file through step.file.
      if (show_loop_passes(show, int32_t(s), int32_t(l)) == 0)
        warnings.push_back("step " + std::to_string(s + 1) + ", loop " + std::to_string(l + 1) + " (" +
                           loop_name(step.loops[l].loop) + ") shows nothing over " +
                           show->files[size_t(step.file)].name + " (" +
                           frames_text(show->files[size_t(step.file)].frame_count) + ")");
    }
  }
  out += "show: " + show->path + "\n";
  auto counted = [](size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); };
  out += "steps: " + std::to_string(show->steps.size()) + " (" + counted(size_t(loops), "loop", "loops") + ", " +
         counted(size_t(loads), "clip load", "clip loads") + ")\n";
  out += "clips:\n";
  for (size_t i = 0; i < show->files.size(); i++) {
    const ShowDataFile& f = show->files[i];
    if (f.is_module) continue;
    const ClipPictures pictures = decode_clip(f);
    char line[512];
    std::snprintf(line, sizeof line, "  %s: %s, %lld bytes, %dx%d, loaded %d time%s%s\n", f.name.c_str(),
                  frames_text(f.frame_count).c_str(), static_cast<long long>(f.size), int(pictures.width), int(pictures.height),
                  int(loads_of[i]), loads_of[i] == 1 ? "" : "s",
                  f.wait_size >= 0 && f.size != f.wait_size ? " (still short of its size)" : "");
    out += line;
    if (pictures.undecodable > 0)
      warnings.push_back(f.name + ": " + std::to_string(pictures.undecodable) + " of " +
                         frames_text(f.frame_count) + (pictures.undecodable == 1 ? " decodes" : " decode") +
                         " to nothing (drawn black)");
  }
  const int64_t length = show_length_ms(show);
  out += "modules:\n";
  for (size_t m = 0; m < show->modules.size(); m++) {
    const ShowDataFile& f = show->files[size_t(show->modules[m])];
    // Emptied before each module so that song_list.current below is the one just loaded.
    reset_song_list();
    // A module that fails to load has the reason on its own line and adds no warning, so
    // show_summary_warnings does not count it.
    if (load_song(f.path.c_str()) < 0) {
      out += "  " + f.name + ": " + song_error() + "\n";
      continue;
    }
    // Read before free_song_list, which takes the Song away.
    const bool xm = song_list.current->is_xm != 0;
    const int32_t channels = song_list.current->channel_count;
    // Frames to milliseconds, multiplying first to keep the fraction: one and a half times
    // output_rate frames give 1500, not 1000.
    const int64_t pass_ms = measure_song_pass() * 1000 / output_rate;
    free_song_list();
    out += "  " + f.name + ": " + (xm ? "XM" : "MOD") + ", " + std::to_string(channels) + " channels, one pass " +
           seconds(pass_ms) + (int32_t(m) == show->start_module ? " (plays first)" : "") + "\n";
    // Other modules come in by cue, so their length says nothing against the show's. For a show of
    // 60000 ms, a pass from 59000 to 61000 ms gives no warning; 58999 and 61001 do.
    if (int32_t(m) != show->start_module) continue;
    // The music starts with the show; a second of slack either way is no matter.
    if (pass_ms > length + 1000)
      warnings.push_back(f.name + " plays past the show's end: one pass is " + seconds(pass_ms) +
                         ", the show " + seconds(length));
    else if (pass_ms + 1000 < length)
      warnings.push_back(f.name + " ends before the show: one pass is " + seconds(pass_ms) + ", the show " +
                         seconds(length) + (show->repeat ? "; it starts again" : "; the rest is silent"));
  }
  // Measuring ran the modules through the player, so its state is put back once the last is done.
  reset_player();
  out += "length: " + seconds(length) + " when no frame is late\n";
  for (const std::string& w : warnings) out += "warning: " + w + "\n";
  return out;
}

// Relies on show_summary starting each warning on a new line; the same words in the middle of a
// line, say within a name, are not counted.
int32_t show_summary_warnings(const std::string& summary) {
  int32_t n = 0;
  for (size_t at = summary.find("warning: "); at != std::string::npos; at = summary.find("warning: ", at + 1))
    if (at == 0 || summary[at - 1] == '\n') n++;
  return n;
}
