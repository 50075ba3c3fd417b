// quorvalen-mod entry point: the command line of its three subcommands (info,
// render, play), each run by its own file, and the loading they share.
#include <cstdio>

#include "music/song.h"
#include "shell/command_line.h"
#include "shell/messages.h"
#include "tools/mod/mod_tool.h"

bool load_only(const char* path) {
  free_song_list();
  if (load_song(path) < 0) {
    print_failure(song_error());
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  CLI::App app("Reads XM and MOD modules with the show's music engine: prints what their headers say,\n"
               "renders them to WAV exactly as the show's mixer plays them, or plays them.");
  setup_command_line(app, "quorvalen-mod");
  app.require_subcommand(1);
  ModRequest request;

  CLI::App* info = app.add_subcommand(
      "info", "Print format, channels, song_length, patterns, instruments (XM) or samples with\n"
              "data (MOD) and duration in seconds, one \"key: value\" a line");
  info->add_option("FILE", request.file, "The module (XM or MOD)")->required();
  info->add_flag("--json", request.json, "Print one JSON object with the same keys instead");

  CLI::App* render = app.add_subcommand(
      "render", "Write the music as the show plays it (full volume) into a 44100 Hz 16-bit\n"
                "stereo WAV file: S seconds, or one pass of the song");
  render->add_option("FILE", request.file, "The module (XM or MOD)")->required();
  render->add_option("OUT", request.out, "The WAV file to write; - writes it to standard output")->required();
  render->add_option("--seconds", request.seconds, "Length to write instead of one pass")
      ->type_name("S")
      ->default_str("")
      ->check(number_from(0.1, 10800));

  CLI::App* play = app.add_subcommand(
      "play", "Play the module at full volume through the sound device until Ctrl-C, S seconds\n"
              "or the end of one pass");
  play->add_option("FILE", request.file, "The module (XM or MOD)")->required();
  play->add_option("--seconds", request.seconds, "Stop after S seconds")
      ->type_name("S")
      ->default_str("")
      ->check(number_from(0.1, 10800));
  play->add_flag("--stats", request.stats,
                 "At the end print the music threads' CPU time, the longest wait for a block and\n"
                 "how long stopping took");

  // Set last, so that the commands do not take them over as their own.
  app.set_help_all_flag("--help-all", "Print the help of every command and exit");
  app.footer(
      "Examples:\n"
      "  quorvalen-mod info FILE [--json]\n"
      "                              What the module's headers say\n"
      "  quorvalen-mod render FILE OUT.wav [--seconds S]\n"
      "                              One pass of the song (or S seconds) as a WAV file\n"
      "  quorvalen-mod render FILE - | sox -t wav - out.flac\n"
      "                              The WAV through a pipe into another program\n"
      "  quorvalen-mod play FILE [--seconds S] [--stats]\n"
      "                              Through the sound device, until Ctrl-C\n"
      "\n"
      "'quorvalen-mod COMMAND --help' describes one command. Options may come before or\n"
      "after the files; '--' ends the options. Failures print one line on stderr and\n"
      "exit with status 1; usage errors exit with 2.");

  int status = parse_command_line(app, argc, argv);
  if (status >= 0) return status;
  if (info->parsed()) return mod_info(request);
  if (render->parsed()) return mod_render(request);
  return mod_play(request);
}
