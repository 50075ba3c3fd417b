// The scratch file the fuzz targets hand to the path-reading loaders.
#include "fuzz/fuzz_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

static char scratch_path[256];

// The scratch file goes when the process ends normally (every run, the
// regression replays included); a crash leaves it, with the input kept elsewhere.
static void remove_scratch_file() { std::remove(scratch_path); }

const char* write_scratch_file(const uint8_t* data, size_t size, const char* suffix) {
  if (scratch_path[0] == 0) {
    // Under /dev/shm when there is one, so a run does not wear the disk.
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(scratch_path, sizeof scratch_path, "%s/qv-fuzz-%d%s", dir, int(getpid()), suffix);
    std::atexit(remove_scratch_file);
  }
  FILE* file = std::fopen(scratch_path, "wb");
  if (!file) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  return scratch_path;
}
