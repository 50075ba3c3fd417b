// The SDL2 back end of the window and the display: a borderless desktop-fullscreen
// window (or a resizable one) whose 640 x 480 picture is scaled to it keeping its
// 4:3 shape, a streaming 0x00RRGGBB texture as the back buffer, presented at each
// flip; the event queue, kept free of input the show has no use for.
#include <SDL.h>
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "platform/sound.h"
#include "platform/video_backends.h"

static SDL_Window* window = nullptr;
static SDL_Renderer* renderer = nullptr;
static SDL_Texture* texture = nullptr;
static int32_t texture_width = 0;
static int32_t texture_height = 0;
// Set when the renderer reports that its textures are gone; lock answers lost until restored.
static bool texture_lost = false;

// glFlush of the renderer's GL context, or null when the renderer does not draw with GL.
// A GL driver that draws in software (Mesa's llvmpipe behind SDL's offscreen driver)
// may hold a presented frame's drawing until something needs it: the next frame's
// texture upload then waits for it, inside the next frame's present.
// A flush after presenting starts that drawing at once, on the driver's threads,
// while the show sleeps out the rest of its pass.
static void (*gl_flush)() = nullptr;

// Flip pacing: the shortest time between two flips, one refresh of the desktop.
static uint64_t flip_interval = 0;
static uint64_t last_flip = 0;

// The offscreen and dummy drivers show nothing; SDL picks them by itself when it
// finds no screen, and then they only count when the user asked for them by name.
static bool invisible_driver_not_asked_for(const char* driver) {
  if (SDL_strcasecmp(driver, "offscreen") != 0 && SDL_strcasecmp(driver, "dummy") != 0) return false;
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return asked == nullptr || SDL_strcasecmp(asked, driver) != 0;
}

// Input the show never acts on, kept out of the queue altogether: a mouse moved
// across the window sends hundreds of these a second, far more than the frame
// passes take off the queue.
static const Uint32 ignored_events[] = {
    SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP, SDL_MOUSEWHEEL, SDL_FINGERMOTION,
    SDL_FINGERDOWN, SDL_FINGERUP, SDL_MULTIGESTURE, SDL_DOLLARGESTURE, SDL_KEYUP, SDL_TEXTINPUT,
    SDL_TEXTEDITING,
};

// The windowed size: 640 x 480 times the largest whole factor that fits the
// usable part of the screen the window is on (display 0 before there is a window).
static void windowed_size(int* width, int* height) {
  SDL_Rect usable{0, 0, 640, 480};
  int index = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
  if (SDL_GetDisplayUsableBounds(index < 0 ? 0 : index, &usable) != 0) usable = SDL_Rect{0, 0, 640, 480};
  int factor = usable.w / 640 < usable.h / 480 ? usable.w / 640 : usable.h / 480;
  if (factor < 1) factor = 1;
  *width = 640 * factor;
  *height = 480 * factor;
}

// Without XDG_RUNTIME_DIR no Wayland display can be reached by name, and the
// Wayland client library says so on stderr when SDL tries it, before the show's
// own line. Unless a driver was asked for, SDL then tries the others only.
static void pass_over_unreachable_wayland() {
  if (std::getenv("SDL_VIDEODRIVER") != nullptr || std::getenv("WAYLAND_SOCKET") != nullptr) return;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((runtime != nullptr && runtime[0] != 0) || (wayland != nullptr && wayland[0] == '/')) return;
  std::string others;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); i++) {
    const char* name = SDL_GetVideoDriver(i);
    if (SDL_strcasecmp(name, "wayland") == 0) continue;
    if (!others.empty()) others += ",";
    others += name;
  }
  SDL_SetHint(SDL_HINT_VIDEODRIVER, others.c_str());
}

// Xlib's handler of a lost connection, without Xlib's headers: the Display it is
// given is opaque here.
typedef int (*XConnectionLostHandler)(void* display);

// Deviation: a lost X connection ends the program through display_loss.hook
// (one line, the music stopped, exit 1) instead of Xlib's exit, whose static
// destructors met running threads and aborted.
// (tests/shell/tests.cmake: shell_e2e_display_lost)
static int x_connection_lost(void*) {
  if (display_loss.hook != nullptr) display_loss.hook("the connection to the X server broke");
  // Without a hook Xlib ends the program as it always has, once this returns.
  return 0;
}

// On the x11 driver: the handler above for the connection SDL opened. SDL loads
// Xlib itself, so the handler is set through the library already loaded rather
// than by linking another copy of it.
static void catch_x_connection_loss() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || SDL_strcasecmp(driver, "x11") != 0) return;
  void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (xlib == nullptr) return;
  typedef XConnectionLostHandler (*SetHandler)(XConnectionLostHandler);
  SetHandler set_handler = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetIOErrorHandler"));
  if (set_handler != nullptr) set_handler(x_connection_lost);
  dlclose(xlib);
}

static bool sdl_create_window(const char* title, bool fullscreen) {
  pass_over_unreachable_wayland();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    set_video_error("no screen (%s)", SDL_GetError());
    return false;
  }
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || invisible_driver_not_asked_for(driver)) {
    set_video_error("no screen (only SDL's %s video driver is available)", driver ? driver : "no");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  catch_x_connection_loss();
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  for (Uint32 type : ignored_events) SDL_EventState(type, SDL_IGNORE);
  SDL_StopTextInput();
  int width = 640, height = 480;
  if (!fullscreen) windowed_size(&width, &height);
  Uint32 flags = SDL_WINDOW_RESIZABLE;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
  window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
  if (window == nullptr) {
    set_video_error("cannot create the window (%s)", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_SetWindowMinimumSize(window, 160, 120);
  SDL_ShowCursor(fullscreen ? SDL_DISABLE : SDL_ENABLE);
  return true;
}

static void sdl_set_fullscreen(bool fullscreen) {
  if (window == nullptr) return;
  bool now = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (now == fullscreen) return;
  if (fullscreen) {
    SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  SDL_SetWindowFullscreen(window, 0);
  SDL_SetWindowBordered(window, SDL_TRUE);
  int width = 640, height = 480;
  windowed_size(&width, &height);
  SDL_SetWindowSize(window, width, height);
  SDL_ShowCursor(SDL_ENABLE);
}

static void sdl_close_screen();

static void sdl_destroy_window() {
  if (window == nullptr) return;
  sdl_close_screen();
  SDL_ShowCursor(SDL_ENABLE);
  SDL_DestroyWindow(window);
  window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The last subsystem out shuts SDL down whole, which also lets go of its
  // session-bus connection; not while a sound call left behind may still be
  // inside SDL.
  if (SDL_WasInit(0) == 0 && !sound_stuck()) SDL_Quit();
}

// Escape, and Alt+Enter or F11 pressed (not held down); other keys are no use.
static PlatformEvent key_event(const SDL_KeyboardEvent& key) {
  SDL_Keycode sym = key.keysym.sym;
  if (sym == SDLK_ESCAPE) return event_escape;
  if (key.repeat != 0) return event_other;
  if (sym == SDLK_F11) return event_toggle_fullscreen;
  if ((sym == SDLK_RETURN || sym == SDLK_KP_ENTER) && (key.keysym.mod & KMOD_ALT) != 0) {
    return event_toggle_fullscreen;
  }
  return event_other;
}

static PlatformEvent sdl_poll_event() {
  SDL_Event e;
  if (window == nullptr || !SDL_PollEvent(&e)) return event_none;
  switch (e.type) {
    case SDL_QUIT:
      return event_close;
    case SDL_WINDOWEVENT:
      return e.window.event == SDL_WINDOWEVENT_CLOSE ? event_close : event_other;
    case SDL_KEYDOWN:
      return key_event(e.key);
    case SDL_MOUSEMOTION:
      return event_motion;
    case SDL_RENDER_DEVICE_RESET:
      texture_lost = true;
      return event_other;
    default:
      return event_other;
  }
}

static bool sdl_take_quit() {
  if (window == nullptr) return false;
  SDL_PumpEvents();
  bool found = false;
  // SIGTERM and SIGINT reach the queue as SDL_QUIT.
  if (SDL_HasEvent(SDL_QUIT)) found = true;
  SDL_Event seen[256];
  int n = SDL_PeepEvents(seen, 256, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
  for (int i = 0; i < n && !found; i++) found = seen[i].key.keysym.sym == SDLK_ESCAPE;
  n = SDL_PeepEvents(seen, 256, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
  for (int i = 0; i < n && !found; i++) found = seen[i].window.event == SDL_WINDOWEVENT_CLOSE;
  // The show ends: the keys and requests queued with the quit go with it.
  if (found) {
    SDL_FlushEvent(SDL_QUIT);
    SDL_FlushEvent(SDL_KEYDOWN);
  }
  return found;
}

static bool sdl_show_error_box(const char* title, const char* text) {
  return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0;
}

static bool make_texture() {
  texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                              texture_width, texture_height);
  if (texture == nullptr) {
    set_video_error("cannot create the %dx%d back buffer (%s)", texture_width, texture_height, SDL_GetError());
    return false;
  }
  return true;
}

static bool sdl_open_screen(int32_t width, int32_t height) {
  if (window == nullptr) {
    set_video_error("no window to show the display in");
    return false;
  }
  renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer == nullptr) {
    set_video_error("cannot create a renderer (%s)", SDL_GetError());
    return false;
  }
  if (SDL_RenderSetLogicalSize(renderer, width, height) != 0) {
    set_video_error("cannot scale %dx%d to the screen (%s)", width, height, SDL_GetError());
    sdl_close_screen();
    return false;
  }
  texture_width = width;
  texture_height = height;
  texture_lost = false;
  if (!make_texture()) {
    sdl_close_screen();
    return false;
  }
  SDL_RendererInfo info;
  gl_flush = nullptr;
  if (SDL_GetRendererInfo(renderer, &info) == 0 && SDL_strncmp(info.name, "opengl", 6) == 0) {
    gl_flush = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFlush"));
  }
  SDL_DisplayMode mode;
  int refresh = 60;
  if (SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(window), &mode) == 0 && mode.refresh_rate > 0) {
    refresh = mode.refresh_rate;
  }
  flip_interval = SDL_GetPerformanceFrequency() / static_cast<uint64_t>(refresh);
  last_flip = 0;
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderPresent(renderer);
  return true;
}

static void sdl_close_screen() {
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  texture = nullptr;
  renderer = nullptr;
  gl_flush = nullptr;
}

static LockResult sdl_lock_back_buffer(uint8_t** pixels, int32_t* pitch) {
  if (texture == nullptr || texture_lost) return lock_lost;
  void* p = nullptr;
  int row_bytes = 0;
  if (SDL_LockTexture(texture, nullptr, &p, &row_bytes) != 0 || p == nullptr) {
    set_video_error("cannot lock the back buffer (%s)", SDL_GetError());
    texture_lost = true;
    return lock_lost;
  }
  *pixels = static_cast<uint8_t*>(p);
  *pitch = row_bytes;
  return lock_ok;
}

static void sdl_unlock_back_buffer() {
  if (texture != nullptr) SDL_UnlockTexture(texture);
}

static void sdl_flip_screen() {
  if (renderer == nullptr) return;
  SDL_RenderClear(renderer);
  if (texture != nullptr && !texture_lost) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
  if (gl_flush != nullptr) gl_flush();
  // Drivers without vsync (dummy, offscreen, some X servers) return at once; hold
  // the flip to one desktop refresh so a flip never outruns what a screen shows.
  uint64_t now = SDL_GetPerformanceCounter();
  if (last_flip != 0 && now - last_flip < flip_interval) {
    uint64_t wait_ms = (flip_interval - (now - last_flip)) * 1000 / SDL_GetPerformanceFrequency();
    if (wait_ms > 0) SDL_Delay(static_cast<Uint32>(wait_ms));
    now = SDL_GetPerformanceCounter();
  }
  last_flip = now;
}

static bool sdl_restore_back_buffer() {
  if (renderer == nullptr) return false;
  if (texture != nullptr) SDL_DestroyTexture(texture);
  texture = nullptr;
  if (!make_texture()) return false;
  texture_lost = false;
  return true;
}

const VideoBackend sdl_video_backend = {
    .create_window = sdl_create_window,
    .set_fullscreen = sdl_set_fullscreen,
    .take_quit = sdl_take_quit,
    .show_error_box = sdl_show_error_box,
    .destroy_window = sdl_destroy_window,
    .poll_event = sdl_poll_event,
    .open_screen = sdl_open_screen,
    .close_screen = sdl_close_screen,
    .lock_back_buffer = sdl_lock_back_buffer,
    .unlock_back_buffer = sdl_unlock_back_buffer,
    .flip_screen = sdl_flip_screen,
    .restore_back_buffer = sdl_restore_back_buffer,
};
