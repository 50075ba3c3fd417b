// The CPU level record: read once from the CPU and QUORVALEN_CPU_LEVEL before
// main, lowered by tests to run every vector path on one machine.
#include "music/cpu_level.h"

#include <cstdlib>
#include <cstring>

static int32_t machine_level() {
  // Static initialisers run before the runtime's own CPU check may have.
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2")) return cpu_level_generic;
  if (!__builtin_cpu_supports("avx512f")) return cpu_level_avx2;
  return cpu_level_avx512;
}

static CpuLevel initial_cpu_level() {
  CpuLevel level;
  level.machine = machine_level();
  int32_t asked = parse_cpu_level(std::getenv("QUORVALEN_CPU_LEVEL"));
  level.start = asked < 0 || asked > level.machine ? level.machine : asked;
  level.current = level.start;
  return level;
}

CpuLevel cpu_level = initial_cpu_level();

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

int32_t set_cpu_level(int32_t level) {
  if (level < cpu_level_generic) level = cpu_level_generic;
  if (level > cpu_level.machine) level = cpu_level.machine;
  cpu_level.current = level;
  return level;
}
