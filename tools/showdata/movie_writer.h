// Writes the movie container: "QVMOV", the frame count, then one record per
// frame of a 32-bit little-endian length and the codestream bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes frames to path as a movie file; returns the bytes written, or -1
// after printing one line on stderr when the file cannot be written.
int64_t write_movie(const std::string& path, const std::vector<std::vector<uint8_t>>& frames);
