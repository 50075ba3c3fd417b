// Bounds-checked readers over a whole file held in memory. A read past the
// end returns 0 for the missing bytes and raises `overrun`, so a loader can
// read a header straight through and test once whether the file held it.
#pragma once
#include <cstddef>
#include <cstdint>

struct FileReader {
  const uint8_t* data;  // the whole file
  size_t size;
  size_t pos;       // never above size
  int32_t overrun;  // 1 once any read or skip went past the end
  int32_t owned;    // 1 when close_file_reader frees data
};

// Files larger than this are refused before reading (no module comes close).
const size_t max_file_size = 256u << 20;

// Reads the whole file at path (a regular file or a pipe) into reader. Returns
// 0 on success; otherwise -1 with reader empty and a short reason in *fault
// ("is a folder", "cannot be opened: " and the system's reason...), valid until
// the next call.
int32_t open_file_reader(FileReader* reader, const char* path, const char** fault);
// A reader over size bytes the caller holds until the reader is closed.
void open_memory_reader(FileReader* reader, const void* bytes, size_t size);
// Releases the file's bytes (when the reader owns them); the reader is empty
// afterwards.
void close_file_reader(FileReader* reader);

uint8_t read_u8(FileReader* reader);
uint16_t read_u16le(FileReader* reader);
uint32_t read_u32le(FileReader* reader);
uint16_t read_u16be(FileReader* reader);
// Copies count bytes to out (zeros past the end).
void read_bytes(FileReader* reader, void* out, size_t count);
// Moves count bytes forward, stopping at the end (and raising overrun there).
void skip_bytes(FileReader* reader, size_t count);
// Bytes between the position and the end.
size_t bytes_left(const FileReader* reader);
