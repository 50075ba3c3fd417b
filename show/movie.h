// Movie files: the MovieClip record (`movie_clip`, the current clip: one whole
// file held compressed in memory) and the walk to a frame's record.
#pragma once
#include <cstdint>

// The file's layout and its bounds-checked reads are show/movie_format.h.
struct MovieClip {
  uint8_t* data;        // the whole file, header included; null when no clip is loaded
  int64_t size;         // bytes in data
  int32_t frame_count;  // records that lie wholly inside data; 0 when no clip is loaded
};

extern MovieClip movie_clip;

// Size of the file in bytes, or -1 (errno says why) when it cannot be opened; a
// folder gives EISDIR, a file of another kind (a device, a FIFO) EINVAL.
int64_t file_size(const char* path);
// Waits, polling every millisecond, until the file at path has expected_size
// bytes: at most 10 s, and only while the file is missing or has another size. A
// file that is there but cannot be opened fails at once. A quit (Escape, the window
// closed, SIGTERM) ends the wait: false with movie_error() empty and
// show_window.quit_requested set. Any other false has one line in movie_error().
bool wait_for_size(const char* path, int32_t expected_size);
// Loads path whole as the current clip after wait_for_size (when expected_size is
// above 0); charges the load time, wait included, to lateness_ms. False on any
// failure, with one line naming the file in movie_error(), or with movie_error()
// empty when a quit ended the wait; no clip then.
bool load_movie(const char* path, int32_t expected_size);
const char* movie_error();
// Drops the current clip: data null, frame_count 0.
void free_movie();
// Position in data of frame index's record (index 0 or less: frame 0). The walk stops
// at the first record that does not fit, so the answer always lies within data.
int64_t frame_record(int32_t index);
// Frees the clip and clears the error (for tests).
void reset_movie();
