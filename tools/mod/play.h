// quorvalen-mod play: the records the player's two sides share (the music
// thread's block source writes what each tick sounded like, the main thread
// shows it once it is heard) and the terminal screen of play_screen.cpp.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "music/player.h"

// What one tick sounded like: written by the block source before it publishes
// the tick (events_written, release), read by the main thread after (acquire).
struct TickEvent {
  std::atomic<int32_t> frame;           // frame of the file's stream where the tick starts
  std::atomic<int32_t> song_frame;      // song time there, in frames from the song's start
  std::atomic<int32_t> position;        // order_pos x 65536 + row of the row sounding
  std::atomic<int32_t> levels[4];       // 4 bits a channel: 0 silent, 1..15 the tick's peak
  std::atomic<int32_t> instruments[8];  // 8 bits a channel: the Instrument (XM) or Sample (MOD) sounding
};
// More ticks than the music is ever ahead of what is heard (under 1 s).
constexpr int32_t tick_event_count = 1024;

// The one play session (`play_session`), reset for each file.
struct PlaySession {
  // Main thread to the music thread: an order position to jump to, -1 none.
  std::atomic<int32_t> seek_request;
  // Music thread to the main thread.
  std::atomic<int32_t> events_written;  // TickEvents published so far; event n is events[n % count]
  std::atomic<int32_t> end_frame;       // stream frame where the pass ended, -1 while it goes on
  std::atomic<int32_t> frames_mixed;    // frames the block source has handed out
  TickEvent events[tick_event_count];

  // The music thread's own: the stream and song frames of the next frame out,
  // the rows sounded since the start or the last jump, the block handed out.
  int32_t stream_frame;
  int32_t song_frame;
  std::set<uint64_t> sounded;
  int16_t block[2 * mix_block_frames];
  // Set before the music starts: each order position's song time (its first
  // row's frame in one pass from the start; -1 for one the pass never plays).
  std::vector<int32_t> order_frames;
};
extern PlaySession play_session;

// Everything the screen shows of the file playing.
struct PlayView {
  std::string file;
  int32_t file_number;  // 1-based, of file_count
  int32_t file_count;
  const Song* song;
  int32_t order, row, rows;  // as heard
  double seconds, total;     // song time heard, one pass
  float volume;
  bool paused;
  bool looping;
  int32_t levels[max_channels];       // 0..15
  int32_t instruments[max_channels];  // 0 none
  std::string message;                // one line: a warning, or what the last key did
};

// Keys the player acts on.
enum PlayKey : int32_t {
  key_none = 0,
  key_pause,
  key_previous_order,
  key_next_order,
  key_volume_up,
  key_volume_down,
  key_next_file,
  key_previous_file,
  key_quit,
};

// Takes over the terminal when standard input and output are one: no echo, keys
// one at a time, the alternate screen, no cursor; false (nothing changed) when
// they are not. The terminal is given back by screen_close, at exit, and on every
// signal that ends or stops the program.
bool screen_open();
// Gives the terminal back as it was; does nothing when screen_open did not take it.
void screen_close();
// Draws the whole view (sized to the terminal, no line wider than it).
void screen_draw(const PlayView& view);
// The next key pressed, waiting up to timeout_ms; key_none when none came.
int32_t screen_key(int32_t timeout_ms);
// A module's text (title, names) as it may be printed: control bytes and bytes
// above 0x7E become spaces, trailing spaces go.
std::string printable(const char* text, size_t size);
