// The SDL2 back end of the window and the display: a borderless desktop-fullscreen
// window whose 640 x 480 picture is scaled to the screen keeping its 4:3 shape, a
// streaming 0x00RRGGBB texture as the back buffer, presented at each flip.
#include <SDL.h>

#include <cstdlib>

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

bool sdl_create_window(const char* title) {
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
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  window = SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 640, 480,
                            SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS);
  if (window == nullptr) {
    set_video_error("cannot create the window (%s)", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  SDL_ShowCursor(SDL_DISABLE);
  return true;
}

void sdl_destroy_window() {
  if (window == nullptr) return;
  sdl_close_screen();
  SDL_ShowCursor(SDL_ENABLE);
  SDL_DestroyWindow(window);
  window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  // The last subsystem out shuts SDL down whole, which also lets go of its
  // session-bus connection.
  if (SDL_WasInit(0) == 0) SDL_Quit();
}

PlatformEvent sdl_poll_event() {
  SDL_Event e;
  if (window == nullptr || !SDL_PollEvent(&e)) return event_none;
  switch (e.type) {
    case SDL_QUIT:
      return event_close;
    case SDL_WINDOWEVENT:
      return e.window.event == SDL_WINDOWEVENT_CLOSE ? event_close : event_other;
    case SDL_KEYDOWN:
      return e.key.keysym.sym == SDLK_ESCAPE ? event_escape : event_other;
    case SDL_RENDER_DEVICE_RESET:
      texture_lost = true;
      return event_other;
    default:
      return event_other;
  }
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

bool sdl_open_screen(int32_t width, int32_t height) {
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

void sdl_close_screen() {
  if (texture != nullptr) SDL_DestroyTexture(texture);
  if (renderer != nullptr) SDL_DestroyRenderer(renderer);
  texture = nullptr;
  renderer = nullptr;
  gl_flush = nullptr;
}

LockResult sdl_lock_back_buffer(uint8_t** pixels, int32_t* pitch) {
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

void sdl_unlock_back_buffer() {
  if (texture != nullptr) SDL_UnlockTexture(texture);
}

void sdl_flip_screen() {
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

bool sdl_restore_back_buffer() {
  if (renderer == nullptr) return false;
  if (texture != nullptr) SDL_DestroyTexture(texture);
  texture = nullptr;
  if (!make_texture()) return false;
  texture_lost = false;
  return true;
}
