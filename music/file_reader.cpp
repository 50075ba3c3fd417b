// Bounds-checked little- and big-endian readers over a file loaded whole; every
// byte the loaders take from a module goes through here.
#include "music/file_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The reason of the last refused open: "WHAT: the system's reason".
static char fault_text[160];

static const char* fault_with_reason(const char* what, int error_number) {
  std::snprintf(fault_text, sizeof fault_text, "%s: %s", what, std::strerror(error_number));
  return fault_text;
}

// Reads the open file to its end into a buffer of malloc (one spare byte, so
// that an empty file still has one); null with *fault set on failure.
static uint8_t* read_to_end(FILE* file, size_t expected, size_t* size, const char** fault) {
  size_t capacity = (expected < max_file_size ? expected : max_file_size) + 1;
  uint8_t* data = static_cast<uint8_t*>(std::malloc(capacity));
  size_t used = 0;
  while (data != nullptr) {
    if (used == capacity) {
      if (capacity > max_file_size) break;
      size_t grown = capacity * 2 < max_file_size + 1 ? capacity * 2 : max_file_size + 1;
      uint8_t* bigger = static_cast<uint8_t*>(std::realloc(data, grown));
      if (bigger == nullptr) {
        std::free(data);
        data = nullptr;
        break;
      }
      data = bigger;
      capacity = grown;
    }
    size_t got = std::fread(data + used, 1, capacity - used, file);
    used += got;
    if (got == 0 || std::feof(file) || std::ferror(file)) break;
  }
  if (data == nullptr) {
    *fault = "out of memory";
    return nullptr;
  }
  if (std::ferror(file)) {
    *fault = fault_with_reason("cannot be read", errno);
  } else if (used > max_file_size) {
    *fault = "file is larger than 256 MiB";
  } else {
    *size = used;
    return data;
  }
  std::free(data);
  return nullptr;
}

// Deviation: a file is read to its end in pieces (a pipe too) and one that
// cannot be read is refused with the system's reason, a folder as a folder,
// where the loader would take whatever the reads left in its buffer.
// (tests/music/loader_xm_test.cpp: ShortAndMissingFilesAreRefused;
// tests/shell/command_line_test.cpp: ModStatusAndFirstLine)
int32_t open_file_reader(FileReader* reader, const char* path, const char** fault) {
  *reader = FileReader{};
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    *fault = fault_with_reason("cannot be opened", errno);
    return -1;
  }
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    *fault = fault_with_reason("cannot be read", errno);
    std::fclose(file);
    return -1;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fclose(file);
    *fault = "is a folder";
    return -1;
  }
  // A regular file's size is known before reading; a pipe is read to its end.
  bool regular = S_ISREG(st.st_mode);
  if (regular && static_cast<uint64_t>(st.st_size) > max_file_size) {
    std::fclose(file);
    *fault = "file is larger than 256 MiB";
    return -1;
  }
  size_t size = 0;
  uint8_t* data = read_to_end(file, regular ? static_cast<size_t>(st.st_size) : 65536, &size, fault);
  std::fclose(file);
  if (data == nullptr) return -1;
  reader->data = data;
  reader->size = size;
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
