// What `quorvalen --check` prints of a show: its steps, clips, modules and length
// when no frame is late, and the warnings of what plays but may not be meant.
#pragma once
#include <cstdint>
#include <string>

#include "show/show_file.h"

// The summary: the steps, the clips with their frame counts, sizes and picture
// sizes, the modules with the length of one pass, the show's length, and a
// warning line for each clip with frames that decode to nothing, each loop that
// shows nothing and a module that ends before the show or plays past its end.
// Decodes every frame and plays every module once; the SongList is empty after.
std::string show_summary(const Show* show);
// The number of warnings show_summary gives (for tests).
int32_t show_summary_warnings(const std::string& summary);
