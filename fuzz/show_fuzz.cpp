// Fuzz target: bytes as a show file through read_show, in a folder that holds a
// clip (a.movie, 4 frames) and a module (m.mod) for the show to name, so that the
// check of files, modules and loop ranges runs as well as the parse.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "music/song.h"
#include "show/movie_format.h"
#include "show/show_file.h"

static std::string folder;

// A module of 4 channels, one silent pattern and one short sample.
static std::vector<uint8_t> small_mod() {
  std::vector<uint8_t> bytes(20 + 31 * 30, 0);
  bytes[20 + 22] = 0;
  bytes[20 + 23] = 8;   // sample 1: 8 words
  bytes[20 + 25] = 64;  // volume
  bytes[20 + 29] = 1;   // loop length 1 word: no loop
  bytes.push_back(1);   // song length
  bytes.push_back(127);
  bytes.resize(bytes.size() + 128, 0);
  for (char c : std::string("M.K.")) bytes.push_back(uint8_t(c));
  bytes.resize(bytes.size() + 64 * 4 * 4 + 16, 0);
  return bytes;
}

static void write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) std::abort();
  std::fclose(file);
}

static void remove_folder() {
  for (const char* name : {"a.movie", "m.mod", "fuzz.show"}) std::remove((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

// The folder of this process, made at the first input and removed at the end.
static void set_up() {
  if (!folder.empty()) return;
  char pattern[64];
  std::snprintf(pattern, sizeof pattern, "%s/qv-fuzz-show-XXXXXX", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  if (!mkdtemp(pattern)) std::abort();
  folder = pattern;
  std::atexit(remove_folder);
  // Four records of junk: the check counts records, it decodes nothing.
  const std::vector<std::vector<uint8_t>> payloads(4, std::vector<uint8_t>(16, 0x4E));
  write(folder + "/a.movie", movie_file_bytes(payloads, 4));
  write(folder + "/m.mod", small_mod());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  set_up();
  const std::string path = folder + "/fuzz.show";
  write(path, std::vector<uint8_t>(data, data + size));
  Show show;
  std::string error;
  if (read_show(path.c_str(), &show, &error)) {
    // A show that passes plays only what it may: its loops within their clips.
    if (show.steps.empty() || show.modules.empty() || !error.empty()) __builtin_trap();
    show_length_ms(&show);
  } else if (error.rfind(path + ":", 0) != 0 || error.find('\n') != std::string::npos || !show.steps.empty()) {
    // Every refusal is one line that starts with the file's name.
    __builtin_trap();
  }
  if (song_list.count != 0) __builtin_trap();
  return 0;
}
