// The CPU levels: which vector instructions this machine runs, and the names
// by which QUORVALEN_CPU_LEVEL and the tests choose a lower one. The level in
// use is the player's (`player.cpu_level`, music/player.h).
#pragma once
#include <cstdint>

constexpr int32_t cpu_level_generic = 0;  // plain x86-64 code
constexpr int32_t cpu_level_avx2 = 1;     // 256-bit vectors
constexpr int32_t cpu_level_avx512 = 2;   // 512-bit double arithmetic (AVX-512F)

// The highest level this CPU runs, found once at the first call.
int32_t machine_cpu_level();
// The level named by `name` held to machine_cpu_level(); the machine's level
// when `name` is null or names no level.
int32_t start_cpu_level(const char* name);
// The level named "generic", "avx2" or "avx512"; -1 for any other text or null.
int32_t parse_cpu_level(const char* name);
// The name of a level (the text parse_cpu_level takes).
const char* cpu_level_name(int32_t level);
