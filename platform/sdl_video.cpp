// The SDL2 back end of the window and the display: a borderless desktop-fullscreen
// window (or a resizable one) whose 640 x 480 picture is scaled to it keeping its
// 4:3 shape, a streaming 0x00RRGGBB texture as the back buffer, presented at each
// flip; the event queue, kept free of input the show has no use for. Its state
// is the SdlVideo record `sdl_video`.
#include <SDL.h>
#include <SDL_syswm.h>

#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sound.h"
#include "platform/video_backends.h"

// Everything the SDL back end holds for the window and the display;
// reset_sdl_video gives every field its start value, at the window's end.
struct SdlVideo {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int32_t texture_width = 0;
  int32_t texture_height = 0;
  // Set when the renderer reports that its textures are gone; lock answers lost until restored.
  bool texture_lost = false;
  // glFlush of the renderer's GL context, or null when the renderer does not draw with GL.
  // A GL driver that draws in software (Mesa's llvmpipe behind SDL's offscreen driver)
  // may hold a presented frame's drawing until something needs it: the next frame's
  // texture upload then waits for it, inside the next frame's present.
  // A flush after presenting starts that drawing at once, on the driver's threads,
  // while the show sleeps out the rest of its pass.
  void (*gl_flush)() = nullptr;
  // Flip pacing: the shortest time between two flips, one refresh of the desktop.
  uint64_t flip_interval = 0;
  uint64_t last_flip = 0;
  // Fullscreen without a window manager: a borderless window over the whole
  // screen, which SDL does not count as fullscreen. SDL's own fullscreen asks the
  // window manager for it and then waits up to 100 ms for the window to change,
  // on entering and again on leaving; with nobody there to change it, both waits
  // run out in full and the window stays as large as it was made.
  bool covers_screen = false;
};
static SdlVideo sdl_video;

static void reset_sdl_video() { sdl_video = SdlVideo{}; }

// A hang-up (the terminal closed, a service stopped): raised by its handler and
// taken like SIGTERM, which SDL itself turns into SDL_QUIT. Outside the record:
// a signal's flag that no reset may drop.
static std::atomic<int32_t> hung_up{0};

static void on_hang_up(int) { hung_up.store(1, std::memory_order_release); }

// SIGHUP asks the show to end, unless it was ignored from the start (nohup).
static void catch_hang_up() {
  struct sigaction before;
  if (sigaction(SIGHUP, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_hang_up;
  sigemptyset(&action.sa_mask);
  sigaction(SIGHUP, &action, nullptr);
}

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
  int index = sdl_video.window != nullptr ? SDL_GetWindowDisplayIndex(sdl_video.window) : 0;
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

// Deviation: a lost X connection ends the program through display_loss.hook
// (one line, the music stopped, exit 1) instead of Xlib's exit, whose static
// destructors met running threads and aborted.
// (tests/app/tests.cmake: app_e2e_display_lost)
static int x_connection_lost(Display*) {
  if (display_loss.hook != nullptr) display_loss.hook("the connection to the X server broke");
  // Without a hook Xlib ends the program as it always has, once this returns.
  return 0;
}

// On the x11 driver, right after SDL has connected: the handler above for the
// connection, which Xlib keeps for the whole process.
static void catch_x_connection_loss() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver != nullptr && SDL_strcasecmp(driver, "x11") == 0) XSetIOErrorHandler(x_connection_lost);
}

// Whether SDL_CreateRenderer will draw with desktop OpenGL: its first choice,
// unless SDL_RENDER_DRIVER names another renderer.
static bool gl_renderer_expected() {
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  return asked == nullptr || asked[0] == 0 || SDL_strcasecmp(asked, "opengl") == 0;
}

// The whole screen the window is on (display 0 before there is a window).
// Decided: a fullscreen window is made at this size and place, not at 640 x 480:
// with no window manager nobody resizes a window that asks for fullscreen, and a
// 640 x 480 one would show a zoomed, cropped part of the picture scaled for the
// whole screen (tests/desktop/e2e_fullscreen_bare.sh, tests/app/e2e_startup_window.sh).
static SDL_Rect screen_bounds() {
  SDL_Rect bounds{0, 0, 640, 480};
  int index = sdl_video.window != nullptr ? SDL_GetWindowDisplayIndex(sdl_video.window) : 0;
  if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
    bounds = SDL_Rect{0, 0, 640, 480};
  }
  return bounds;
}

// Whether the window's X screen has a window manager that answers fullscreen
// requests (one that says so on the root window, as every current one does).
// True on other video drivers, whose compositor always handles fullscreen.
static bool window_manager_runs() {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(sdl_video.window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return true;
  Display* x = info.info.x11.display;
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                  &after, &data);
  if (data != nullptr) XFree(data);
  return status == Success && items == 1;
#else
  return true;
#endif
}

// Makes the (shown or hidden) window fullscreen: through the window manager when
// there is one, otherwise by covering the screen.
static void enter_fullscreen() {
  if (window_manager_runs()) {
    // SDL's wait for the window manager ends as soon as the window has moved and
    // changed size; a window already the screen's size never changes, so it
    // would wait out its 100 ms. A window hidden until now is given the windowed
    // size (or half the screen, when that is the screen), centred, to which it
    // also goes back when it leaves fullscreen.
    if ((SDL_GetWindowFlags(sdl_video.window) & SDL_WINDOW_SHOWN) == 0) {
      SDL_Rect screen = screen_bounds();
      int width = 640, height = 480;
      windowed_size(&width, &height);
      if (width == screen.w && height == screen.h) {
        width /= 2;
        height /= 2;
      }
      SDL_SetWindowSize(sdl_video.window, width, height);
      SDL_SetWindowPosition(sdl_video.window, screen.x + (screen.w - width) / 2, screen.y + (screen.h - height) / 2);
    }
    SDL_SetWindowFullscreen(sdl_video.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    sdl_video.covers_screen = false;
  } else {
    SDL_Rect screen = screen_bounds();
    SDL_SetWindowBordered(sdl_video.window, SDL_FALSE);
    SDL_SetWindowPosition(sdl_video.window, screen.x, screen.y);
    SDL_SetWindowSize(sdl_video.window, screen.w, screen.h);
    SDL_RaiseWindow(sdl_video.window);
    sdl_video.covers_screen = true;
  }
  SDL_ShowCursor(SDL_DISABLE);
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
  catch_hang_up();
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  for (Uint32 type : ignored_events) SDL_EventState(type, SDL_IGNORE);
  SDL_StopTextInput();
  // Fullscreen, the window starts at the screen's bounds (see screen_bounds).
  SDL_Rect place = screen_bounds();
  if (!fullscreen) {
    windowed_size(&place.w, &place.h);
    place.x = place.y = SDL_WINDOWPOS_CENTERED;
  }
  // Made hidden, and shown once it is set up: fullscreen applied to a window not
  // yet on the screen costs no wait.
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
  if (fullscreen) flags |= SDL_WINDOW_BORDERLESS;
  // A window made for the GL renderer from the start: SDL would otherwise destroy
  // and make it again when the renderer is attached, waiting out the fullscreen
  // set-up twice before the first picture. Without GL the plain window serves
  // the software renderer.
  sdl_video.window = nullptr;
  if (gl_renderer_expected()) {
    sdl_video.window = SDL_CreateWindow(title, place.x, place.y, place.w, place.h, flags | SDL_WINDOW_OPENGL);
  }
  if (sdl_video.window == nullptr) {
    sdl_video.window = SDL_CreateWindow(title, place.x, place.y, place.w, place.h, flags);
  }
  if (sdl_video.window == nullptr) {
    set_video_error("cannot create the window (%s)", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_SetWindowMinimumSize(sdl_video.window, 160, 120);
  sdl_video.covers_screen = false;
  if (fullscreen) enter_fullscreen();
  SDL_ShowWindow(sdl_video.window);
  if (!fullscreen) SDL_ShowCursor(SDL_ENABLE);
  return true;
}

static void sdl_set_fullscreen(bool fullscreen) {
  if (sdl_video.window == nullptr) return;
  bool now = sdl_video.covers_screen ||
             (SDL_GetWindowFlags(sdl_video.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
  if (now == fullscreen) return;
  if (fullscreen) {
    enter_fullscreen();
    return;
  }
  if (sdl_video.covers_screen) {
    sdl_video.covers_screen = false;
  } else {
    SDL_SetWindowFullscreen(sdl_video.window, 0);
  }
  SDL_SetWindowBordered(sdl_video.window, SDL_TRUE);
  int width = 640, height = 480;
  windowed_size(&width, &height);
  SDL_SetWindowSize(sdl_video.window, width, height);
  if (!window_manager_runs()) {
    SDL_Rect screen = screen_bounds();
    SDL_SetWindowPosition(sdl_video.window, screen.x + (screen.w - width) / 2, screen.y + (screen.h - height) / 2);
  }
  SDL_ShowCursor(SDL_ENABLE);
}

static void sdl_close_screen();

static void sdl_destroy_window() {
  if (sdl_video.window == nullptr) return;
  sdl_close_screen();
  SDL_ShowCursor(SDL_ENABLE);
  SDL_DestroyWindow(sdl_video.window);
  reset_sdl_video();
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
  if (sdl_video.window == nullptr) return event_none;
  if (hung_up.exchange(0, std::memory_order_acq_rel) != 0) return event_close;
  if (!SDL_PollEvent(&e)) return event_none;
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
      sdl_video.texture_lost = true;
      return event_other;
    default:
      return event_other;
  }
}

static bool sdl_take_quit() {
  if (sdl_video.window == nullptr) return false;
  SDL_PumpEvents();
  bool found = false;
  // SIGTERM and SIGINT reach the queue as SDL_QUIT; SIGHUP raises hung_up.
  if (SDL_HasEvent(SDL_QUIT) || hung_up.exchange(0, std::memory_order_acq_rel) != 0) found = true;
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
  sdl_video.texture = SDL_CreateTexture(sdl_video.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                        sdl_video.texture_width, sdl_video.texture_height);
  if (sdl_video.texture == nullptr) {
    set_video_error("cannot create the %dx%d back buffer (%s)", sdl_video.texture_width, sdl_video.texture_height,
                    SDL_GetError());
    return false;
  }
  return true;
}

static bool sdl_open_screen(int32_t width, int32_t height) {
  if (sdl_video.window == nullptr) {
    set_video_error("no window to show the display in");
    return false;
  }
  sdl_video.renderer = SDL_CreateRenderer(sdl_video.window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (sdl_video.renderer == nullptr) sdl_video.renderer = SDL_CreateRenderer(sdl_video.window, -1, 0);
  if (sdl_video.renderer == nullptr) {
    set_video_error("cannot create a renderer (%s)", SDL_GetError());
    return false;
  }
  if (SDL_RenderSetLogicalSize(sdl_video.renderer, width, height) != 0) {
    set_video_error("cannot scale %dx%d to the screen (%s)", width, height, SDL_GetError());
    sdl_close_screen();
    return false;
  }
  sdl_video.texture_width = width;
  sdl_video.texture_height = height;
  sdl_video.texture_lost = false;
  if (!make_texture()) {
    sdl_close_screen();
    return false;
  }
  SDL_RendererInfo info;
  sdl_video.gl_flush = nullptr;
  if (SDL_GetRendererInfo(sdl_video.renderer, &info) == 0 && SDL_strncmp(info.name, "opengl", 6) == 0) {
    sdl_video.gl_flush = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFlush"));
  }
  SDL_DisplayMode mode;
  int refresh = 60;
  if (SDL_GetDesktopDisplayMode(SDL_GetWindowDisplayIndex(sdl_video.window), &mode) == 0 && mode.refresh_rate > 0) {
    refresh = mode.refresh_rate;
  }
  sdl_video.flip_interval = SDL_GetPerformanceFrequency() / static_cast<uint64_t>(refresh);
  sdl_video.last_flip = 0;
  SDL_SetRenderDrawColor(sdl_video.renderer, 0, 0, 0, 255);
  SDL_RenderClear(sdl_video.renderer);
  SDL_RenderPresent(sdl_video.renderer);
  return true;
}

static void sdl_close_screen() {
  if (sdl_video.texture != nullptr) SDL_DestroyTexture(sdl_video.texture);
  if (sdl_video.renderer != nullptr) SDL_DestroyRenderer(sdl_video.renderer);
  sdl_video.texture = nullptr;
  sdl_video.renderer = nullptr;
  sdl_video.gl_flush = nullptr;
}

static LockResult sdl_lock_back_buffer(uint8_t** pixels, int32_t* pitch) {
  if (sdl_video.texture == nullptr || sdl_video.texture_lost) return lock_lost;
  void* p = nullptr;
  int row_bytes = 0;
  if (SDL_LockTexture(sdl_video.texture, nullptr, &p, &row_bytes) != 0 || p == nullptr) {
    set_video_error("cannot lock the back buffer (%s)", SDL_GetError());
    sdl_video.texture_lost = true;
    return lock_lost;
  }
  *pixels = static_cast<uint8_t*>(p);
  *pitch = row_bytes;
  return lock_ok;
}

static void sdl_unlock_back_buffer() {
  if (sdl_video.texture != nullptr) SDL_UnlockTexture(sdl_video.texture);
}

static void sdl_flip_screen() {
  if (sdl_video.renderer == nullptr) return;
  SDL_RenderClear(sdl_video.renderer);
  if (sdl_video.texture != nullptr && !sdl_video.texture_lost)
    SDL_RenderCopy(sdl_video.renderer, sdl_video.texture, nullptr, nullptr);
  SDL_RenderPresent(sdl_video.renderer);
  if (sdl_video.gl_flush != nullptr) sdl_video.gl_flush();
  // Drivers without vsync (dummy, offscreen, some X servers) return at once; hold
  // the flip to one desktop refresh so a flip never outruns what a screen shows.
  uint64_t now = SDL_GetPerformanceCounter();
  if (sdl_video.last_flip != 0 && now - sdl_video.last_flip < sdl_video.flip_interval) {
    uint64_t wait_ms = (sdl_video.flip_interval - (now - sdl_video.last_flip)) * 1000 / SDL_GetPerformanceFrequency();
    if (wait_ms > 0) SDL_Delay(static_cast<Uint32>(wait_ms));
    now = SDL_GetPerformanceCounter();
  }
  sdl_video.last_flip = now;
}

static bool sdl_restore_back_buffer() {
  if (sdl_video.renderer == nullptr) return false;
  if (sdl_video.texture != nullptr) SDL_DestroyTexture(sdl_video.texture);
  sdl_video.texture = nullptr;
  if (!make_texture()) return false;
  sdl_video.texture_lost = false;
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
