// The sound device and the SoundStream (the SoundDevice record, `sound_device`):
// the looping ring of 0.64 s of 44100 Hz 16-bit stereo that MixBlocks are written
// into at a write cursor chasing the play cursor.
#pragma once
#include <atomic>
#include <cstdint>

// 28224 frames of 4 bytes: eight MixBlocks.
static const int32_t stream_frames = 28224;
static const int32_t stream_bytes = 112896;

struct SoundDevice {
  // Real output devices counted by the last open_sound.
  int32_t device_count;
  // Byte offset 0..112895 where the next block goes; the streamer thread's alone
  // while the music plays.
  uint32_t write_cursor;
  // Frames handed to stream_write since the stream was made (27 hours of them
  // before the count wraps), stored by the streamer before the block becomes
  // playable; read by any thread for the position heard.
  std::atomic<uint32_t> frames_written;
};
extern SoundDevice sound_device;

// No device counted, write cursor 0, nothing written (for tests).
void reset_sound_device();

// Frames of the blocks written that the device has played since the stream was
// made (the pre-roll's silence not counted), from its play cursor: where the
// listener is, 0.3 to 0.4 s behind the mixing. Any thread, while the music plays.
int64_t frames_heard();

// Opens the default output device; false when there is none or it cannot be
// opened (sound_error() says why).
bool open_sound();
// Releases the device if open_sound made one.
void close_sound();
// Enumeration visitor: counts every entry with a name; the nameless entry stands
// for the default device and is not a device of its own. Always asks for more.
bool count_device(const char* name);
// Creates the silent, stopped ring for frames frames and sets write_cursor to 0;
// false when the device could not give one (the music then plays nowhere).
bool create_stream(int32_t frames);
// Waits until the ring has 4 x len bytes free ahead of write_cursor (or the music
// is being stopped), copies len bytes from source there and moves write_cursor on
// by len, also when the device refused the block. A device that went away is
// tried again every 500 ms meanwhile, and the block waits for it (returning
// unwritten only when the music is being stopped). Streamer thread only.
void stream_write(const void* source, int32_t len);
