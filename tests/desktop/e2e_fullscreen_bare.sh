#!/bin/sh
# The show fullscreen on a 1280 x 720 X screen with no window manager: its window
# must cover the whole screen and show the whole 4:3 picture, 960 x 720 in the
# middle with black bands left and right (and the picture's own black rows at
# its top and bottom); F11 twice, to the window and back, must cover it again.
# Usage: e2e_fullscreen_bare.sh path/to/quorvalen
bin="$1"
. "$(cd "$(dirname "$0")/../app" && pwd)/x_screen.sh"
top=$(mktemp -d)
xvfb=""
show=""
cleanup() {
  [ -n "$show" ] && kill "$show" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$top"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Xvfb names its display on the descriptor given with -displayfd.
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$top/display" >"$top/xvfb.log" 2>&1 &
xvfb=$!
for i in $(seq 100); do [ -s "$top/display" ] && break; sleep 0.1; done
[ -s "$top/display" ] || fail "Xvfb did not start: $(cat "$top/xvfb.log")"
export DISPLAY=":$(cat "$top/display")"

SDL_AUDIODRIVER=dummy "$bin" >"$top/show.log" 2>&1 &
show=$!

# window_size: the show's window as WIDTHxHEIGHT+X+Y.
window_size() {
  xwininfo -root -tree 2>/dev/null | awk '/"Quorvalen"/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+/) { print $i; exit } }'
}
# covers_screen SECONDS: waits until the window covers the whole screen.
covers_screen() {
  _until=$(( $(date +%s) + $1 ))
  while [ "$(date +%s)" -lt $_until ]; do
    [ "$(window_size)" = "1280x720+0+0" ] && return 0
    sleep 0.2
  done
  return 1
}
# max_in GEOMETRY: the brightest channel value in that part of the screenshot, 0 to 255.
max_in() { convert "$top/shot.png" -crop "$1" +repage -format "%[fx:round(255*max(maxima.r,max(maxima.g,maxima.b)))]" info:; }
mean_in() { convert "$top/shot.png" -crop "$1" +repage -format "%[fx:mean]" info:; }
check_picture() {
  wait_for_picture $show "$top/shot.png" 60 || fail "$1: the screen never showed a picture"
  # A frame passes in the moment between window and picture: look again.
  sleep 1
  xwd -root -silent | convert xwd:- "$top/shot.png" || fail "$1: no screenshot"
  [ "$(max_in 160x720+0+0)" -le 8 ] || fail "$1: the left band is not black"
  [ "$(max_in 160x720+1120+0)" -le 8 ] || fail "$1: the right band is not black"
  [ "$(max_in 960x50+160+0)" -le 8 ] || fail "$1: the picture's top rows are not black"
  [ "$(max_in 960x50+160+670)" -le 8 ] || fail "$1: the picture's bottom rows are not black"
  # The picture spans the middle 960 columns: its left and right quarters are lit too.
  for part in 200x500+170+110 200x500+910+110; do
    awk -v m="$(mean_in $part)" 'BEGIN { exit !(m > 0.05) }' || fail "$1: the picture does not reach $part"
  done
  echo "$1: window $(window_size), bands black, the picture 960 x 720 in the middle"
}

covers_screen 60 || fail "the fullscreen window is $(window_size), not the whole screen"
check_picture "at start"
cp "$top/shot.png" "$top/first.png"
xdotool key F11
for i in $(seq 50); do [ "$(window_size)" != "1280x720+0+0" ] && break; sleep 0.2; done
echo "after F11: window $(window_size)"
[ "$(window_size)" = "1280x720+0+0" ] && fail "F11 left the window fullscreen"
xdotool key F11
covers_screen 30 || fail "after F11 twice the window is $(window_size), not the whole screen"
check_picture "after F11 twice"
press_until_gone $show Escape 40
status=$?
show=""
[ $status -eq 0 ] || fail "the show ended with $status: $(cat "$top/show.log")"
