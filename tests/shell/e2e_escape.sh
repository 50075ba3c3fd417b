#!/bin/sh
# Runs the program on a virtual 640x480 X screen, waits for its window, sends
# Escape, and passes when the program ends with 0 well before its black screen
# would have ended by itself.
# Usage: e2e_escape.sh path/to/quorvalen
bin="$1"
exec xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  bin="$1"
  start=$(date +%s)
  "$bin" &
  pid=$!
  if ! timeout 20 xdotool search --sync --name "^Quorvalen\$" >/dev/null; then
    echo "no window titled Quorvalen appeared" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  sleep 0.5
  xdotool key Escape
  wait $pid
  code=$?
  took=$(( $(date +%s) - start ))
  echo "exit code $code after ${took}s"
  [ "$code" -eq 0 ] || { echo "expected exit code 0" >&2; exit 1; }
  [ "$took" -lt 8 ] || { echo "Escape did not end the show" >&2; exit 1; }
' sh "$bin"
