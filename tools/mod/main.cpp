// quorvalen-mod entry point: the command line of its three subcommands (info,
// render, play), each run by its own file, and the loading they share.
#include <cstdio>

#include "music/song.h"
#include "shell/command_line.h"
#include "shell/messages.h"
#include "tools/mod/mod_tool.h"

// The list is emptied before the load is tried, so a refused file leaves no Song behind and
// pointers to earlier ones are dead either way. mod_info and mod_play call load_song themselves,
// so a change here does not reach them.
bool load_only(const char* path) {
  free_song_list();
  // Index 0 is a valid first Song, so only a negative result counts as a refusal.
  if (load_song(path) < 0) {
    print_failure(song_error());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  CLI::App app("Reads XM and MOD modules with the show's music engine: prints what their headers say\n"
               "and their levels, renders them to WAV or FLAC exactly as the show's mixer plays them,\n"
               "or plays them.");
  // CLI11 hands a parent's inheritable settings to a subcommand when it is added, so this call
  // stays ahead of the add_subcommand calls.
  setup_command_line(app, "quorvalen-mod");
  app.require_subcommand(1);
  // The options hold references to these fields and parsing writes through them, so request has to
  // outlive the parse. Render and play bind the same seconds and volume, which cannot clash
  // because one run takes one subcommand.
  ModRequest request;

  CLI::App* info = app.add_subcommand(
      "info", "Print format, channels, song_length, patterns, instruments (XM) or samples with\n"
              "data (MOD), a note when the file is cut short, duration in seconds, and the levels\n"
              "of one pass: peak (of full scale), rms_db, clipped_percent (values at full scale)\n"
              "and safe_volume (the largest that clips under 0.01 %), one \"key: value\" a line");
  info->add_option("FILE", request.file, "The module (XM or MOD)")->required();
  // For a silent module rms_db becomes null here, as JSON has no infinity; the plain lines print
  // -inf.
  info->add_flag("--json", request.json, "Print one JSON object with the same keys instead");

  CLI::App* render = app.add_subcommand(
      "render", "Write the music as the show plays it into a 44100 Hz 16-bit stereo WAV file, or\n"
                "FLAC when OUT ends in .flac: S seconds, or one pass of the song");
  render->add_option("FILE", request.file, "The module (XM or MOD)")->required();
  render->add_option("OUT", request.out, "The WAV or .flac file to write; - writes WAV to standard output")
      ->required();
  // When the option is absent, seconds keeps its -1.0, which stands for one pass. At the upper
  // bound, 10800 s of 44100 frames of 4 bytes make 1,905,120,000 bytes, within the 32-bit counts
  // of a WAV header.
  render->add_option("--seconds", request.seconds, "Length to write instead of one pass")
      ->type_name("S")
      ->default_str("")
      ->check(number_from(0.1, 10800));
  // A transform, not a check, because volume_value rewrites the text before it is converted to a
  // double: -6dB becomes about 0.501, while 0.5 passes unchanged.
  render->add_option("--volume", request.volume,
                     "Master volume: 0 to 1, or a level such as -6dB (the show's own fade arithmetic)")
      ->type_name("V")
      ->default_str("1")
      ->transform(volume_value());

  CLI::App* play = app.add_subcommand(
      "play", "Play the modules one after another through the sound device, each for one pass\n"
              "or S seconds. On a terminal: title, position as heard, channels and names, and\n"
              "keys: space pause, left/right order, up/down volume, n/p file, q quit");
  play->add_option("FILE", request.files, "The modules (XM or MOD)")->required();
  // play_file stops at this limit or at the end of the pass, whichever is heard first, so a larger
  // S does not repeat the song.
  play->add_option("--seconds", request.seconds, "Play each for S seconds at most")
      ->type_name("S")
      ->default_str("")
      ->check(number_from(0.1, 10800));
  // mod_play copies this into its PlayOptions; the volume keys change that copy, not the request.
  play->add_option("--volume", request.volume, "Master volume to start at: 0 to 1, or a level such as -6dB")
      ->type_name("V")
      ->default_str("1")
      ->transform(volume_value());
  play->add_flag("--loop", request.loop, "Start the list again after its last module, until q or Ctrl-C");
  play->add_flag("--shuffle", request.shuffle, "Play the list in a random order (a new one each time round)");
  play->add_flag("--stats", request.stats,
                 "At the end print the music threads' CPU time, the longest wait for a block and\n"
                 "how long stopping took");

  // Set last, so that the commands do not take them over as their own.
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  app.footer(
      "Examples:\n"
      "  quorvalen-mod info FILE [--json]\n"
      "                              What the module's headers say\n"
      "  quorvalen-mod render FILE OUT.wav [--seconds S] [--volume V]\n"
      "                              One pass of the song (or S seconds) as a WAV file\n"
      "  quorvalen-mod render FILE OUT.flac --volume -3dB\n"
      "                              The same as FLAC, 3 dB lower\n"
      "  quorvalen-mod render FILE - | sox -t wav - out.ogg\n"
      "                              The WAV through a pipe into another program\n"
      "  quorvalen-mod play FILE... [--loop] [--shuffle] [--volume V]\n"
      "                              Through the sound device, with keys on a terminal\n"
      "\n"
      "Only XM and MOD modules load: another tracker's module (S3M, IT, MTM, 669, STM, ULT,\n"
      "FAR, OKT, MED, a 15-sample Soundtracker module...) is refused naming its format.\n"
      "\n"
      "'quorvalen-mod COMMAND --help' describes one command. Options may come before or\n"
      "after the files; '--' ends the options. Failures print one line on stderr and\n"
      "exit with status 1; usage errors exit with 2.");

  int status = parse_command_line(app, argc, argv);
  // Zero also ends the run here, so only a negative status goes on to a command.
  if (status >= 0) return status;
  if (info->parsed()) return mod_info(request);
  if (render->parsed()) return mod_render(request);
  // No test is needed: require_subcommand(1) leaves play as the one remaining choice.
  return mod_play(request);
}
