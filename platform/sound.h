// The sound device layer: one output device that plays one looping ring of
// output_rate signed 16-bit stereo bytes, read at a play cursor, written through Lock
// and Unlock. Two back ends: SDL2 audio, and an in-memory ring for tests.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/sound_format.h"

// Answers of sound_lock and sound_restore.
enum SoundResult : int32_t {
  sound_ok = 0,
  sound_lost = 1,    // the buffer lost its memory or its device; sound_restore may bring it back
  sound_failed = 2,
};

// The one or two spans of the ring that a Lock hands out; second is null when
// the span does not run past the end of the ring.
struct SoundRegions {
  uint8_t* first;
  int32_t first_length;
  uint8_t* second;
  int32_t second_length;
};

// Calls visit once with a null name for the entry that stands for the default
// device, then once with the name of every real output device.
void sound_enumerate(bool (*visit)(const char* name));
// Opens the default output device for output_rate S16 stereo; false when it cannot.
bool sound_create_device();
// Closes the device (and any buffer still on it).
void sound_release_device();
// The reason of the last failure of the device layer, for the one-line report.
const char* sound_error();

// Creates the ring of the given byte size on the open device, not playing; false
// when there is no device or no memory for it.
bool sound_create_buffer(int32_t bytes);
bool sound_buffer_exists();
// Hands out bytes at offset (or, with entire, the whole ring as the first region).
// sound_lost or sound_failed hand out nothing.
int32_t sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions);
// Gives back the regions of a successful sound_lock, written.
void sound_unlock(const SoundRegions* regions);
// Brings a lost buffer back (reopening a device that went away); its earlier
// contents are not guaranteed. sound_ok when it plays again.
int32_t sound_restore();
// sound_lost from the moment the device stops playing the ring (unplugged, its
// server gone) until a sound_restore brings it back; sound_ok otherwise.
int32_t sound_status();
// Starts playing the ring from offset 0, endlessly.
void sound_play_looping();
// The byte offset the device plays from, 0 up to the ring size, a multiple of 4.
int32_t sound_play_cursor();
// true: the device stops taking bytes from the ring, its play cursor standing
// where it is; false: it goes on from there. Only while the ring plays.
void sound_pause(bool paused);
// Stops the sound and frees the ring.
void sound_release_buffer();

// A sound server that stops answering (stopped, hung) would hold a caller for as
// long as it stays so: the calls that start the driver and open, reopen or close
// the device give up after this long. The call is then left behind, and while it
// is under way the device counts as gone: opening fails at once, a lock answers
// sound_lost, a restore fails, closing returns at once, and sound_error says the
// device did not answer. A server that was only slow answers in the end, and the
// device can then be tried again.
const int32_t sound_answer_limit_ms = 2000;
// Whether a call to the device left behind so is still under way.
bool sound_stuck();

// ---- The in-memory back end (select_backend(backend_memory)), for tests ----
// How its play cursor moves once the ring plays.
enum MemoryCursorMode : int32_t {
  memory_cursor_paced = 0,   // follows the real clock from Play, at memory_sound.pace x real time
  memory_cursor_manual = 1,  // only memory_sound_set_cursor moves it
  memory_cursor_pulled = 2,  // moves as memory_sound_pull plays the ring, as SDL's callback does
};

// One span handed back through sound_unlock, in the order of the calls.
struct MemoryUnlock {
  int32_t offset;
  int32_t length;
};

struct MemorySound {
  int32_t device_count = 1;          // real devices that enumeration reports
  bool create_fails = false;         // sound_create_device answers false
  bool buffer_fails = false;         // sound_create_buffer answers false
  int32_t cursor_mode = memory_cursor_paced;  // a MemoryCursorMode
  double pace = 1.0;                 // paced mode: ring bytes per second = output_rate x 4 x pace
  std::vector<int32_t> lock_script;  // answers of the next Lock calls, front first; then sound_ok
  int32_t lock_count = 0;            // Lock calls seen, scripted or not
  std::vector<int32_t> restore_script;  // answers of the next Restore calls while lost; then sound_ok
  int32_t restore_count = 0;
  std::vector<int64_t> restore_ticks;   // perf_counter() at every Restore call, in order
  bool playing = false;
  bool paused = false;  // sound_pause(true) and no sound_pause(false) since
  std::vector<uint8_t> ring;
  std::vector<MemoryUnlock> unlocks;
  std::vector<uint8_t> written;  // the bytes of every unlocked region, in order
  bool record_writes = true;     // false: unlocks and written stay empty (for long runs)
};

// Settings and record of the in-memory back end. Set up before the threads
// start; read after they end.
extern MemorySound memory_sound;
// Back to one device, nothing scripted, no ring, a cursor paced at real time.
void reset_memory_sound();
// Moves the play cursor of the manual mode (any thread).
void memory_sound_set_cursor(int32_t bytes);
// How often the play cursor has been read since reset_memory_sound (any thread):
// a test sees from it that a thread has gone into a wait for room.
int32_t memory_sound_cursor_reads();
// The device goes away (any thread): it stops playing, Lock answers sound_lost,
// and only a Restore that the restore script lets succeed brings it back.
void memory_sound_lose_device();
bool memory_sound_device_lost();
// Pulled mode, from any thread: plays len bytes of the ring into out as SDL's
// callback does (playable bytes, then silence). Returns the bytes taken from the
// ring, or -1 (out untouched) while the device is lost or not playing. Only while the ring
// exists: the puller stops before the music is stopped, since releasing the ring
// does not wait for a pull the way SDL's pause waits for its callback.
int32_t memory_sound_pull(uint8_t* out, int32_t len);
