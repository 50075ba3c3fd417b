// Shared helpers of the fuzz targets: the movie loader reads paths, so its
// input is written to one scratch file per process before it is loaded.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the input to this process's scratch file and returns its path; the
// file is rewritten in place for every input.
const char* write_scratch_file(const uint8_t* data, size_t size, const char* suffix);
