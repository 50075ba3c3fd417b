// The SDL2 sound back end: an SDL audio device at output_rate S16 stereo whose
// callback plays the ring's playable bytes, 1024 frames at a time, and a device
// that went away reopened on request. The calls that wait on the sound server
// (starting the driver, opening, closing) are bounded by sound_answer_limit_ms.
// Its state is the SdlSound record `sdl_sound`.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bounded_call.h"
#include "platform/play_ring.h"
#include "platform/sound.h"
#include "platform/sound_backends.h"

static const int32_t callback_frames = 1024;

// Deviation: starting the audio driver, opening, reopening and closing the device
// each run on a thread of their own and are waited for at most
// sound_answer_limit_ms. A sound server that stopped answering (stopped with
// SIGSTOP, hung) held the show there without end: at its start, and at its end,
// where closing the device joins SDL's audio thread, which waits on the server.
// While a call left behind is under way nothing else of SDL's audio is touched:
// the device reads as lost and every opening fails at once, saying the device did
// not answer; once it has returned (a server that was only slow) the device is
// tried again as after any loss. (tests/audio/tests.cmake: audio_e2e_frozen_server;
// tests/audio/bounded_call_test.cpp: BoundedCall)

// What one bounded call did, kept by the worker and read by the caller only after
// an answer in time. Each kind of call has its own, which a call left behind keeps.
struct ServerJob {
  bool ok = false;
  char error[256] = "";
  int32_t count = 0;               // enumerate: real output devices
  std::vector<std::string> names;  // enumerate: their names
};

// Everything the SDL sound back end holds. reset_sdl_sound gives every field
// its start value at the end of the device's release; a call left behind
// keeps all of it (its worker may still be inside SDL with it).
struct SdlSound {
  bool audio_up = false;
  SDL_AudioDeviceID device = 0;
  char error_text[256] = "";
  // The ring's memory: made and freed on the main thread while the device is paused.
  uint8_t* ring = nullptr;
  // The ring's positions: the streamer thread makes bytes playable, the callback plays them.
  PlayRing play_ring;
  // 1 once Play was called; the callback plays silence before that.
  std::atomic<int32_t> playing{0};
  // The calls that wait on the sound server (see the Deviation above).
  BoundedCall server_calls;
  ServerJob enumerate_job, open_job, close_job, restore_job;
};
static SdlSound sdl_sound;

// Only with no call left behind, the device closed and the ring freed.
static void reset_sdl_sound() {
  sdl_sound.audio_up = false;
  sdl_sound.device = 0;
  sdl_sound.error_text[0] = 0;
  sdl_sound.ring = nullptr;
  ring_reset(&sdl_sound.play_ring, nullptr, 0);
  sdl_sound.playing.store(0, std::memory_order_release);
  reset_bounded_call(&sdl_sound.server_calls);
  for (ServerJob* job : {&sdl_sound.enumerate_job, &sdl_sound.open_job, &sdl_sound.close_job, &sdl_sound.restore_job}) {
    *job = ServerJob{};
  }
}

static bool left_behind() { return call_left_behind(&sdl_sound.server_calls); }

static void keep_error(ServerJob* job, const char* what) {
  std::snprintf(job->error, sizeof job->error, "%s: %s", what, SDL_GetError());
}

// Runs work on the job within the bound; the job's error becomes the back end's
// when the call answered and failed, the bound's when it did not answer.
static bool answered(void (*work)(void*), ServerJob* job) {
  job->ok = false;
  job->error[0] = 0;
  if (!call_within(&sdl_sound.server_calls, work, job, sound_answer_limit_ms)) {
    std::snprintf(sdl_sound.error_text, sizeof sdl_sound.error_text, "the sound device did not answer within %d s",
                  static_cast<int>(sound_answer_limit_ms / 1000));
    return false;
  }
  if (!job->ok && job->error[0] != 0)
    std::snprintf(sdl_sound.error_text, sizeof sdl_sound.error_text, "%s", job->error);
  return true;
}

static bool bring_up_audio(ServerJob* job) {
  if (sdl_sound.audio_up) return true;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    keep_error(job, "no audio driver could be started");
    return false;
  }
  sdl_sound.audio_up = true;
  return true;
}

// Runs on SDL's audio thread: plays len bytes of the ring from the play position.
// Deviation: where the play position would overtake the writer it plays silence
// for that span and waits there, instead of playing a block while it is being
// written or the ring's stale bytes. (tests/audio/sound_device_test.cpp:
// ReaderPlaysSilenceWhereTheWriterHasNotUnlocked; tests/audio/music_threads_test.cpp:
// CursorOvertakingTheWriterPlaysSilenceNeverATornBlock)
static void play_callback(void*, Uint8* out, int len) {
  if (sdl_sound.playing.load(std::memory_order_acquire) == 0) {
    std::memset(out, 0, len);
    return;
  }
  ring_play(&sdl_sound.play_ring, out, len);
}

static bool open_device(ServerJob* job) {
  SDL_AudioSpec want{};
  want.freq = output_rate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = callback_frames;
  want.callback = play_callback;
  SDL_AudioSpec have{};
  sdl_sound.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (sdl_sound.device == 0) {
    keep_error(job, "the sound device could not be opened");
    return false;
  }
  return true;
}

static void enumerate_work(void* argument) {
  ServerJob* job = static_cast<ServerJob*>(argument);
  job->names.clear();
  job->count = 0;
  if (!bring_up_audio(job)) return;
  job->count = SDL_GetNumAudioDevices(0);
  if (job->count <= 0) {
    std::snprintf(job->error, sizeof job->error, "no sound output device (SDL driver %s)",
                  SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "none");
  }
  for (int i = 0; i < job->count; i++) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    job->names.push_back(name ? name : "");
  }
  job->ok = true;
}

static void sdl_sound_enumerate(bool (*visit)(const char* name)) {
  if (!visit(nullptr)) return;
  // The names are visited here, on the caller's thread, once the call has answered.
  if (!answered(enumerate_work, &sdl_sound.enumerate_job) || !sdl_sound.enumerate_job.ok) return;
  if (sdl_sound.enumerate_job.count <= 0)
    std::snprintf(sdl_sound.error_text, sizeof sdl_sound.error_text, "%s", sdl_sound.enumerate_job.error);
  for (const std::string& name : sdl_sound.enumerate_job.names)
    if (!visit(name.c_str())) return;
}

static void open_work(void* argument) {
  ServerJob* job = static_cast<ServerJob*>(argument);
  job->ok = bring_up_audio(job) && (sdl_sound.device != 0 || open_device(job));
}

static bool sdl_sound_create_device() { return answered(open_work, &sdl_sound.open_job) && sdl_sound.open_job.ok; }

static void close_work(void* argument) {
  ServerJob* job = static_cast<ServerJob*>(argument);
  if (sdl_sound.device != 0) SDL_CloseAudioDevice(sdl_sound.device);
  sdl_sound.device = 0;
  if (sdl_sound.audio_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  sdl_sound.audio_up = false;
  job->ok = true;
}

static void sdl_sound_release_device() {
  // Left behind, a call may still be inside SDL with the device: it keeps the ring.
  if (left_behind()) return;
  sdl_sound.playing.store(0, std::memory_order_release);
  if ((sdl_sound.audio_up || sdl_sound.device != 0) && !answered(close_work, &sdl_sound.close_job)) return;
  std::free(sdl_sound.ring);
  reset_sdl_sound();
}

static const char* sdl_sound_error() { return sdl_sound.error_text; }

static bool sdl_sound_create_buffer(int32_t bytes) {
  if (left_behind() || sdl_sound.device == 0 || bytes <= 0) return false;
  SDL_PauseAudioDevice(sdl_sound.device, 1);
  sdl_sound.playing.store(0, std::memory_order_release);
  std::free(sdl_sound.ring);
  sdl_sound.ring = (uint8_t*)std::malloc(bytes);
  ring_reset(&sdl_sound.play_ring, sdl_sound.ring, sdl_sound.ring ? bytes : 0);
  return sdl_sound.ring != nullptr;
}

static bool sdl_sound_buffer_exists() { return sdl_sound.ring != nullptr; }

static int32_t sdl_sound_status() {
  if (left_behind()) return sound_lost;
  return sdl_sound.device == 0 || SDL_GetAudioDeviceStatus(sdl_sound.device) == SDL_AUDIO_STOPPED ? sound_lost
                                                                                                  : sound_ok;
}

static int32_t sdl_sound_lock(int32_t offset, int32_t bytes, bool entire, SoundRegions* regions) {
  *regions = SoundRegions{nullptr, 0, nullptr, 0};
  if (sdl_sound.ring == nullptr) return sound_failed;
  // A device that went away (unplugged, server gone) reads as a lost buffer.
  if (sdl_sound_status() == sound_lost) return sound_lost;
  return split_ring_span(sdl_sound.ring, sdl_sound.play_ring.size, offset, bytes, entire, regions) ? sound_ok
                                                                                                   : sound_failed;
}

static void sdl_sound_unlock(const SoundRegions* regions) { ring_unlocked(&sdl_sound.play_ring, regions); }

static void restore_work(void* argument) {
  ServerJob* job = static_cast<ServerJob*>(argument);
  if (sdl_sound.device != 0) SDL_CloseAudioDevice(sdl_sound.device);
  sdl_sound.device = 0;
  job->ok = open_device(job);
  if (job->ok && sdl_sound.playing.load(std::memory_order_acquire) != 0) SDL_PauseAudioDevice(sdl_sound.device, 0);
}

static int32_t sdl_sound_restore() {
  if (sdl_sound.ring == nullptr || left_behind()) return sound_failed;
  if (sdl_sound.device != 0 && SDL_GetAudioDeviceStatus(sdl_sound.device) != SDL_AUDIO_STOPPED) return sound_ok;
  return answered(restore_work, &sdl_sound.restore_job) && sdl_sound.restore_job.ok ? sound_ok : sound_failed;
}

static void sdl_sound_play_looping() {
  if (left_behind() || sdl_sound.device == 0 || sdl_sound.ring == nullptr) return;
  sdl_sound.playing.store(1, std::memory_order_release);
  SDL_PauseAudioDevice(sdl_sound.device, 0);
}

static int32_t sdl_sound_play_cursor() { return ring_cursor(&sdl_sound.play_ring); }

// Pausing waits for a running callback, so the cursor stands still from the return on.
static void sdl_sound_pause(bool paused) {
  if (!left_behind() && sdl_sound.device != 0 && sdl_sound.ring != nullptr && sdl_sound.playing.load(std::memory_order_acquire) != 0) {
    SDL_PauseAudioDevice(sdl_sound.device, paused ? 1 : 0);
  }
}

static void sdl_sound_release_buffer() {
  // Left behind, a call may still be inside SDL with the device, and the device's
  // thread may come back to the callback: the ring stays for it.
  sdl_sound.playing.store(0, std::memory_order_release);
  if (left_behind()) return;
  // Pausing waits for a running callback to finish, so the ring is no longer read.
  if (sdl_sound.device != 0) SDL_PauseAudioDevice(sdl_sound.device, 1);
  std::free(sdl_sound.ring);
  sdl_sound.ring = nullptr;
  ring_reset(&sdl_sound.play_ring, nullptr, 0);
}

static bool sdl_sound_stuck() { return left_behind(); }

const SoundBackend sdl_sound_backend = {
    .sound_enumerate = sdl_sound_enumerate,
    .sound_create_device = sdl_sound_create_device,
    .sound_release_device = sdl_sound_release_device,
    .sound_error = sdl_sound_error,
    .sound_create_buffer = sdl_sound_create_buffer,
    .sound_buffer_exists = sdl_sound_buffer_exists,
    .sound_lock = sdl_sound_lock,
    .sound_unlock = sdl_sound_unlock,
    .sound_restore = sdl_sound_restore,
    .sound_status = sdl_sound_status,
    .sound_play_looping = sdl_sound_play_looping,
    .sound_play_cursor = sdl_sound_play_cursor,
    .sound_pause = sdl_sound_pause,
    .sound_release_buffer = sdl_sound_release_buffer,
    .sound_stuck = sdl_sound_stuck,
};
