// Fatal errors as a person sees them (the Report record, `report`): one line on
// stderr, and the same words in an error box when the program was started from
// its desktop entry, where nobody reads stderr.
#pragma once

struct Report {
  // Set by --from-desktop, which the desktop entry passes: a fatal error is then
  // also shown in an error box. Never guessed from where stderr goes: a log file,
  // a pipe or a service has nobody to click a box away.
  bool error_box;
};
extern Report report;

// Prints "quorvalen: LINE" on stderr, control characters escaped; with report.error_box also shows the line in
// an error box and returns once it is closed.
void report_fatal(const char* line);
// No error box (for tests).
void reset_report();
