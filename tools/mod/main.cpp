// quorvalen-mod entry point: finds the subcommand in the table and runs it;
// --help lists them.
#include <cstdio>
#include <cstring>

#include "tools/mod/mod_tool.h"

namespace {

const ModCommand mod_commands[] = {
    {"info", mod_info, "info FILE       print format, channels, song length, patterns, instruments or samples"},
    {"play", mod_play, "play FILE [--seconds S] [--stats]  play through the sound device (Ctrl-C stops)"},
    {"render", mod_render, "render FILE OUT.wav [--seconds S]  write one pass (or S seconds) as a 44100 Hz WAV"},
};

void print_usage(FILE* out) {
  std::fprintf(out, "usage: quorvalen-mod COMMAND ARGS...\n"
                    "Reads XM and MOD modules with the show's music engine.\n\ncommands:\n");
  for (const ModCommand& command : mod_commands) std::fprintf(out, "  %s\n", command.usage);
  std::fprintf(out, "\nErrors print one line on stderr and exit with status 1.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "quorvalen-mod: expected a command (try --help)\n");
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    print_usage(stdout);
    return 0;
  }
  for (const ModCommand& command : mod_commands) {
    if (std::strcmp(argv[1], command.name) == 0) return command.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "quorvalen-mod: unknown command '%s' (try --help)\n", argv[1]);
  return 1;
}
