#!/bin/sh
# Runs the program on a virtual X screen with an audio driver that cannot start
# and passes when it ends with 1 and its last line on stderr names the sound device.
# Usage: e2e_no_sound.sh path/to/quorvalen
bin="$1"
exec xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  err=$(SDL_AUDIODRIVER=none-such timeout 20 "$1" 2>&1 >/dev/null)
  code=$?
  echo "exit code $code, stderr: $err"
  [ "$code" -eq 1 ] || { echo "expected exit code 1" >&2; exit 1; }
  echo "$err" | tail -n 1 | grep -Eq "^quorvalen: no sound device could be opened: .+$" ||
    { echo "expected the one-line sound device error" >&2; exit 1; }
' sh "$bin"
