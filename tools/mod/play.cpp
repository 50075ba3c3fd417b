// quorvalen-mod play: plays a list of modules through the show's own audio path
// (sound device, SoundStream, streamer and mixer threads), one pass or S seconds
// each. Its block source renders tick by tick and notes what each tick sounded
// like; the main thread shows the tick the device is playing (the position as
// heard, not as mixed) and takes the keys. Ctrl-C, SIGTERM and SIGHUP end it as
// asked (status 0).
#include "tools/mod/play.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "audio/music_threads.h"
#include "audio/sound_device.h"
#include "music/player.h"
#include "music/position.h"
#include "music/song.h"
#include "platform/sound.h"
#include "shell/messages.h"
#include "tools/mod/mod_tool.h"

PlaySession play_session;

namespace {

volatile std::sig_atomic_t interrupted = 0;

void on_interrupt(int) { interrupted = 1; }

uint64_t row_key(const RowKey& row) {
  return (static_cast<uint64_t>(row.order_pos & 0xFFFF) << 48) | (static_cast<uint64_t>(row.row & 0xFFFF) << 32) |
         (static_cast<uint64_t>(row.loop_row & 0xFFFF) << 16) | static_cast<uint64_t>(row.loop_count & 0xFFFF);
}

// Renders `frames` frames of the current Song into out one tick at a time:
// render_block of 1 frame runs exactly the next tick, then the rest of that
// tick's frames are mixed without running another. The frames are those one
// render_block call makes: ticks, mix-down and carry-over do not depend on
// where a block ends. on_tick is called after each tick has run, with the
// offset in out where it starts.
template <typename OnTick>
void render_by_ticks(int16_t* out, int32_t frames, OnTick on_tick) {
  int32_t done = 0;
  while (done < frames) {
    if (player.write_pos == 0) {
      player.row_started = 0;
      const int16_t* first = render_block(1);
      on_tick(done);
      out[2 * done] = first[0];
      out[2 * done + 1] = first[1];
      done += 1;
    } else {
      int32_t count = std::min(player.write_pos, frames - done);
      const int16_t* piece = render_block(count);
      std::memcpy(out + 2 * done, piece, sizeof(int16_t) * 2 * count);
      done += count;
    }
  }
}

// The tick that has just run, published for the main thread: where it starts,
// the song time and row, each channel's peak (over the tick's frames still in
// its ChannelBuffer) and what it plays.
void publish_tick(int32_t offset) {
  PlaySession& s = play_session;
  int32_t n = s.events_written.load(std::memory_order_relaxed);
  TickEvent& e = s.events[n % tick_event_count];
  e.frame.store(s.stream_frame + offset, std::memory_order_relaxed);
  e.song_frame.store(s.song_frame + offset, std::memory_order_relaxed);
  int32_t levels[4] = {}, instruments[8] = {};
  for (int32_t k = 0; k < player.active_channel_count && k < max_channels; k++) {
    int32_t peak = 0;
    const int16_t* values = player.channel_buffers[k];
    for (int32_t i = 0; i < 2 * player.write_pos; i++) peak = std::max(peak, std::abs(static_cast<int32_t>(values[i])));
    int32_t level = peak == 0 ? 0 : 1 + peak * 14 / 32767;
    levels[k / 8] |= level << (4 * (k % 8));
    if (level > 0) instruments[k / 4] |= (player.channels[k].instrument & 0xFF) << (8 * (k % 4));
  }
  for (int32_t i = 0; i < 4; i++) e.levels[i].store(levels[i], std::memory_order_relaxed);
  for (int32_t i = 0; i < 8; i++) e.instruments[i].store(instruments[i], std::memory_order_relaxed);
  // The row sounding: the one this tick set up, or the one before it.
  int32_t position = n > 0 ? s.events[(n - 1) % tick_event_count].position.load(std::memory_order_relaxed) : 0;
  if (player.row_started) {
    position = player.started_row.order_pos * 65536 + player.started_row.row;
    // One pass: up to the first row that would sound a second time (a song's
    // end starts it again at its first row).
    if (!s.sounded.insert(row_key(player.started_row)).second && s.end_frame.load(std::memory_order_relaxed) < 0) {
      s.end_frame.store(s.stream_frame + offset, std::memory_order_release);
    }
  }
  e.position.store(position, std::memory_order_relaxed);
  s.events_written.store(n + 1, std::memory_order_release);
}

// Puts the replay at the first row of an order position, as a position jump
// does: channels play on, the song time is that order's.
void jump_to_order(int32_t order) {
  PlaySession& s = play_session;
  player.order_pos = order;
  player.row = 0;
  player.tick = 0;
  player.pattern_delay = 0;
  player.loop_row = 0;
  player.loop_count = 0;
  player.song_ended = 0;
  s.sounded.clear();
  s.sounded.insert(row_key(RowKey{0, 0, 0, 0}));
  int32_t at = s.order_frames[order];
  if (at >= 0) s.song_frame = at;
}

// The block source on the music threads: a jump asked for, then one block tick
// by tick; silence once the pass has ended.
int16_t* play_block(int32_t frame_count) {
  PlaySession& s = play_session;
  if (s.end_frame.load(std::memory_order_relaxed) >= 0) {
    std::memset(s.block, 0, sizeof(int16_t) * 2 * frame_count);
  } else {
    int32_t seek = s.seek_request.exchange(-1, std::memory_order_acq_rel);
    if (seek >= 0 && seek < song_list.current->song_length) jump_to_order(seek);
    render_by_ticks(s.block, frame_count, publish_tick);
    s.song_frame += frame_count;
  }
  s.stream_frame += frame_count;
  s.frames_mixed.store(s.stream_frame, std::memory_order_release);
  return s.block;
}

// Each order position's song time over one pass from the start, by the same
// tick-by-tick rendering (pass_frames of it).
void measure_order_frames(int64_t pass_frames) {
  PlaySession& s = play_session;
  s.order_frames.assign(256, -1);
  start_render(1.0f);
  int64_t at = 0;
  while (at < pass_frames) {
    int32_t count = static_cast<int32_t>(std::min<int64_t>(mix_block_frames, pass_frames - at));
    render_by_ticks(s.block, count, [&](int32_t offset) {
      int32_t order = player.started_row.order_pos & 255;
      if (player.row_started && s.order_frames[order] < 0) s.order_frames[order] = static_cast<int32_t>(at + offset);
    });
    at += count;
  }
  release_music_buffers();
}

void reset_play_session() {
  PlaySession& s = play_session;
  s.seek_request.store(-1, std::memory_order_release);
  s.events_written.store(0, std::memory_order_release);
  s.end_frame.store(-1, std::memory_order_release);
  s.frames_mixed.store(0, std::memory_order_release);
  s.stream_frame = 0;
  s.song_frame = 0;
  s.sounded.clear();
}

// The latest published tick at or before the frame heard: the main thread reads
// forward from the last one it showed.
int32_t heard_event(int64_t heard, int32_t last) {
  int32_t written = play_session.events_written.load(std::memory_order_acquire);
  if (last < written - tick_event_count + 1) last = written - tick_event_count + 1;
  while (last + 1 < written &&
         play_session.events[(last + 1) % tick_event_count].frame.load(std::memory_order_relaxed) <= heard) {
    last++;
  }
  return last;
}

// How far behind the mixing the position shown ran, over the whole run.
struct LatencyFigures {
  int64_t count = 0, total = 0, least = INT64_MAX, most = 0;
};

// The music threads' figures of the run that just ended, as lines of text.
std::string stats_text(double seconds, const LatencyFigures& latency) {
  int32_t blocks = music_threads.blocks_rendered.load();
  int32_t streamer = music_threads.streamer_cpu_us.load();
  int32_t mixer = music_threads.mixer_cpu_us.load();
  char text[1024];
  int used = std::snprintf(text, sizeof text,
                           "ran: %.2f s, %d blocks rendered\n"
                           "streamer cpu: %.1f ms (%.2f %% of one core)\n"
                           "mixer cpu: %.1f ms (%.2f %% of one core, %.3f ms a block)\n"
                           "worst wait from request to block ready: %.3f ms\n",
                           seconds, blocks, streamer / 1000.0, streamer / 1e4 / seconds, mixer / 1000.0,
                           mixer / 1e4 / seconds, blocks > 1 ? mixer / 1000.0 / (blocks - 1) : 0.0,
                           music_threads.worst_block_wait_us.load() / 1000.0);
  if (latency.count > 0 && used > 0 && used < static_cast<int>(sizeof text)) {
    std::snprintf(text + used, sizeof text - used,
                  "position shown behind the mixing: %.1f ms on average, %.1f to %.1f ms\n",
                  1000.0 * latency.total / latency.count / output_rate, 1000.0 * latency.least / output_rate,
                  1000.0 * latency.most / output_rate);
  }
  return text;
}

// What the person asked for after a file: go on to the next, back to the
// previous, or stop.
enum FileEnd : int32_t { end_next, end_previous, end_quit };

struct PlayOptions {
  const ModRequest* request;
  bool screen;
  float volume;                       // kept from one file to the next
  std::vector<std::string> warnings;  // shown on the screen, printed on stderr at the end
  std::string stats;                  // --stats on a screen: printed at the end
};

FileEnd play_file(const std::string& file, int32_t number, int32_t count, PlayOptions* options) {
  const ModRequest& request = *options->request;
  int64_t pass_frames = measure_song_pass();
  const Song* song = song_list.current;
  Levels levels = measure_levels(pass_frames, options->volume);
  std::string warning;
  if (clipped_percent(levels) > warn_clipped_percent) {
    float safe = safe_volume(pass_frames, measure_levels(pass_frames, 1.0f));
    char text[256];
    std::snprintf(text, sizeof text, "%.2f %% of the samples clip at volume %.3g; --volume %.2f keeps it under %g %%",
                  clipped_percent(levels), options->volume, safe, safe_clipped_percent);
    warning = text;
    if (options->screen) {
      options->warnings.push_back(file + ": " + warning);
    } else {
      print_failure(file + ": " + warning);
    }
  }
  measure_order_frames(pass_frames);
  double total = pass_frames / double(output_rate);
  // One pass ends where the block source finds its end; a limit only for --seconds
  // (and the longest pass the tools measure).
  double limit = request.seconds > 0.0 ? request.seconds : max_pass_frames / double(output_rate);
  if (!options->screen) {
    std::printf("%s: %s, %d channels, %d orders, %.1f s\n", escape_controls(file).c_str(), song->is_xm ? "XM" : "MOD",
                song->channel_count, song->song_length, std::min(limit, total));
    std::fflush(stdout);
  }

  reset_play_session();
  reset_player();
  set_master_volume(options->volume);
  prepare_music();
  if (!start_playback(play_block)) {
    print_failure(file + ": the sound stream could not be created: " + sound_error());
    release_music_buffers();
    return end_quit;
  }
  PlayView view{};
  view.file = escape_controls(file);
  view.file_number = number;
  view.file_count = count;
  view.song = song;
  view.total = total;
  view.looping = request.loop;
  view.message = warning;
  FileEnd end = end_next;
  bool paused = false;
  int32_t shown = -1;
  LatencyFigures latency;
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    int64_t heard = frames_heard();
    int64_t mixed = play_session.frames_mixed.load(std::memory_order_acquire);
    if (!paused && heard > 0) {
      latency.count++;
      latency.total += mixed - heard;
      latency.least = std::min(latency.least, mixed - heard);
      latency.most = std::max(latency.most, mixed - heard);
    }
    shown = heard_event(heard, shown);
    if (shown >= 0) {
      const TickEvent& e = play_session.events[shown % tick_event_count];
      int32_t position = e.position.load(std::memory_order_relaxed);
      view.order = position / 65536;
      view.row = position % 65536;
      view.rows = pattern_rows(song, view.order & 255);
      view.seconds =
          (e.song_frame.load(std::memory_order_relaxed) + (heard - e.frame.load(std::memory_order_relaxed))) /
          double(output_rate);
      for (int32_t k = 0; k < max_channels; k++) {
        view.levels[k] = (e.levels[k / 8].load(std::memory_order_relaxed) >> (4 * (k % 8))) & 15;
        view.instruments[k] = (e.instruments[k / 4].load(std::memory_order_relaxed) >> (8 * (k % 4))) & 255;
      }
    }
    view.volume = options->volume;
    view.paused = paused;
    int32_t end_frame = play_session.end_frame.load(std::memory_order_acquire);
    if (interrupted != 0) {
      end = end_quit;
      break;
    }
    if ((end_frame >= 0 && heard >= end_frame) || heard >= static_cast<int64_t>(limit * output_rate)) break;
    if (!options->screen) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    screen_draw(view);
    int32_t key = screen_key(50);
    if (key == key_quit) {
      end = end_quit;
      break;
    }
    if (key == key_next_file) break;
    if (key == key_previous_file) {
      end = end_previous;
      break;
    }
    if (key == key_pause) {
      paused = !paused;
      sound_pause(paused);
      view.message = paused ? "paused" : "";
    } else if (key == key_next_order || key == key_previous_order) {
      int32_t target = view.order + (key == key_next_order ? 1 : -1);
      if (target >= song->song_length) break;
      play_session.seek_request.store(std::max(target, 0), std::memory_order_release);
      view.message = "to order " + std::to_string(std::max(target, 0));
    } else if (key == key_volume_up || key == key_volume_down) {
      // Steps of 1 dB from 0 dB down to -40 dB, then silence.
      float v = options->volume;
      double db = v > 0.0f ? std::round(20.0 * std::log10(v)) : -41.0;
      db += key == key_volume_up ? 1.0 : -1.0;
      if (db > 0.0) db = 0.0;
      options->volume = db < -40.0 ? 0.0f : static_cast<float>(std::pow(10.0, db / 20.0));
      set_master_volume(options->volume);
      view.message = "";
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop_playback();
  release_music_buffers();
  if (request.stats) {
    if (options->screen) {
      options->stats += file + ":\n" + stats_text(seconds, latency);
    } else {
      std::fputs(stats_text(seconds, latency).c_str(), stdout);
    }
  }
  return end;
}

}  // namespace

int mod_play(const ModRequest& request) {
  PlayOptions options{&request, false, static_cast<float>(request.volume), {}, {}};
  if (!open_sound()) {
    print_failure(std::string("no sound device could be opened: ") + sound_error());
    close_sound();
    return 1;
  }
  // Ctrl-C, a kill or the terminal's hang-up ends the playing as asked (0);
  // a signal ignored from the start (nohup) stays ignored.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (std::signal(sig, on_interrupt) == SIG_IGN) std::signal(sig, SIG_IGN);
  }
  options.screen = screen_open();

  std::vector<std::string> order = request.files;
  std::mt19937 shuffler(std::random_device{}());
  if (request.shuffle) std::shuffle(order.begin(), order.end(), shuffler);
  int status = 0;
  int32_t count = static_cast<int32_t>(order.size());
  // A file refused once is reported once and passed over from then on, in
  // every round of --loop and on the way back with p.
  std::vector<std::string> refused;
  auto is_refused = [&refused](const std::string& file) {
    return std::find(refused.begin(), refused.end(), file) != refused.end();
  };
  FileEnd way = end_next;  // the way the list was last moved along
  for (int32_t at = 0; at < count && interrupted == 0;) {
    // A refused file is passed over the way the list is moving; at the front,
    // going back turns forward.
    FileEnd end = way == end_previous && at > 0 ? end_previous : end_next;
    if (!is_refused(order[at])) {
      free_song_list();
      if (load_song(order[at].c_str()) >= 0) {
        end = play_file(order[at], at + 1, count, &options);
        free_song_list();
      } else {
        status = 1;
        refused.push_back(order[at]);
        if (options.screen) {
          options.warnings.push_back(song_error());
        } else {
          print_failure(song_error());
        }
      }
    }
    if (end == end_quit) break;
    way = end;
    at += end == end_previous ? (at > 0 ? -1 : 0) : 1;
    if (at == count && request.loop && static_cast<int32_t>(refused.size()) < count) {
      at = 0;
      if (request.shuffle) std::shuffle(order.begin(), order.end(), shuffler);
    }
  }
  screen_close();
  close_sound();
  std::fputs(options.stats.c_str(), stdout);
  for (const std::string& warning : options.warnings) print_failure(warning);
  return status;
}
