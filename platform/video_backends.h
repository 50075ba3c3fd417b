// Inside the platform layer only: the two back ends behind video.h, and the
// shared last-error text they report through.
#pragma once
#include <cstdint>

#include "platform/video.h"

// Sets the text video_error returns (printf format, cut to one line).
void set_video_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool sdl_create_window(const char* title, bool fullscreen);
void sdl_set_fullscreen(bool fullscreen);
bool sdl_take_quit();
bool sdl_show_error_box(const char* title, const char* text);
void sdl_destroy_window();
PlatformEvent sdl_poll_event();
bool sdl_open_screen(int32_t width, int32_t height);
void sdl_close_screen();
LockResult sdl_lock_back_buffer(uint8_t** pixels, int32_t* pitch);
void sdl_unlock_back_buffer();
void sdl_flip_screen();
bool sdl_restore_back_buffer();

bool memory_create_window(const char* title, bool fullscreen);
void memory_set_fullscreen(bool fullscreen);
bool memory_take_quit();
bool memory_show_error_box(const char* title, const char* text);
void memory_destroy_window();
PlatformEvent memory_poll_event();
bool memory_open_screen(int32_t width, int32_t height);
void memory_close_screen();
LockResult memory_lock_back_buffer(uint8_t** pixels, int32_t* pitch);
void memory_unlock_back_buffer();
void memory_flip_screen();
bool memory_restore_back_buffer();
