// Writes one of the show's movie files (the container is show/movie_format.h)
// into an output opened by tools/common/safe_output.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/common/safe_output.h"

// Writes frames into out as a movie file; returns the bytes written, or -1 with
// "NAME: cannot be written: REASON" in *error.
int64_t write_movie(SafeOutput* out, const std::vector<std::vector<uint8_t>>& frames, std::string* error);
