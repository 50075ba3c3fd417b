// Bounds-checked little- and big-endian readers over a file loaded whole; every
// byte the loaders take from a module goes through here.
#include "music/file_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Overwrites the reader without freeing what it held, so one that owns bytes must be closed first.
// The fields are filled only after the last check, which leaves the reader empty on each failure
// return.
int32_t open_file_reader(FileReader* reader, const char* path, const char** fault) {
  *reader = FileReader{};
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *fault = "cannot open the file";
    return -1;
  }
  // Stays -1 when the seek fails, so a failed seek and a failed ftell meet in the same test.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    *fault = "cannot read the file";
    return -1;
  }
  if (static_cast<unsigned long>(size) > max_file_size) {
    std::fclose(file);
    *fault = "file is larger than 256 MiB";
    return -1;
  }
  // One spare byte keeps malloc(0) out of the picture for empty files.
  uint8_t* data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size) + 1));
  if (data == nullptr) {
    std::fclose(file);
    *fault = "out of memory";
    return -1;
  }
  size_t got = std::fread(data, 1, static_cast<size_t>(size), file);
  std::fclose(file);
  if (got != static_cast<size_t>(size)) {
    std::free(data);
    *fault = "cannot read the file";
    return -1;
  }
  reader->data = data;
  reader->size = got;
  reader->owned = 1;
  return 0;
}

void open_memory_reader(FileReader* reader, const void* bytes, size_t size) {
  *reader = FileReader{};
  reader->data = static_cast<const uint8_t*>(bytes);
  // Null bytes count as size 0, so a read raises overrun instead of dereferencing null; owned
  // stays 0, leaving the memory to the caller.
  reader->size = bytes != nullptr ? size : 0;
}

void close_file_reader(FileReader* reader) {
  if (reader->owned) std::free(const_cast<uint8_t*>(reader->data));
  *reader = FileReader{};
}

uint8_t read_u8(FileReader* reader) {
  // At the end pos stays put and overrun stays set, even if later reads ask for nothing.
  if (reader->pos >= reader->size) {
    reader->overrun = 1;
    return 0;
  }
  return reader->data[reader->pos++];
}

uint16_t read_u16le(FileReader* reader) {
  // Separate statements fix the read order, which operands of one expression would not: bytes 34
  // 12 give 0x1234.
  uint16_t lo = read_u8(reader);
  uint16_t hi = read_u8(reader);
  return static_cast<uint16_t>(lo | (hi << 8));
}

uint32_t read_u32le(FileReader* reader) {
  uint32_t lo = read_u16le(reader);
  uint32_t hi = read_u16le(reader);
  return lo | (hi << 16);
}

uint16_t read_u16be(FileReader* reader) {
  uint16_t hi = read_u8(reader);
  uint16_t lo = read_u8(reader);
  return static_cast<uint16_t>(lo | (hi << 8));
}

void read_bytes(FileReader* reader, void* out, size_t count) {
  size_t have = bytes_left(reader);
  size_t take = count < have ? count : have;
  // Skipped for zero bytes because data may be null in an empty reader.
  if (take > 0) std::memcpy(out, reader->data + reader->pos, take);
  if (take < count) {
    std::memset(static_cast<uint8_t*>(out) + take, 0, count - take);
    reader->overrun = 1;
  }
  reader->pos += take;
}

void skip_bytes(FileReader* reader, size_t count) {
  size_t have = bytes_left(reader);
  // Comparing with the remainder avoids the wrap that pos + count could suffer for a huge count.
  if (count > have) {
    reader->overrun = 1;
    count = have;
  }
  reader->pos += count;
}

// Unsigned subtraction: relies on pos never passing size, or the result would wrap to a huge
// count.
size_t bytes_left(const FileReader* reader) { return reader->size - reader->pos; }
