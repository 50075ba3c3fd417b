// Fatal errors as a person sees them: one line on stderr, and the same words in
// an error box when nobody reads stderr.
#pragma once

// Prints "quorvalen: LINE" on stderr, control characters escaped; when stderr is not a terminal (the program
// was started from a desktop launcher) also shows the line in an error box and
// returns once it is closed, unless QUORVALEN_NO_ERROR_BOX is set and not empty.
void report_fatal(const char* line);
