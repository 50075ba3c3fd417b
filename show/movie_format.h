// The movie container, read and written: 5 header bytes "QVMOV", the frame count
// (u32 LE) at offset 5, then from offset 9 one record per frame, a length L (u32
// LE) and L payload bytes. The show, the tools, tests, benchmarks and fuzz targets
// all go through here.
#pragma once
#include <cstdint>
#include <vector>

constexpr int64_t movie_count_offset = 5;
constexpr int64_t movie_header_bytes = 9;
constexpr int64_t movie_record_header_bytes = 4;

// The little-endian u32 at `at`; 0 when any of its bytes lies outside [0, size).
uint32_t movie_u32(const uint8_t* data, int64_t size, int64_t at);
// The frame count the header claims (0 when the header is cut short).
int32_t movie_claimed_count(const uint8_t* data, int64_t size);
// The payload length of the record at offset, or -1 when the record (length field
// and payload) does not lie wholly inside [0, size).
int64_t movie_record_length(const uint8_t* data, int64_t size, int64_t offset);
// The offset of record `index` (0 or less: the first), walking record by record;
// the walk stops at the first record that does not fit, so the answer is never
// past size.
int64_t movie_record_offset(const uint8_t* data, int64_t size, int32_t index);
// How many records from the first lie wholly inside the data, at most `claimed`.
int32_t movie_fitting_records(const uint8_t* data, int64_t size, int32_t claimed);

// The bytes of a movie file whose header claims `count` frames and whose records
// hold the payloads in order. The vector holds exactly the file (no spare room).
std::vector<uint8_t> movie_file_bytes(const std::vector<std::vector<uint8_t>>& payloads, int32_t count);
// Writes bytes to path as a whole file; false when it cannot be opened or written
// (errno tells why).
bool write_movie_file(const char* path, const std::vector<uint8_t>& bytes);
