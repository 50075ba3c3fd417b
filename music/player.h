// The player: the Player record (position, tick timing, channels, buffers,
// controls and CPU level of the one `player`) and the operations that start,
// steer and run it (music/player.cpp) and mix its ChannelBuffers down into
// blocks of output_rate 16-bit stereo sound (music/block_mixer.cpp).
// The replays' ticks are in music/replay.h, the position in music/position.h,
// the channel effects in music/effects.h, the voices in music/voice.h.
#pragma once
#include <atomic>
#include <cstdint>

#include "music/song.h"
#include "platform/sound_format.h"

constexpr int32_t max_channels = 32;
constexpr int32_t channel_buffer_frames = 15947;
constexpr int32_t mix_block_frames = 3528;
// The smallest song-start tempo whose tick fits the ChannelBuffers after a
// block's leftover (9 BPM gives 12249 frames; the room is 12420).
constexpr int32_t min_safe_bpm = 9;

// The replay record of one channel. XM units: periods are 8 x Amiga period,
// `instrument` an Instrument number. MOD units: periods are 2 x Amiga period,
// `instrument` a Sample number, `finetune` a PeriodTable row. The values
// written here are a channel's start state, which reset_channels gives every
// field at each Song start: 0, and -1 for "no tick" in cut_tick and delay_tick.
struct ChannelState {
  int32_t period = 0;
  int32_t tremolo_depth = 0;
  int32_t tremolo_speed = 0;
  int32_t instrument = 0;
  float position = 0.0f;
  int32_t volume = 0;
  int32_t volume_slide = 0;
  int32_t cut_tick = -1;
  int32_t note = 0;
  int32_t finetune = 0;
  int32_t fine_volume_slide = 0;
  int32_t vibrato_depth = 0;
  int32_t vibrato_speed = 0;
  int32_t delay_tick = -1;
  int32_t arpeggio_step = 0;
  int32_t arpeggio_x = 0;
  int32_t arpeggio_y = 0;
  int32_t porta_up_speed = 0;
  int32_t porta_down_speed = 0;
  int32_t vibrato_pos = 0;
  int32_t tremolo_pos = 0;
  int32_t delayed_volume = 0;
  float delayed_position = 0.0f;
  int32_t delayed_period = 0;
  int32_t porta_speed = 0;
  int32_t porta_target = 0;
  int32_t fade_volume = 0;
  int32_t fadeout = 0;
  int32_t sample = 0;
  int32_t volume_envelope_tick = 0;
  int32_t panning_envelope_tick = 0;
};

// One channel's entry of the current row, as the replays read it.
struct RowCell {
  int32_t note;  // XM: -1 or 0 none, 1..96, 97 key-off; MOD: PeriodTable index or -1
  int32_t instrument;
  int32_t volume_column;
  int32_t effect;
  int32_t effect_param;
};

// What each channel's voice was given on its last tick, for traces: the tick's
// period, step, gain and share and the position it started from; all 0 after a
// tick the channel was silent.
struct VoiceTrace {
  int32_t period;
  float step, gain, share, position;
};

// A row a replay tick has just set up: the row that sounds from that tick on.
struct RowKey {
  int32_t order_pos, row, loop_row, loop_count;
};

// The tick timing every Song starts from, and a MOD Song keeps until its Fxx:
// 6 ticks a row, 50 ticks a second of 882 frames.
constexpr int32_t start_speed = 6;
constexpr float start_ticks_per_second = 50.0f;
constexpr int32_t start_frames_per_tick = 882;
// A channel's pan after a Song start, centred.
constexpr float start_pan = 0.5f;

// Everything the player holds while it plays `song_list.current`. One record,
// `player`, owned by music/player.cpp: the values written here are its start
// values, which reset_player gives every field (the pans and the CPU level
// apart), prepare_music sets up a Song's start, render_block
// (music/block_mixer.cpp) runs the ticks and mixes; the replays
// (music/xm_replay.cpp, music/mod_replay.cpp), the position commands
// (music/position.cpp) and the effects (music/effects.cpp) advance position,
// timing and channels, the voice renderer (music/voice.cpp) writes the
// ChannelBuffers. Only the thread that renders touches it, except the
// control values, which the main thread stores.
struct Player {
  // Position in the playing Song, shared by both replays.
  int32_t order_pos = 0;                 // index into the Song's order table
  int32_t row = 0;                       // row of the pattern that order_pos names
  int32_t tick = 0;                      // tick within the row, 0 on its first (past speed while a pattern delay runs)
  int32_t loop_row = 0;                  // E6x: the loop's start row
  int32_t loop_count = 0;                // E6x: repetitions left
  int32_t pattern_delay = 0;             // EEx: extra ticks of the row left
  int32_t song_ended = 0;                // 1 once the position wrapped past the order table's end
  RowCell row_cells[max_channels] = {};  // the current row, one cell per active channel
  // Set by a tick that has just done a row setup, with the row that sounds from
  // it on; cleared by whoever reads it (the one-pass measurement).
  int32_t row_started = 0;
  RowKey started_row = {};

  // Tick timing.
  int32_t speed = start_speed;                      // ticks per row
  float ticks_per_second = start_ticks_per_second;  // always set together with frames_per_tick
  int32_t frames_per_tick = start_frames_per_tick;
  int32_t write_pos = 0;  // ChannelBuffer frame where the next tick writes; frames before it await the mix

  // Channels.
  int32_t active_channel_count = 0;  // channels of the Song being played
  ChannelState channels[max_channels];
  float channel_pan[max_channels] = {};  // XM pan per channel, 0..1; start_pan after a Song start
  // MOD: the finetune (-8..7) each Sample number plays with, copied from the
  // Song at each Song start; E5x changes it for every later note of that
  // Sample, in any channel, until the next Song start. The Song stays as loaded.
  int32_t sample_finetunes[256] = {};
  VoiceTrace voice_traces[max_channels] = {};

  // Buffers, allocated by prepare_music and freed by release_music_buffers.
  int16_t* channel_buffers[max_channels] = {};  // channel_buffer_frames stereo frames each
  int16_t* mix_block = nullptr;                 // mix_block_frames stereo frames
  // Frames [zero_start[k], zero_end[k]) of ChannelBuffer k are known to hold
  // zeros: silent ticks there write nothing and the mix-down leaves them out.
  // Empty after prepare_music; whatever writes a ChannelBuffer other than the
  // voice renderer must keep it true.
  int32_t zero_start[max_channels] = {};
  int32_t zero_end[max_channels] = {};

  // Controls. The master volume follows the fade once per tick; the music
  // control values are one 32-bit word each, stored by the main thread
  // (release) and read once per tick by render_block (acquire).
  float master_volume = 1.0f;                // 0..1, multiplied into every voice's gain
  std::atomic<int32_t> fade_mode{-1};        // -1 none, 1 out, 2 in, 3 silence, 4 full volume
  std::atomic<float> fade_step{0.1f};        // master volume change per tick in modes 1 and 2
  std::atomic<int32_t> requested_song{-1};   // SongList index to switch to, -1 none
  std::atomic<int32_t> song_repeat{0};       // 1: a Song that ends starts again
  std::atomic<float> volume_request{-1.0f};  // a master volume 0..1 for the next tick to take; -1 none

  // Which vector instructions the voice renderer and the mix-down use
  // (cpu_level_generic .. machine_cpu_level()); every level gives the same
  // output to the bit. Tests set it to run every path on one machine; only
  // while no music thread runs. reset_player sets the machine's.
  int32_t cpu_level = 0;
};
extern Player player;

// Control operations: one atomic store each, taking effect at the next tick.
void set_fade_mode(int32_t mode);
void set_fade_step(float step);
void request_song(int32_t index);
void set_song_repeat(int32_t flag);
// The master volume (0..1) from the next tick on, after that tick's fade step:
// the level the tools play and render at. The fade modes go on from it.
void set_master_volume(float volume);

// Everything the music start does before the sound stream and threads exist:
// buffers, tables, timing and position of `player` for `song_list.current`; the
// controls and the CPU level keep their values.
void prepare_music();
// Frees what the music start allocated and every loaded Song (after the
// threads have ended).
void release_music();
// Frees the MixBlock and the ChannelBuffers only; the Songs stay.
void release_music_buffers();
// Gives every field of `player` its start value, the one written beside it in
// the record (position 0, speed 6 at 50 ticks per second, master volume 1.0,
// no fade (step 0.1), no request, no repeat): frees the buffers (as
// release_music_buffers), gives the channels their start state with pans at
// start_pan, and sets the CPU level
// this machine runs or the lower one QUORVALEN_CPU_LEVEL names. Done once
// before main; tests and tools call it for a fresh start. Only while no music
// thread runs; the Songs stay.
void reset_player();

// One tick of the player: the fade step, one replay tick of
// `song_list.current` (frames_per_tick more frames in the ChannelBuffers) and
// the Song switch it may end with. Needs prepare_music.
void play_tick();
// Renders the next frame_count frames (at most mix_block_frames) into the
// MixBlock and returns it. Needs prepare_music and a `song_list.current`.
int16_t* render_block(int32_t frame_count);

// Records that frames [start, end) of the channel's buffer may now hold sound.
void note_channel_sound(int32_t channel, int32_t start, int32_t end);

// Puts every channel into its start state (every ChannelState field, and the
// pan) for a Song start; active_channel_count becomes `song_list.current`'s.
void reset_channels();
// Tick timing of an XM Song's start tempo and speed.
void apply_default_tempo(const Song* song);
// Copies the MOD Song's Sample finetunes into `player.sample_finetunes` (all
// 0 for an XM Song or none).
void start_sample_finetunes(const Song* song);

// The longest pass the tools measure or render: 30 minutes.
constexpr int64_t max_pass_frames = int64_t(output_rate) * 60 * 30;
// Frames of one pass of `song_list.current` from the music start state (fade mode
// 4, master volume 1.0), at most max_pass_frames (song_pass_frames in
// music/position.h). Allocates and frees the buffers itself; the Song is left
// as it was, ready to be played.
int64_t measure_song_pass();
