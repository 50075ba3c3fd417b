// Fatal errors as a person sees them: the line on stderr, and an error box when
// stderr goes nowhere a person looks.
#include "shell/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/video.h"
#include "shell/messages.h"

void report_fatal(const char* text) {
  // A file's name may hold control characters: shown escaped, here and in the box.
  std::string line = escape_controls(text);
  std::fprintf(stderr, "quorvalen: %s\n", line.c_str());
  std::fflush(stderr);
  if (isatty(STDERR_FILENO) != 0) return;
  // Scripts that read stderr themselves can keep the box from waiting for a click.
  const char* no_box = std::getenv("QUORVALEN_NO_ERROR_BOX");
  if (no_box != nullptr && no_box[0] != 0) return;
  show_error_box("Quorvalen", ("quorvalen: " + line).c_str());
}
