#!/bin/sh
# Runs the program on a virtual 640x480 X screen, waits for its window to cover
# the screen, then asks it to quit (the Escape key, SIGTERM, which SDL turns
# into a request to close, or SIGHUP, taken the same way), and passes when the program ends with 0 well before
# the show (minutes long) would have ended by itself. The show notices the quit at
# its next frame pass, which on a busy machine can be many seconds after start.
# Usage: e2e_quit.sh path/to/quorvalen escape|term|hup
bin="$1"
how="$2"
exec xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  bin="$1"
  how="$2"
  start=$(date +%s)
  "$bin" &
  pid=$!
  # Look again and again: a search or a query fails outright when its window
  # goes away, and the renderer may make its window anew while setting up.
  geometry=""
  tries=0
  while [ -z "$geometry" ] && [ $tries -lt 100 ] && kill -0 $pid 2>/dev/null; do
    sleep 0.2
    wid=$(xdotool search --onlyvisible --pid $pid --name "^Quorvalen\$" 2>/dev/null | head -n 1)
    [ -n "$wid" ] && geometry=$(xdotool getwindowgeometry "$wid" 2>/dev/null)
    tries=$((tries + 1))
  done
  if [ -z "$geometry" ]; then
    echo "no window titled Quorvalen appeared" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  if ! echo "$geometry" | grep -q "Geometry: 640x480"; then
    echo "the window does not cover the 640x480 screen: $geometry" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  # A key pressed while the window is still being set up can be lost, so Escape
  # is pressed until the program has gone (at most 10 times). A signal is sent
  # once: a second one could arrive after the program has handed the signal back
  # to its default action on the way out, and kill it there.
  [ "$how" = term ] && kill -TERM $pid 2>/dev/null
  [ "$how" = hup ] && kill -HUP $pid 2>/dev/null
  n=0
  while kill -0 $pid 2>/dev/null && [ $n -lt 10 ]; do
    sleep 0.5
    [ "$how" = escape ] && xdotool key Escape 2>/dev/null
    n=$((n + 1))
  done
  wait $pid
  code=$?
  took=$(( $(date +%s) - start ))
  echo "exit code $code after ${took}s"
  [ "$code" -eq 0 ] || { echo "expected exit code 0" >&2; exit 1; }
  [ "$took" -lt 45 ] || { echo "the request to quit did not end the show" >&2; exit 1; }
' sh "$bin" "$how"
