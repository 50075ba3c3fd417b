/* A weston module for the tests: weston's headless back end has no input at
 * all, so its clients see no seat; this gives it one, with a keyboard and a
 * pointer, and presses Escape (down, then up) on the focused window each time
 * weston gets SIGUSR1. Loaded with weston --modules=PATH (a module of weston
 * itself, whose entry point is wet_module_init). */
#include <linux/input-event-codes.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include <libweston/libweston.h>
#include <wayland-server-core.h>

/* The back ends' own seat operations, exported by libweston but declared only
 * in its private backend.h. */
void weston_seat_init(struct weston_seat* seat, struct weston_compositor* compositor, const char* name);
int weston_seat_init_keyboard(struct weston_seat* seat, struct xkb_keymap* keymap);
int weston_seat_init_pointer(struct weston_seat* seat);
void notify_key(struct weston_seat* seat, const struct timespec* time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

static struct weston_seat seat;

static int press_escape(int signal_number, void* data) {
  (void)signal_number;
  (void)data;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  notify_key(&seat, &now, KEY_ESC, WL_KEYBOARD_KEY_STATE_PRESSED, STATE_UPDATE_AUTOMATIC);
  notify_key(&seat, &now, KEY_ESC, WL_KEYBOARD_KEY_STATE_RELEASED, STATE_UPDATE_AUTOMATIC);
  return 1;
}

WL_EXPORT int wet_module_init(struct weston_compositor* compositor, int* argc, char* argv[]) {
  (void)argc;
  (void)argv;
  weston_seat_init(&seat, compositor, "default");
  if (weston_seat_init_keyboard(&seat, NULL) != 0 || weston_seat_init_pointer(&seat) != 0) return -1;
  struct wl_event_loop* loop = wl_display_get_event_loop(compositor->wl_display);
  return wl_event_loop_add_signal(loop, SIGUSR1, press_escape, NULL) == NULL ? -1 : 0;
}
