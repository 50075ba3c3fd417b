// Writes one of the show's movie files (the container is show/movie_format.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes frames to path as a movie file; returns the bytes written, or -1
// after printing one line on stderr when the file cannot be written.
int64_t write_movie(const std::string& path, const std::vector<std::vector<uint8_t>>& frames);
