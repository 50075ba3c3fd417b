// The show: the fixed sequence of music cues and movie clips, played once.
#pragma once

// Plays the show from its first picture to its last; returns early once
// quit_requested is set. Needs the display open.
void run_show();
