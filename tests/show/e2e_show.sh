#!/bin/sh
# Runs the real show on a virtual 640x480 X screen with SDL's dummy audio driver,
# takes screenshots until one shows a picture that is not black, then presses
# Escape and passes when the program then ends with 0. Waits are generous (a busy
# machine, a sanitizer build): only a program that never shows or never ends fails.
# Usage: e2e_show.sh path/to/quorvalen [SHOW]
bin="$1"
show="$2"
x_screen="$(cd "$(dirname "$0")/../app" && pwd)/x_screen.sh"
exec xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  bin="$1"
  . "$2"
  show="$3"
  shot=$(mktemp --suffix=.png)
  trap "rm -f $shot" EXIT
  if [ -n "$show" ]; then SDL_AUDIODRIVER=dummy "$bin" "$show" & else SDL_AUDIODRIVER=dummy "$bin" & fi
  pid=$!
  # The show starts black, loads the music and its first clip, then draws birds.
  lit=""
  wait_for_picture $pid "$shot" 60 && lit=yes
  if [ -z "$lit" ]; then
    echo "the screen never showed a picture" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  # The band rows above and below the picture stay black.
  top=$(convert "$shot" -crop 640x40+0+0 -format "%[fx:maxima.r+maxima.g+maxima.b]" info:)
  [ "$top" = 0 ] || { echo "the top band is not black: $top" >&2; kill $pid; exit 1; }
  start=$(date +%s%N)
  press_until_gone $pid Escape 40
  code=$?
  took=$(( ($(date +%s%N) - start) / 1000000 ))
  echo "exit code $code, ${took} ms after the first Escape"
  [ "$code" -eq 0 ] || { echo "expected exit code 0" >&2; exit 1; }
  [ "$took" -le 30000 ] || { echo "Escape did not end the show within 30 s" >&2; exit 1; }
' sh "$bin" "$x_screen" "$show"
