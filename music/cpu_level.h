// Which vector instructions the voice renderer and the mix-down use: the best
// level this CPU has, or a lower one chosen by QUORVALEN_CPU_LEVEL or a test.
// Every level gives the same output to the bit.
#pragma once
#include <cstdint>

constexpr int32_t cpu_level_generic = 0;  // plain x86-64 code
constexpr int32_t cpu_level_avx2 = 1;     // 256-bit vectors
constexpr int32_t cpu_level_avx512 = 2;   // 512-bit double arithmetic (AVX-512F)

struct CpuLevel {
  int32_t machine;  // the highest level this CPU runs
  int32_t start;    // QUORVALEN_CPU_LEVEL at program start, held to `machine`; `machine` when unset
  int32_t current;  // the level the music paths use now
};
// Filled once before main from the CPU and the environment.
extern CpuLevel cpu_level;

// The level named "generic", "avx2" or "avx512"; -1 for any other text or null.
int32_t parse_cpu_level(const char* name);
// The name of a level (the text parse_cpu_level takes).
const char* cpu_level_name(int32_t level);
// Sets `current` to `level` held to 0..machine; returns the level now in use.
// Only while no music thread runs.
int32_t set_cpu_level(int32_t level);
