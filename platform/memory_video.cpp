// The in-memory back end's window and display: a back buffer in plain memory at a
// pitch the test chooses, scripted Lock answers, an event queue the test fills,
// and a record of every flipped picture (count, last picture, hook).
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/video_backends.h"

// Everything the in-memory window and display hold; reset_memory_video gives
// every field its start value.
struct MemoryVideo {
  // The window and its queue.
  bool window_open = false;
  std::deque<PlatformEvent> events;
  bool fullscreen = false;
  int32_t mode_switches = 0;
  std::string error_box_text;
  int32_t error_box_count = 0;

  // The screen and its back buffer.
  bool screen_open = false;
  int32_t screen_width = 0;
  int32_t screen_height = 0;
  // Takes effect at the next memory_open_screen; pitch_bytes holds the pitch actually in use.
  int32_t requested_pitch = 0;  // 0: width x 4
  int32_t pitch_bytes = 0;
  std::vector<uint8_t> back_buffer;
  // Set when a scripted lock_lost is taken, and kept until a restore or a new open, so one
  // scripted loss can fail many locks.
  bool surface_lost = false;
  std::deque<LockResult> lock_answers;

  // What the flips showed.
  std::vector<uint32_t> shown;
  FlipHook flip_hook = nullptr;

  // Injected failure and counts.
  std::string next_open_failure;
  int32_t lock_count = 0;
  int32_t unlock_count = 0;
  int32_t flip_count = 0;
  int32_t restore_count = 0;
};
static MemoryVideo memory_video;

// Also drops the flip hook, the queued events and the scripted answers; pointers got earlier from
// memory_back_buffer or memory_last_flip must not be used after it.
static void reset_memory_video() { memory_video = MemoryVideo{}; }

// Pattern of back-buffer bytes the display has never written.
static const uint8_t untouched_byte = 0xA5;

// Works once per request: the reason becomes the video error, then is cleared, so the following
// open goes ahead. The reason goes through "%s", so a percent sign in it is not read as a format.
static bool take_injected_failure() {
  if (memory_video.next_open_failure.empty()) return false;
  set_video_error("%s", memory_video.next_open_failure.c_str());
  memory_video.next_open_failure.clear();
  return true;
}

static bool memory_create_window(const char*, bool fullscreen) {
  if (take_injected_failure()) return false;
  memory_video.window_open = true;
  memory_video.fullscreen = fullscreen;
  return true;
}

// Only a real change counts as a switch; the mode given to memory_create_window is the starting
// point and counts nothing.
static void memory_set_fullscreen(bool fullscreen) {
  if (!memory_video.window_open || fullscreen == memory_video.fullscreen) return;
  memory_video.fullscreen = fullscreen;
  ++memory_video.mode_switches;
}

// Removes just the first quit event and leaves the others in order. With an escape and a close
// queued, two calls in a row answer true. The erase invalidates the iterator, so the loop must end
// there.
static bool memory_take_quit() {
  for (auto e = memory_video.events.begin(); e != memory_video.events.end(); ++e) {
    if (*e == event_escape || *e == event_close) {
      memory_video.events.erase(e);
      return true;
    }
  }
  return false;
}

static bool memory_show_error_box(const char*, const char* text) {
  memory_video.error_box_text = text;
  ++memory_video.error_box_count;
  return true;
}

// Events still queued are lost with the window, whereas memory_create_window leaves the queue
// alone, so events queued before it can still be polled.
static void memory_destroy_window() {
  memory_video.window_open = false;
  memory_video.events.clear();
}

static PlatformEvent memory_poll_event() {
  if (memory_video.events.empty()) return event_none;
  PlatformEvent e = memory_video.events.front();
  memory_video.events.pop_front();
  return e;
}

static bool memory_open_screen(int32_t width, int32_t height) {
  // Comes before the other checks, so a requested failure is used up even when no window is open.
  if (take_injected_failure()) return false;
  if (!memory_video.window_open) {
    set_video_error("no window to show the display in");
    return false;
  }
  if (width <= 0 || height <= 0) {
    set_video_error("no %dx%d mode", width, height);
    return false;
  }
  memory_video.screen_width = width;
  memory_video.screen_height = height;
  // For a width of 640 the least pitch is 2560: a request of 2600 is used as it is, one of 2000
  // gives 2560.
  memory_video.pitch_bytes = memory_video.requested_pitch >= width * 4 ? memory_video.requested_pitch : width * 4;
  memory_video.back_buffer.assign(static_cast<size_t>(memory_video.pitch_bytes) * height, untouched_byte);
  // Makes memory_last_flip answer null until this screen's first flip; flip_count runs on from
  // earlier screens.
  memory_video.shown.clear();
  memory_video.surface_lost = false;
  memory_video.screen_open = true;
  return true;
}

// The last flipped picture stays, so memory_last_flip can still be read after closing.
static void memory_close_screen() {
  memory_video.screen_open = false;
  memory_video.back_buffer.clear();
}

// The outputs are written only with lock_ok. A lock on a closed screen is counted but takes no
// scripted answer.
static LockResult memory_lock_back_buffer(uint8_t** pixels, int32_t* pitch) {
  ++memory_video.lock_count;
  if (!memory_video.screen_open) return lock_lost;
  if (!memory_video.lock_answers.empty()) {
    LockResult answer = memory_video.lock_answers.front();
    memory_video.lock_answers.pop_front();
    if (answer == lock_lost) memory_video.surface_lost = true;
    if (answer != lock_ok) return answer;
  }
  // A scripted lock_ok does not bring a lost surface back: with lock_lost then lock_ok queued,
  // both locks answer lock_lost.
  if (memory_video.surface_lost) return lock_lost;
  *pixels = memory_video.back_buffer.data();
  *pitch = memory_video.pitch_bytes;
  return lock_ok;
}

static void memory_unlock_back_buffer() { ++memory_video.unlock_count; }

static void memory_flip_screen() {
  if (!memory_video.screen_open) return;
  ++memory_video.flip_count;
  memory_video.shown.resize(static_cast<size_t>(memory_video.screen_width) * memory_video.screen_height);
  // Rows lie pitch_bytes apart in the back buffer but are packed in shown. At width 4 and pitch
  // 20, row 1 is read from byte 20 and written at word 4, leaving out 4 bytes of padding.
  for (int32_t y = 0; y < memory_video.screen_height; ++y) {
    std::memcpy(&memory_video.shown[static_cast<size_t>(y) * memory_video.screen_width],
                &memory_video.back_buffer[static_cast<size_t>(y) * memory_video.pitch_bytes],
                static_cast<size_t>(memory_video.screen_width) * 4);
  }
  // Called last, so the hook sees the finished picture and a count that includes this flip. The
  // next flip overwrites the same storage, so a hook that keeps the picture must copy it.
  if (memory_video.flip_hook)
    memory_video.flip_hook(memory_video.shown.data(), memory_video.screen_width, memory_video.screen_height,
                           virtual_clock(), memory_video.flip_count);
}

// Clears only the loss: the pixels stay as they were, and scripted answers still queued apply to
// the locks that follow.
static bool memory_restore_back_buffer() {
  ++memory_video.restore_count;
  if (!memory_video.screen_open) return false;
  memory_video.surface_lost = false;
  return true;
}

void set_memory_pitch(int32_t pitch) { memory_video.requested_pitch = pitch; }
void queue_lock_answer(LockResult answer) { memory_video.lock_answers.push_back(answer); }
// The text is copied, so the caller's string need not outlive the call; a second call before the
// open replaces the first reason.
void fail_next_open(const char* reason) { memory_video.next_open_failure = reason ? reason : ""; }
void queue_event(PlatformEvent e) { memory_video.events.push_back(e); }
int32_t memory_queued_events() { return static_cast<int32_t>(memory_video.events.size()); }
bool memory_fullscreen() { return memory_video.fullscreen; }
int32_t memory_mode_switches() { return memory_video.mode_switches; }
const char* memory_error_box() { return memory_video.error_box_text.c_str(); }
int32_t memory_error_box_count() { return memory_video.error_box_count; }

uint8_t* memory_back_buffer() { return memory_video.screen_open ? memory_video.back_buffer.data() : nullptr; }
int32_t memory_pitch() { return memory_video.pitch_bytes; }
int32_t memory_lock_count() { return memory_video.lock_count; }
int32_t memory_unlock_count() { return memory_video.unlock_count; }
int32_t memory_flip_count() { return memory_video.flip_count; }
int32_t memory_restore_count() { return memory_video.restore_count; }
const uint32_t* memory_last_flip() { return memory_video.shown.empty() ? nullptr : memory_video.shown.data(); }
void set_flip_hook(FlipHook hook) { memory_video.flip_hook = hook; }

// The in-memory sound back end keeps its state; reset_memory_sound resets that.
void reset_memory_platform() {
  reset_memory_video();
  reset_memory_clock();
}

const VideoBackend memory_video_backend = {
    .create_window = memory_create_window,
    .set_fullscreen = memory_set_fullscreen,
    .take_quit = memory_take_quit,
    .show_error_box = memory_show_error_box,
    .destroy_window = memory_destroy_window,
    .poll_event = memory_poll_event,
    .open_screen = memory_open_screen,
    .close_screen = memory_close_screen,
    .lock_back_buffer = memory_lock_back_buffer,
    .unlock_back_buffer = memory_unlock_back_buffer,
    .flip_screen = memory_flip_screen,
    .restore_back_buffer = memory_restore_back_buffer,
};
