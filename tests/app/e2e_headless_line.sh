#!/bin/sh
# The README's line for watching the show on a headless machine, run as written
# (with the program built here in place of build/bin/quorvalen): it names SDL's
# dummy audio driver, so it plays on a machine without a sound card. A failure
# there is one line on stderr and exit 1 at once (no box waits for a click); a
# run shows a picture on its virtual screen and ends with 0 on Escape.
# Usage: e2e_headless_line.sh path/to/quorvalen README.md
bin="$1"
readme="$2"
x_screen="$(cd "$(dirname "$0")" && pwd)/x_screen.sh"
. "$x_screen"
fail() { echo "$*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
line=$(grep -E '^    .*xvfb-run .*build/bin/quorvalen$' "$readme" | head -n 1 | sed 's/^    //')
[ -n "$line" ] || fail "no headless line in $readme"
echo "$line" | grep -q "SDL_AUDIODRIVER=dummy" || fail "the headless line does not name the dummy audio driver: $line"
# Programs in the line stay as written; only the show's path is ours.
line=$(printf '%s\n' "$line" | sed "s|build/bin/quorvalen|\"\$0\"|")

# A failure: no data in the folder it is given.
mkdir "$work/empty"
timeout 60 sh -c "$line --data \"\$1\"" "$bin" "$work/empty" 2>"$work/stderr" >/dev/null
code=$?
echo "no data: exit code $code, stderr: $(cat "$work/stderr")"
[ "$code" -eq 1 ] || fail "no data: expected exit code 1"
[ "$(wc -l < "$work/stderr")" -eq 1 ] || fail "no data: expected one line on stderr"
grep -q "^quorvalen: " "$work/stderr" || fail "no data: the line does not start with quorvalen:"

# A run: the show is found under the line's own processes, and its virtual screen
# is looked at through the display and authority the line gave it.
sh -c "$line" "$bin" 2>"$work/stderr" >/dev/null &
runner=$!
# The show's process among the descendants of pid $1.
find_show() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    [ "$(cat /proc/$child/comm 2>/dev/null)" = quorvalen ] && { echo "$child"; return 0; }
    find_show "$child" && return 0
  done
  return 1
}
show=""
tries=0
while [ -z "$show" ] && [ $tries -lt 300 ] && kill -0 $runner 2>/dev/null; do
  sleep 0.2
  show=$(find_show $runner)
  tries=$((tries + 1))
done
[ -n "$show" ] || { kill $runner 2>/dev/null; cat "$work/stderr" >&2; fail "the line started no show"; }
environment=$(tr '\0' '\n' < /proc/$show/environ)
DISPLAY=$(echo "$environment" | sed -n 's/^DISPLAY=//p')
XAUTHORITY=$(echo "$environment" | sed -n 's/^XAUTHORITY=//p')
export DISPLAY XAUTHORITY
if ! wait_for_picture $show "$work/shot.png" 60; then
  kill $show 2>/dev/null
  wait $runner
  cat "$work/stderr" >&2
  fail "the screen never showed a picture"
fi
n=0
while kill -0 $show 2>/dev/null && [ $n -lt 40 ]; do
  xdotool key Escape 2>/dev/null
  sleep 0.5
  n=$((n + 1))
done
kill -0 $show 2>/dev/null && { kill -KILL $show; fail "Escape did not end the show"; }
wait $runner
code=$?
echo "run: exit code $code, stderr: $(cat "$work/stderr")"
[ "$code" -eq 0 ] || fail "run: expected exit code 0"
[ ! -s "$work/stderr" ] || fail "run: expected nothing on stderr"
