// The command-line convention every program of the project follows: --help and
// --version, options before or after the operands, `--` ends the options, one
// line naming the problem and exit status 2 on a usage error.
#pragma once
#include <CLI/CLI.hpp>

// The project's version, from the build's one project(... VERSION) line.
extern const char* const project_version;
// Where the installed show data lies, relative to the folder of the installed
// programs (e.g. "../share/quorvalen/data" from "<prefix>/bin").
extern const char* const installed_data_from_bin;

// Gives app the house's --help and --version flags; program is the name printed
// by --version, in usage errors and before every failure line (set_program_name).
void setup_command_line(CLI::App& app, const char* program);

// Parses argv into app. Returns -1 when the program should go on; otherwise the
// exit status to end with: 0 after --help or --version (printed on stdout), 2
// after a usage error (one line on stderr naming it, then a hint to --help).
int parse_command_line(CLI::App& app, int argc, char** argv);

// A check for a number option: a value from lo to hi, or the message
// "must be a number from LO to HI[ UNIT]" (e.g. "--seconds must be a number from 0.1 to 1800").
CLI::Validator number_from(double lo, double hi, const char* unit = nullptr);
// The same for a whole number: "must be a whole number from LO to HI" (e.g.
// "--fps must be a whole number from 1 to 120").
CLI::Validator whole_number_from(long lo, long hi);
