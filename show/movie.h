// Movie files: the MovieClip record (`movie_clip`, the current clip: one whole
// file held compressed in memory) and the walk to a frame's record.
#pragma once
#include <cstdint>
#include <string>

// The file's layout and its bounds-checked reads are show/movie_format.h.
struct MovieClip {
  uint8_t* data;        // the whole file, header included; null when no clip is loaded
  int64_t size;         // bytes in data
  int32_t frame_count;  // records that lie wholly inside data; 0 when no clip is loaded
};

extern MovieClip movie_clip;

// Size of the file in bytes, or -1 when there is none or it is not a regular file
// (a folder, a device).
int64_t file_size(const char* path);
// Why the file at path cannot be read whole: "is a folder", "is not a regular
// file", or "cannot be opened: " and the system's reason.
std::string unreadable_reason(const char* path);
// Loads path whole as the current clip after waiting (at most 10 s) for it to reach
// expected_size bytes (0 or less: no wait); charges the load time to lateness_ms.
// False on any failure, with one line naming the file in movie_error(); no clip then.
bool load_movie(const char* path, int32_t expected_size);
const char* movie_error();
// Drops the current clip: data null, frame_count 0.
void free_movie();
// Position in data of frame index's record (index 0 or less: frame 0). The walk stops
// at the first record that does not fit, so the answer always lies within data.
int64_t frame_record(int32_t index);
// Frees the clip and clears the error (for tests).
void reset_movie();
