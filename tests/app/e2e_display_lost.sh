#!/bin/sh
# The X server the test started goes away under a running show: killed while the
# show plays a clip (fullscreen and in a window, SIGKILL and SIGTERM), and while
# it waits for a file still short of its size. Each time the program must end with
# 1 and exactly one line saying the display is gone: no abort, no second line.
# Usage: e2e_display_lost.sh path/to/quorvalen
bin="$1"
x_screen="$(cd "$(dirname "$0")" && pwd)/x_screen.sh"
. "$x_screen"
work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill -KILL $xvfb 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "$*" >&2; exit 1; }
# The show's end and what it said, when it did not get as far as it should.
shown_failure() {
  kill $pid 2>/dev/null
  wait $pid
  echo "the show ended with $?, stderr: $(cat "$work/stderr")" >&2
}

cp -r data "$work/data"
cp -r data "$work/short"
truncate -s $(( $(stat -c %s "$work/short/bird4.movie") / 2 )) "$work/short/bird4.movie"

# case: how the show runs, the signal that ends the X server, and the data.
for case in "fullscreen KILL data" "window TERM data" "fullscreen KILL short" "window TERM short"; do
  set -- $case
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>"$work/display" 2>/dev/null &
  xvfb=$!
  n=0
  while [ ! -s "$work/display" ] && [ $n -lt 300 ]; do sleep 0.1; n=$((n + 1)); done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(cat "$work/display")"
  # The server answers before the show is started on it (and, with -noreset, does
  # not start afresh when that first client goes, which would turn the show away).
  n=0
  until xdpyinfo >/dev/null 2>&1; do
    n=$((n + 1))
    [ $n -lt 300 ] || fail "$case: Xvfb on $DISPLAY does not answer"
    sleep 0.1
  done
  option=""
  [ "$1" = window ] && option=--window
  SDL_AUDIODRIVER=dummy "$bin" $option --data "$work/$3" 2>"$work/stderr" >/dev/null &
  pid=$!
  if [ "$3" = data ]; then
    wait_for_picture $pid "$work/shot.png" 60 || { shown_failure; fail "$case: the show never drew a picture"; }
  else
    # The first clip is waited for: the window is up, the screen stays black.
    wait_for_window $pid 60 || { shown_failure; fail "$case: no window appeared"; }
  fi
  kill -$2 $xvfb
  wait $xvfb
  xvfb=""
  wait $pid
  code=$?
  echo "$case: exit code $code, stderr: $(cat "$work/stderr")"
  [ "$code" -eq 1 ] || fail "$case: expected exit code 1"
  [ "$(wc -l < "$work/stderr")" -eq 1 ] || fail "$case: expected exactly one line on stderr"
  grep -q "^quorvalen: the display is gone (.*X server.*); the show ended$" "$work/stderr" ||
    fail "$case: the line does not say the display is gone"
done
