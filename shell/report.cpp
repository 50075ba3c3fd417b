// Fatal errors as a person sees them: the line on stderr, and an error box when
// the desktop entry started the program.
#include "shell/report.h"

#include <string>

#include "platform/video.h"
#include "shell/messages.h"

Report report = {false};

// Decided: a failure is also shown in a box only when the program says it was
// started from its desktop entry (--from-desktop), never because stderr is not a
// terminal: a log file, a pipe or a service has nobody to close the box, and the
// show would wait for that click for ever. (tests/shell/report_test.cpp: ReportTest;
// tests/app/tests.cmake: app_e2e_command_line, app_e2e_headless_line)
void report_fatal(const char* text) {
  // A file's name may hold control characters: shown escaped, here and in the box.
  print_failure(text);
  if (!report.error_box) return;
  show_error_box("Quorvalen", (std::string(program_name()) + ": " + escape_controls(text)).c_str());
}

void reset_report() { report = Report{false}; }
