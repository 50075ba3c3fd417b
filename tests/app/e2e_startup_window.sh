#!/bin/sh
# The window the show starts with, on a virtual X screen of the given size, bare
# and under a window manager (openbox), with the GL and the software renderer:
# fullscreen it covers the whole screen and shows the picture, F11 makes it a
# 640 x 480 window and F11 again covers the screen, and Escape ends the program
# with 0. Usage: e2e_startup_window.sh path/to/quorvalen WIDTHxHEIGHT
bin="$1"
size="$2"
here="$(cd "$(dirname "$0")" && pwd)"
exec xvfb-run -a -s "-screen 0 ${size}x24" sh -c '
  bin="$1"
  size="$2"
  . "$3/x_screen.sh"
  shot=$(mktemp --suffix=.png)
  pid=""
  manager=""
  trap "[ -n \"\$pid\" ] && kill \$pid 2>/dev/null; [ -n \"\$manager\" ] && kill \$manager 2>/dev/null; rm -f \"\$shot\"" EXIT
  fail() { echo "$*" >&2; exit 1; }

  # geometry_is PATTERN: waits (at most 10 s) until the window is visible with a
  # size and place (WxH+X+Y, from the screen'"'"'s top left) that match the grep pattern.
  geometry_is() {
    _n=0
    _g=""
    while [ $_n -lt 50 ]; do
      _wid=$(xdotool search --onlyvisible --pid $pid --name "^Quorvalen\$" 2>/dev/null | head -n 1)
      if [ -n "$_wid" ]; then
        _g=$(xwininfo -id "$_wid" 2>/dev/null | awk "/Absolute upper-left X/ {x=\$4} /Absolute upper-left Y/ {y=\$4}
          /Width:/ {w=\$2} /Height:/ {h=\$2} END {print w \"x\" h \"+\" x \"+\" y}")
        echo "$_g" | grep -qx "$1" && return 0
      fi
      sleep 0.2
      _n=$((_n + 1))
    done
    echo "the window is ${_g:-not there}, expected $1" >&2
    return 1
  }

  for wm in none openbox; do
    if [ $wm = openbox ]; then
      openbox --sm-disable >/dev/null 2>&1 &
      manager=$!
      n=0
      until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        sleep 0.1
        n=$((n + 1))
        [ $n -lt 100 ] || fail "openbox did not take over the screen"
      done
    fi
    for renderer in opengl software; do
      echo "window manager $wm, renderer $renderer, screen $size"
      SDL_RENDER_DRIVER=$renderer "$bin" &
      pid=$!
      geometry_is "$size+0+0" || fail "fullscreen at the start ($wm, $renderer)"
      wait_for_picture $pid "$shot" 30 || fail "no picture ($wm, $renderer)"
      xdotool key F11
      geometry_is "640x480+[0-9]*+[0-9]*" || fail "a 640x480 window after F11 ($wm, $renderer)"
      xdotool key F11
      geometry_is "$size+0+0" || fail "fullscreen again after F11 ($wm, $renderer)"
      press_until_gone $pid Escape 10
      code=$?
      pid=""
      [ $code -eq 0 ] || fail "exit code $code after Escape ($wm, $renderer)"
    done
  done
  echo "all started fullscreen, switched and ended"
' sh "$bin" "$size" "$here"
