// The movie container's reads (bounds-checked, 0 past the end) and its writer.
#include "show/movie_format.h"

#include <cstdio>

// Both walks, movie_record_offset and movie_fitting_records, step by what movie_record_length
// returns and stop at its -1, so they never leave the data. The writer lays out the same fields in
// the same order, low byte first.
uint32_t movie_u32(const uint8_t* data, int64_t size, int64_t at) {
  if (at < 0 || at > size - 4) return 0;
  return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
         uint32_t(data[at + 3]) << 24;
}

int32_t movie_claimed_count(const uint8_t* data, int64_t size) {
  // A claim of 0x80000000 or more turns negative here, and movie_fitting_records then counts no
  // records.
  return int32_t(movie_u32(data, size, movie_count_offset));
}

int64_t movie_record_length(const uint8_t* data, int64_t size, int64_t offset) {
  if (offset < 0 || offset > size - movie_record_header_bytes) return -1;
  // Held in 64 bits, so even a length of 0xFFFFFFFF stays positive and cannot pass for the -1.
  int64_t length = movie_u32(data, size, offset);
  return length <= size - offset - movie_record_header_bytes ? length : -1;
}

int64_t movie_record_offset(const uint8_t* data, int64_t size, int32_t index) {
  int64_t offset = movie_header_bytes;
  for (int32_t i = 0; i < index; i++) {
    int64_t length = movie_record_length(data, size, offset);
    if (length < 0) break;
    // With payloads of 10 and 20 bytes the offsets run 9, 23, 47.
    offset += movie_record_header_bytes + length;
  }
  return offset;
}

int32_t movie_fitting_records(const uint8_t* data, int64_t size, int32_t claimed) {
  int32_t count = 0;
  int64_t offset = movie_header_bytes;
  while (count < claimed) {
    int64_t length = movie_record_length(data, size, offset);
    if (length < 0) break;
    offset += movie_record_header_bytes + length;
    count++;
  }
  return count;
}

static void put_u32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int32_t shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(value >> shift));
}

// The count is written as given, not checked against payloads, so a header can claim more or fewer
// frames than follow.
std::vector<uint8_t> movie_file_bytes(const std::vector<std::vector<uint8_t>>& payloads, int32_t count) {
  size_t total = size_t(movie_header_bytes);
  for (const std::vector<uint8_t>& payload : payloads) total += size_t(movie_record_header_bytes) + payload.size();
  std::vector<uint8_t> bytes;
  bytes.reserve(total);
  for (char c : {'Q', 'V', 'M', 'O', 'V'}) bytes.push_back(uint8_t(c));
  put_u32(bytes, uint32_t(count));
  for (const std::vector<uint8_t>& payload : payloads) {
    put_u32(bytes, uint32_t(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
  }
  return bytes;
}

bool write_movie_file(const char* path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; its own failure, such
  // as in flushing buffered bytes, also gives false.
  return std::fclose(file) == 0 && ok;
}
