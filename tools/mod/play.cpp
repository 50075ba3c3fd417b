// quorvalen-mod play: plays a module through the show's own audio path (sound
// device, SoundStream, streamer and mixer threads) until Ctrl-C (SIGTERM, SIGHUP),
// a time limit or the end of one pass.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/sound.h"
#include "shell/messages.h"
#include "tools/mod/mod_tool.h"

namespace {

// The first block is heard this long after the music starts: half the ring of
// pre-roll, then the rest of the ring before the play cursor comes back to 0.
const double stream_delay_seconds = 0.64;

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

// CPU shares are of the whole run, from start_music to stop_music.
void print_stats(double seconds) {
  int32_t blocks = music_threads.blocks_rendered.load();
  int32_t streamer = music_threads.streamer_cpu_us.load();
  int32_t mixer = music_threads.mixer_cpu_us.load();
  std::printf("ran: %.2f s, %d blocks rendered\n", seconds, blocks);
  std::printf("streamer cpu: %.1f ms (%.2f %% of one core)\n", streamer / 1000.0,
              streamer / 1e4 / seconds);
  std::printf("mixer cpu: %.1f ms (%.2f %% of one core, %.3f ms a block)\n", mixer / 1000.0,
              mixer / 1e4 / seconds, blocks > 1 ? mixer / 1000.0 / (blocks - 1) : 0.0);
  std::printf("worst wait from request to block ready: %.3f ms\n", music_threads.worst_block_wait_us.load() / 1000.0);
}

}  // namespace

int mod_play(const ModRequest& request) {
  const char* path = request.file.c_str();
  double limit = request.seconds;
  bool stats = request.stats;
  if (!load_only(path)) return 1;
  double pass_seconds = measure_song_pass() / double(output_rate);
  double seconds = limit > 0.0 && limit < pass_seconds ? limit : pass_seconds;
  int32_t orders = song_list.current->song_length;

  if (!open_sound()) {
    print_failure(std::string("no sound device could be opened: ") + sound_error());
    close_sound();
    free_song_list();
    return 1;
  }
  // Ctrl-C, a kill or the terminal's hang-up ends the playing as asked (0);
  // a signal ignored from the start (nohup) stays ignored.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (std::signal(sig, on_interrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
  bool show_status = isatty(STDERR_FILENO) == 1;

  reset_player();
  set_fade_mode(4);
  auto start = std::chrono::steady_clock::now();
  start_music();
  double elapsed = 0.0;
  double heard = 0.0;
  while (interrupted == 0 && heard < seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    heard = elapsed > stream_delay_seconds ? elapsed - stream_delay_seconds : 0.0;
    if (show_status) {
      int32_t at = music_threads.song_position.load();
      std::fprintf(stderr, "\r%6.1f s / %.1f s   order %3d / %d   row %3d ", heard, seconds, at / 65536,
                   orders, at % 65536);
    }
  }
  if (show_status) std::fprintf(stderr, "\n");
  auto stop_start = std::chrono::steady_clock::now();
  stop_music();
  double stop_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop_start).count();
  close_sound();
  free_song_list();
  if (stats) {
    print_stats(elapsed);
    std::printf("stop_music took: %.1f ms\n", stop_ms);
  }
  return 0;
}
