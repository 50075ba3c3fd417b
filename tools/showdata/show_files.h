// The files the show plays: their names, what the generator makes of them,
// and the sizes in bytes the show expects them to have (kept equal to the
// generated files; the content tests check that they are).
#pragma once
#include <cstdint>

struct ShowFile {
  const char* name;        // under data/
  int32_t frame_count;     // movies; 0 for the music
  int32_t width, height;   // stored picture size; 0 for the music
  int32_t expected_size;   // bytes
};

static const ShowFile show_files[10] = {
    {"music.zik", 0, 0, 0, 288584},
    {"bird4.movie", 60, 400, 300, 962838},
    {"bird1.movie", 60, 400, 300, 981772},
    {"bird2.movie", 50, 300, 400, 720500},
    {"chat1.movie", 40, 300, 400, 654343},
    {"chat3.movie", 40, 300, 400, 654516},
    {"orties.movie", 90, 400, 300, 1407211},
    {"suicide2.movie", 60, 300, 400, 828264},
    {"suicide.movie", 101, 400, 300, 1652305},
    {"bird3.movie", 80, 300, 400, 1309555},
};
