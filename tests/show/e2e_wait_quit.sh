#!/bin/sh
# The real show on a virtual 640x480 X screen, asked to quit while it waits for a
# data file to reach its size: the music file or the first clip, cut to half (a
# wait that would end after 10 s with 1 and a line naming the file). SIGTERM, sent
# once, and Escape, pressed until the program has gone, must each end it with 0
# and nothing on stderr, as a quit during a clip does.
# Usage: e2e_wait_quit.sh path/to/quorvalen
bin="$1"
x_screen="$(cd "$(dirname "$0")/../app" && pwd)/x_screen.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  bin="$1"; work="$2"
  . "$3"
  for file in music.zik bird4.movie; do
    for how in term escape; do
      rm -rf "$work/data"
      cp -r data "$work/data"
      truncate -s $(( $(stat -c %s "$work/data/$file") / 2 )) "$work/data/$file"
      SDL_AUDIODRIVER=dummy "$bin" --data "$work/data" 2>"$work/stderr" >/dev/null &
      pid=$!
      if ! wait_for_window $pid 60; then
        kill -KILL $pid 2>/dev/null
        echo "$file, $how: no window appeared" >&2; cat "$work/stderr" >&2; exit 1
      fi
      if [ $how = term ]; then
        kill -TERM $pid
        wait $pid
      else
        press_until_gone $pid Escape 40
      fi
      code=$?
      echo "$file cut short, $how: exit code $code, stderr: $(cat "$work/stderr")"
      [ "$code" -eq 0 ] || { echo "expected exit code 0" >&2; exit 1; }
      [ ! -s "$work/stderr" ] || { echo "expected nothing on stderr" >&2; exit 1; }
    done
  done
' sh "$bin" "$work" "$x_screen"
