// The in-memory back end's window and display: a back buffer in plain memory at a
// pitch the test chooses, scripted Lock answers, an event queue the test fills,
// and a record of every flipped picture (count, last picture, hook).
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/memory_platform.h"
#include "platform/video_backends.h"

// The window and its queue.
static bool window_open = false;
static std::deque<PlatformEvent> events;
static bool fullscreen_now = false;
static int32_t mode_switches = 0;
static std::string error_box_text;
static int32_t error_box_count = 0;

// The screen and its back buffer.
static bool screen_open = false;
static int32_t screen_width = 0;
static int32_t screen_height = 0;
static int32_t requested_pitch = 0;  // 0: width x 4
static int32_t pitch_bytes = 0;
static std::vector<uint8_t> back_buffer;
static bool surface_lost = false;
static std::deque<LockResult> lock_answers;

// What the flips showed.
static std::vector<uint32_t> shown;
static FlipHook flip_hook = nullptr;

// Injected failure and counts.
static std::string next_open_failure;
static int32_t lock_count = 0;
static int32_t unlock_count = 0;
static int32_t flip_count = 0;
static int32_t restore_count = 0;

// Pattern of back-buffer bytes the display has never written.
static const uint8_t untouched_byte = 0xA5;

// One failure serves both create_window and open_screen: whichever is called first takes it, and
// the call after that goes ahead normally.
static bool take_injected_failure() {
  if (next_open_failure.empty()) return false;
  // The reason is passed as an argument, not as the format, so a percent sign in it stays plain
  // text. It must be handed over before the clear below empties the string.
  set_video_error("%s", next_open_failure.c_str());
  next_open_failure.clear();
  return true;
}

static bool memory_create_window(const char*, bool fullscreen) {
  if (take_injected_failure()) return false;
  window_open = true;
  // Set directly, so a window that opens fullscreen does not count as a mode switch.
  fullscreen_now = fullscreen;
  return true;
}

static void memory_set_fullscreen(bool fullscreen) {
  // Asking for the current mode is not counted: from windowed, the requests true, true, false make
  // 2 switches.
  if (!window_open || fullscreen == fullscreen_now) return;
  fullscreen_now = fullscreen;
  ++mode_switches;
}

// Looks through the whole queue but removes only the first quit event. The others keep their order
// for memory_poll_event, and a second quit event answers the next call.
static bool memory_take_quit() {
  for (auto e = events.begin(); e != events.end(); ++e) {
    if (*e == event_escape || *e == event_close) {
      events.erase(e);
      // The loop must end here, since erasing from a deque invalidates its iterators.
      return true;
    }
  }
  return false;
}

static bool memory_show_error_box(const char*, const char* text) {
  error_box_text = text;
  ++error_box_count;
  return true;
}

// The fullscreen state and the switch count outlive the window, so a test can still read them.
static void memory_destroy_window() {
  window_open = false;
  events.clear();
}

static PlatformEvent memory_poll_event() {
  if (events.empty()) return event_none;
  PlatformEvent e = events.front();
  events.pop_front();
  return e;
}

static bool memory_open_screen(int32_t width, int32_t height) {
  // Taken before the other checks, so the injected failure is used up even when no window is open.
  // Each refusal returns before any screen state changes.
  if (take_injected_failure()) return false;
  if (!window_open) {
    set_video_error("no window to show the display in");
    return false;
  }
  if (width <= 0 || height <= 0) {
    set_video_error("no %dx%d mode", width, height);
    return false;
  }
  screen_width = width;
  screen_height = height;
  // A request too small for a row is ignored: at width 640 a request of 2000 gives 2560, while
  // 3000 is kept.
  pitch_bytes = requested_pitch >= width * 4 ? requested_pitch : width * 4;
  back_buffer.assign(static_cast<size_t>(pitch_bytes) * height, untouched_byte);
  // memory_last_flip is null again until the new screen's first flip, though flip_count runs on.
  shown.clear();
  surface_lost = false;
  screen_open = true;
  return true;
}

// The last shown picture is kept, so it can still be read after closing.
static void memory_close_screen() {
  screen_open = false;
  back_buffer.clear();
}

static LockResult memory_lock_back_buffer(uint8_t** pixels, int32_t* pitch) {
  ++lock_count;
  // A closed screen leaves the queued answers in place.
  if (!screen_open) return lock_lost;
  if (!lock_answers.empty()) {
    LockResult answer = lock_answers.front();
    lock_answers.pop_front();
    // The loss outlasts this answer. With lock_lost and then lock_ok queued, the second lock uses
    // up its lock_ok but still answers lock_lost below, unless a restore came between. The outputs
    // are written only when the lock succeeds.
    if (answer == lock_lost) surface_lost = true;
    if (answer != lock_ok) return answer;
  }
  if (surface_lost) return lock_lost;
  *pixels = back_buffer.data();
  *pitch = pitch_bytes;
  return lock_ok;
}

static void memory_unlock_back_buffer() {
  ++unlock_count;
}

static void memory_flip_screen() {
  // Without a screen nothing is counted and the hook is not called. A lost surface does not stop a
  // flip.
  if (!screen_open) return;
  ++flip_count;
  shown.resize(static_cast<size_t>(screen_width) * screen_height);
  // Copied row by row because back-buffer rows lie pitch_bytes apart while shown is packed. At
  // width 2 and pitch 12, row 1 goes from byte 12 to word 2, and the 4 padding bytes are left out.
  for (int32_t y = 0; y < screen_height; ++y) {
    std::memcpy(&shown[static_cast<size_t>(y) * screen_width],
                &back_buffer[static_cast<size_t>(y) * pitch_bytes],
                static_cast<size_t>(screen_width) * 4);
  }
  // Runs after the copy and the count, so the hook sees both up to date. The pixels belong to
  // shown and are overwritten by the next flip, so a hook must copy what it keeps.
  if (flip_hook) flip_hook(shown.data(), screen_width, screen_height, virtual_clock(), flip_count);
}

static bool memory_restore_back_buffer() {
  ++restore_count;
  if (!screen_open) return false;
  // The back buffer keeps its bytes; it is not refilled with untouched_byte.
  surface_lost = false;
  return true;
}

void set_memory_pitch(int32_t pitch) { requested_pitch = pitch; }
void queue_lock_answer(LockResult answer) { lock_answers.push_back(answer); }
// Null is stored as an empty string, which take_injected_failure reads as no failure.
void fail_next_open(const char* reason) { next_open_failure = reason ? reason : ""; }
void queue_event(PlatformEvent e) { events.push_back(e); }
int32_t memory_queued_events() { return static_cast<int32_t>(events.size()); }
bool memory_fullscreen() { return fullscreen_now; }
int32_t memory_mode_switches() { return mode_switches; }
const char* memory_error_box() { return error_box_text.c_str(); }
int32_t memory_error_box_count() { return error_box_count; }

// The pointer holds only until the screen is next opened or closed.
uint8_t* memory_back_buffer() { return screen_open ? back_buffer.data() : nullptr; }
int32_t memory_pitch() { return pitch_bytes; }
int32_t memory_lock_count() { return lock_count; }
int32_t memory_unlock_count() { return unlock_count; }
int32_t memory_flip_count() { return flip_count; }
int32_t memory_restore_count() { return restore_count; }
const uint32_t* memory_last_flip() { return shown.empty() ? nullptr : shown.data(); }
void set_flip_hook(FlipHook hook) { flip_hook = hook; }

void reset_memory_platform() {
  memory_close_screen();
  memory_destroy_window();
  screen_width = 0;
  screen_height = 0;
  requested_pitch = 0;
  pitch_bytes = 0;
  surface_lost = false;
  lock_answers.clear();
  // Needed here because memory_close_screen keeps the last picture.
  shown.clear();
  flip_hook = nullptr;
  next_open_failure.clear();
  lock_count = 0;
  unlock_count = 0;
  flip_count = 0;
  restore_count = 0;
  fullscreen_now = false;
  mode_switches = 0;
  error_box_text.clear();
  error_box_count = 0;
  // Sets the time without calling the clock hook, unlike advance_virtual_clock. The clock's hooks
  // are removed as well, so a test installs them after the reset.
  set_virtual_clock(0);
  set_virtual_clock_hook(nullptr);
  set_other_thread_sleep(nullptr);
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
