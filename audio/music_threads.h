// The two playback threads and their handshake, all in the MusicThreads record
// (`music_threads`): the streamer copies each finished MixBlock into the
// SoundStream, the mixer renders the next one when asked; the main thread starts
// and stops them.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

// Renders the next frame_count frames of music and returns the MixBlock it wrote;
// render_block, or a test's own source.
typedef int16_t* (*BlockSource)(int32_t frame_count);

// Everything the two threads share with the main thread and each other.
// Handshake and control flags: stores are release stores and loads acquire
// loads, so a 1 carries the work done before it (a rendered block, a finished
// copy). The figures are the current or last run's, for the play tool's report.
struct MusicThreads {
  std::atomic<int32_t> block_ready{0};     // the MixBlock holds a block not yet written
  std::atomic<int32_t> mix_request{0};     // the streamer waits for the next block
  std::atomic<int32_t> stop_requested{0};  // both threads are to end
  std::atomic<int32_t> exit_count{0};      // threads ended since stop_music set it to 0

  std::atomic<int32_t> blocks_rendered{0};      // render calls finished, the first one included
  std::atomic<int32_t> worst_block_wait_us{0};  // longest time from a request to its block being ready
  std::atomic<int32_t> streamer_cpu_us{0};      // CPU time of each thread, stored as it ends
  std::atomic<int32_t> mixer_cpu_us{0};
  // Where the Song stood after the last rendered block: order position x 65536 + row.
  std::atomic<int32_t> song_position{0};

  std::thread streamer;
  std::thread mixer;
  BlockSource source = nullptr;
  // The block last rendered. Written by whichever thread renders, read by the
  // streamer; the flags hand it over like the block itself.
  int16_t* ready_block = nullptr;
  // The counter when the streamer last asked for a block; written before the
  // release store of mix_request and read after the mixer's acquire load sees
  // it, like the MixBlock itself.
  int64_t request_stamp = 0;
};
extern MusicThreads music_threads;

// Keeps the wait from a block's request to its being ready (two perf_counter
// readings) in worst_block_wait_us when it is the longest so far.
void note_block_wait(int64_t requested, int64_t ready);

// Starts the music: the engine's buffers and start state for song_list.current (at
// least one Song loaded), the SoundStream, and both threads at raised priority.
// Needs the device open. Main thread.
void start_music();
// Stops both threads, then frees the SoundStream, the engine's buffers and every
// loaded Song. Returns within about 100 ms whatever the device does. Main thread.
void stop_music();

// Creates the SoundStream and starts the streamer and the mixer on source; the
// device must be open. False (nothing started) when the stream could not be made.
bool start_playback(BlockSource source);
// Raises stop_requested and returns once both threads have ended, then releases
// the SoundStream. Does nothing when no thread runs.
void stop_playback();

// Stops the threads if they run, then puts every field of `music_threads` back
// to its start value (for tests and for each start).
void reset_music_threads();

// Thread bodies, started by start_playback.
void streamer_thread();
void mixer_thread();
