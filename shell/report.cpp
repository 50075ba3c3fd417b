// Fatal errors as a person sees them: the line on stderr, and an error box when
// the desktop entry started the program.
#include "shell/report.h"

#include <string>

#include "platform/video.h"
#include "shell/messages.h"

Report report = {false};

void report_fatal(const char* text) {
  // A file's name may hold control characters: shown escaped, here and in the box.
  print_failure(text);
  if (!report.error_box) return;
  show_error_box("Quorvalen", (std::string(program_name()) + ": " + escape_controls(text)).c_str());
}

void reset_report() { report = Report{false}; }
