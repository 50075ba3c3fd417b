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
    {"music.zik", 0, 0, 0, 0},
    {"bird4.movie", 60, 400, 300, 0},
    {"bird1.movie", 60, 400, 300, 0},
    {"bird2.movie", 50, 300, 400, 0},
    {"chat1.movie", 40, 300, 400, 0},
    {"chat3.movie", 40, 300, 400, 0},
    {"orties.movie", 90, 400, 300, 0},
    {"suicide2.movie", 60, 300, 400, 0},
    {"suicide.movie", 101, 400, 300, 0},
    {"bird3.movie", 80, 300, 400, 0},
};
