// The platform layer's back-end choice: SDL2 for the real show, or an in-memory
// stand-in (virtual clock, scripted display and events) for tests and capture.
#pragma once
#include <cstdint>

enum PlatformBackend : int32_t { backend_sdl, backend_memory };

// Chooses the back end for every later platform call; made once at start-up,
// before any other thread runs. Choosing backend_memory makes the calling thread
// the owner of the virtual clock (see clock.h).
void select_backend(PlatformBackend b);
// The back end chosen last; backend_sdl until select_backend is called.
PlatformBackend current_backend();
// True on the thread that last called select_backend(backend_memory).
bool on_virtual_clock_thread();
