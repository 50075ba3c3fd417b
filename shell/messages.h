// Failure lines as every program prints them: "program: file: what is wrong",
// with the system's reason where a file could not be used, and control
// characters (from file names) shown escaped so they never reach a terminal raw.
#pragma once
#include <string>

// The name that begins every failure line ("quorvalen-mod"); setup_command_line
// sets it. Until then it is "quorvalen".
void set_program_name(const char* name);
const char* program_name();

// text with every control character escaped: \n, \r, \t, \e as such, the other
// C0 controls, DEL and the C1 controls (U+0080..U+009F) as \xHH per byte.
// Everything else, backslashes and bytes of other characters included, is kept.
std::string escape_controls(const std::string& text);

// "NAME: WHAT: REASON", REASON being strerror(error_number).
std::string file_failure(const std::string& name, const char* what, int error_number);

// Writes "program: LINE" on stderr, LINE escaped, and flushes.
void print_failure(const std::string& line);
