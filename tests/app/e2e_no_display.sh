#!/bin/sh
# Runs the program with no screen at all and passes when it ends with 1 and its
# last line on stderr is the one-line display error.
# Usage: e2e_no_display.sh path/to/quorvalen
bin="$1"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$bin" 2>&1 >/dev/null)
code=$?
echo "exit code $code, stderr: $err"
[ "$code" -eq 1 ] || { echo "expected exit code 1" >&2; exit 1; }
echo "$err" | tail -n 1 | grep -Eq '^quorvalen: cannot open the 640x480 display: .+$' ||
  { echo "expected the one-line display error" >&2; exit 1; }
