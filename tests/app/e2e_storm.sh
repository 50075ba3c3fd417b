#!/bin/sh
# Runs the real show on a virtual 640x480 X screen from a folder without data/
# (so the data must be found beside the build tree), waits until it draws, moves
# the mouse across its window hundreds of times, presses Escape behind that
# storm, and passes when the program ends with 0 soon after the key: within 3 s,
# which a busy machine needs for the program's own exit (with the storm queued one
# event per frame pass it took over 20 s). Prints the time from the key to the end
# of the run (the --stats line, written once the music has stopped) and to the
# program's exit; with a count, tries that many times and prints the worst.
# Usage: e2e_storm.sh path/to/quorvalen [count]
bin="$1"
count="${2:-1}"
x_screen="$(cd "$(dirname "$0")" && pwd)/x_screen.sh"
exec xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  bin="$1"
  count="$2"
  . "$3"
  work=$(mktemp -d)
  trap "rm -rf $work" EXIT
  cd "$work"
  # 300 moves in one xdotool call, back and forth across the window.
  moves=""
  i=0
  while [ $i -lt 150 ]; do
    moves="$moves mousemove $((10 + i * 4)) $((20 + i * 3)) mousemove $((600 - i * 4)) $((400 - i * 2))"
    i=$((i + 1))
  done
  worst=0
  worst_run=0
  try=1
  while [ $try -le "$count" ]; do
    # Each line of stderr is stamped as it arrives.
    rm -f "$work/lines"
    mkfifo "$work/lines"
    while IFS= read -r line; do echo "$(date +%s%N) $line"; done <"$work/lines" >"$work/stderr" &
    stamper=$!
    SDL_AUDIODRIVER=dummy "$bin" --stats 2>"$work/lines" &
    pid=$!
    lit=""
    wait_for_picture $pid "$work/shot.png" 60 && lit=yes
    if [ -z "$lit" ]; then
      echo "the show never drew a picture:" >&2
      cat "$work/stderr" >&2
      kill $pid 2>/dev/null
      exit 1
    fi
    # Two storms, the second still being queued when Escape comes.
    xdotool $moves 2>/dev/null
    xdotool $moves 2>/dev/null &
    storm=$!
    start=$(date +%s%N)
    xdotool key Escape 2>/dev/null
    wait $pid
    code=$?
    took=$(( ($(date +%s%N) - start) / 1000000 ))
    wait $storm
    wait $stamper
    ended=$(awk "/ run 1: /{ print \$1; exit }" "$work/stderr")
    run_took=$(( (${ended:-0} - start) / 1000000 ))
    echo "try $try: exit code $code, the run ended ${run_took} ms and the program ${took} ms after Escape behind the mouse storm"
    [ "$code" -eq 0 ] || { echo "expected exit code 0" >&2; cat "$work/stderr" >&2; exit 1; }
    [ -n "$ended" ] || { echo "no --stats line" >&2; cat "$work/stderr" >&2; exit 1; }
    [ "$took" -gt "$worst" ] && worst=$took
    [ "$run_took" -gt "$worst_run" ] && worst_run=$run_took
    try=$((try + 1))
  done
  echo "worst of $count: the run ended after ${worst_run} ms, the program after ${worst} ms"
  [ "$worst" -le 3000 ] || { echo "Escape behind the storm took more than 3 s" >&2; exit 1; }
' sh "$bin" "$count" "$x_screen"
