// The two playback threads and their handshake: the streamer copies each finished
// MixBlock into the SoundStream, the mixer renders the next one when asked; the
// main thread starts and stops them.
#pragma once
#include <atomic>
#include <cstdint>

// Handshake and control flags. Stores are release stores and loads acquire loads,
// so a 1 carries the work done before it (a rendered block, a finished copy).
extern std::atomic<int32_t> block_ready;     // the MixBlock holds a block not yet written
extern std::atomic<int32_t> mix_request;     // the streamer waits for the next block
extern std::atomic<int32_t> stop_requested;  // both threads are to end
extern std::atomic<int32_t> exit_count;      // threads ended since stop_music set it to 0

// Figures of the current or last run, for the play tool's report.
extern std::atomic<int32_t> blocks_rendered;      // render calls finished, the first one included
extern std::atomic<int32_t> worst_block_wait_us;  // longest time from a request to its block being ready
extern std::atomic<int32_t> streamer_cpu_us;      // CPU time of each thread, stored as it ends
extern std::atomic<int32_t> mixer_cpu_us;
// Keeps the wait from a block's request to its being ready (two perf_counter
// readings) in worst_block_wait_us when it is the longest so far.
void note_block_wait(int64_t requested, int64_t ready);
// Where the Song stood after the last rendered block: order position x 65536 + row.
extern std::atomic<int32_t> song_position;

// Starts the music: the engine's buffers and start state for current_song (at
// least one Song loaded), the SoundStream, and both threads at raised priority.
// Needs the device open. Main thread.
void start_music();
// Stops both threads, then frees the SoundStream, the engine's buffers and every
// loaded Song. Returns within about 100 ms whatever the device does. Main thread.
void stop_music();

// Renders the next frame_count frames of music and returns the MixBlock it wrote;
// render_block, or a test's own source.
typedef int16_t* (*BlockSource)(int32_t frame_count);

// Creates the SoundStream and starts the streamer and the mixer on source; the
// device must be open. False (nothing started) when the stream could not be made.
bool start_playback(BlockSource source);
// Raises stop_requested and returns once both threads have ended, then releases
// the SoundStream. Does nothing when no thread runs.
void stop_playback();

// Flags, figures, device count and write cursor back to their start values, no
// thread running (for tests).
void reset_audio();

// Thread bodies, started by start_playback.
void streamer_thread();
void mixer_thread();
