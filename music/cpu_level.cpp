// The CPU levels: the highest one this machine runs, read once from the CPU,
// and the names that choose a level.
#include "music/cpu_level.h"

#include <cstring>

static int32_t detect_machine_level() {
  // The first call may come from a static initialiser, before the runtime's own
  // CPU check.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return cpu_level_generic;
  if (!__builtin_cpu_supports("avx512f")) return cpu_level_avx2;
  return cpu_level_avx512;
}

int32_t machine_cpu_level() {
  static const int32_t level = detect_machine_level();
  return level;
}

int32_t start_cpu_level(const char* name) {
  int32_t machine = machine_cpu_level();
  int32_t asked = parse_cpu_level(name);
  return asked < 0 || asked > machine ? machine : asked;
}

int32_t parse_cpu_level(const char* name) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, "generic") == 0) return cpu_level_generic;
  if (std::strcmp(name, "avx2") == 0) return cpu_level_avx2;
  if (std::strcmp(name, "avx512") == 0) return cpu_level_avx512;
  return -1;
}

const char* cpu_level_name(int32_t level) {
  if (level == cpu_level_avx512) return "avx512";
  if (level == cpu_level_avx2) return "avx2";
  return "generic";
}
