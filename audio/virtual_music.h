// Virtual-time music (the VirtualMusic record, `virtual_music`): the streamer's
// and mixer's work done on the main thread at the virtual clock's times instead
// of on two real-time threads, so that a run on the in-memory back ends plays and
// records its sound exactly and repeatably.
#pragma once
#include <cstdint>
#include <vector>

#include "audio/music_threads.h"

// Receives the sound the play cursor has just passed over, in order: frames
// stereo frames of 16-bit values, left then right.
typedef void (*PlayedSoundSink)(const int16_t* samples, int32_t frames);

// One rendered block, for tests: when, and the master fade after it.
struct VirtualBlock {
  int64_t ticks;        // virtual clock at the render
  float master_volume;  // after the block
  int32_t fade_mode;    // after the block (-1 once a fade has ended)
  float ticks_per_second;
  int32_t playing_index;  // the Song playing after the block (song_list.playing_index)
};

// Makes later start_playback calls play on the virtual clock (needs the memory
// back end, selected on this thread, and its sound device open). Off: real threads.
void set_virtual_music(bool on);
bool virtual_music_enabled();
// Where the played sound goes (null: nowhere). Set before the music starts.
void set_played_sound_sink(PlayedSoundSink sink);

// start_playback and stop_playback in virtual mode: the stream is created, Play
// happens at the current virtual time, and from then on every virtual clock
// advance on this thread does the threads' work due before the new time. False
// (nothing started) when the stream could not be made.
bool start_virtual_playback(BlockSource source);
// True from start_virtual_playback to stop_virtual_playback.
bool virtual_playback_running();
// Hands the sink everything played up to now, then stops and frees the stream.
void stop_virtual_playback();
// Hands the sink, now, what the play cursor has passed by the virtual clock: the
// very bytes the streamer's next write would hand over first (nothing is written
// into the ring between two writes), only sooner. Does nothing before Play.
void hand_over_played_sound();

// The virtual clock at the last start's Play.
int64_t virtual_play_ticks();
// Frames of sound handed to the sink since the last start (Play onwards).
int64_t virtual_frames_played();
// What the streamer does next.
enum VirtualStreamerStep : int32_t {
  step_first_block,   // render the first block, Play, then the pre-roll
  step_pre_roll_end,  // the play cursor has reached half the ring
  step_write,         // a pass: wait for the block, wait for room, write it
};

// The virtual music's state; the block source, the block last rendered and the
// request stamp are the threads' own fields in `music_threads`.
struct VirtualMusic {
  // Settings.
  bool enabled = false;
  PlayedSoundSink sound_sink = nullptr;
  // The running music: when Play happened and how far the play cursor has been
  // handed to the sink.
  bool running = false;
  int64_t play_ticks = 0;
  int64_t frames_played = 0;
  // What the streamer does next and when; when the mixer will see a request.
  int32_t streamer_step = step_first_block;  // a VirtualStreamerStep
  int64_t streamer_at = 0;
  bool mixer_pending = false;
  int64_t mixer_at = 0;
  // Every block rendered since the last start, in order.
  std::vector<VirtualBlock> blocks;
};
extern VirtualMusic virtual_music;

// Off, no sink, nothing running, empty record (for tests).
void reset_virtual_music();
