// Input files the tools read whole (frames, pictures): a folder or an unreadable
// file is refused with one line naming it and the system's reason.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reads the file at path (a regular file or a pipe) whole into *bytes; false
// with "PATH: is a folder", "PATH: cannot be opened: REASON" or "PATH: cannot be
// read: REASON" in *error. Files over limit bytes are refused too.
bool read_input_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error,
                     uint64_t limit = uint64_t(1) << 31);
