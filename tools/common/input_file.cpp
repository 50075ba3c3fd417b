// Input files read whole by the tools, with the reason of every refusal.
#include "tools/common/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "shell/messages.h"

bool read_input_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error, uint64_t limit) {
  bytes->clear();
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = file_failure(path, "cannot be opened", errno);
    return false;
  }
  struct stat st;
  if (fstat(fileno(file), &st) != 0) {
    *error = file_failure(path, "cannot be read", errno);
    std::fclose(file);
    return false;
  }
  // fopen in read mode succeeds on a folder under Linux and only the reading fails, so folders are
  // caught here.
  if (S_ISDIR(st.st_mode)) {
    *error = path + ": is a folder";
    std::fclose(file);
    return false;
  }
  // Only a hint to spare regrowth: the loop below reads to the end whatever size was reported.
  if (S_ISREG(st.st_mode)) bytes->reserve(size_t(st.st_size));
  char buffer[65536];
  bool ok = true;
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    // Tested before the block is added, so *bytes never outgrows limit; exactly limit bytes still
    // pass. The default 1 << 31 is reported as 2048 MiB.
    if (bytes->size() + got > limit) {
      *error = path + ": is larger than " + std::to_string(limit >> 20) + " MiB";
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), buffer, buffer + got);
  }
  // fread gives 0 at the end and on an error alike; only ferror tells them apart.
  if (ok && std::ferror(file)) {
    *error = file_failure(path, "cannot be read", errno);
    ok = false;
  }
  std::fclose(file);
  // Drops a partly read file, so every false return leaves *bytes empty.
  if (!ok) bytes->clear();
  return ok;
}
