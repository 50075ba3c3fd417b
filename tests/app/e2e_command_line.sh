#!/bin/sh
# The show's command line and its errors as a person meets them: --help and
# --version open nothing and end with 0; a bad option or value is one line naming
# it, a hint, and 2, before anything is opened (no screen is needed to see that);
# a program with no data anywhere names every place it looked and ends with 1;
# with stderr in a file it still ends at once with no box, and only when started
# as the desktop entry starts it (--from-desktop) does it also show that line in an
# error box, which is closed here with Return.
# Usage: e2e_command_line.sh path/to/quorvalen
bin="$1"
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "$*" >&2; exit 1; }
noscreen() { env -u DISPLAY -u WAYLAND_DISPLAY "$@"; }

out=$(noscreen "$bin" --help 2>/dev/null) || fail "--help did not end with 0"
for want in "Usage: quorvalen" "SHOW" "--check" "--window" "--data DIR" "--loop" "F11" "Alt+Enter" "QUORVALEN_DATA" \
            "share/quorvalen/data" "quorvalen.show"; do
  echo "$out" | grep -qF -- "$want" || fail "--help does not mention $want"
done
noscreen "$bin" --version | grep -Eq '^quorvalen [0-9]+\.[0-9]+\.[0-9]+$' || fail "--version is not 'quorvalen X.Y.Z'"

# Each bad command line and a word its line must name.
for case in "--bogus|--bogus" "--data|--data" "--data /nonexistent-folder|--data" \
            "--window --fullscreen|--fullscreen" "a.show b.show|b.show" "--data /tmp a.show|--data"; do
  args=${case%|*}
  named=${case#*|}
  err=$(noscreen "$bin" $args 2>&1 >/dev/null)
  code=$?
  echo "quorvalen $args: exit $code: $err"
  [ "$code" -eq 2 ] || fail "quorvalen $args: expected exit code 2"
  [ "$(echo "$err" | wc -l)" -eq 2 ] || fail "quorvalen $args: expected one line and a hint"
  echo "$err" | head -n 1 | grep -qF -- "$named" || fail "quorvalen $args: the line does not name $named"
  echo "$err" | tail -n 1 | grep -qF -- "--help" || fail "quorvalen $args: no hint to --help"
done

# A show file that is not there is the work's failure: one line naming it, and 1.
err=$(noscreen "$bin" no-such.show 2>&1 >/dev/null)
code=$?
echo "quorvalen no-such.show: exit $code: $err"
[ "$code" -eq 1 ] || fail "quorvalen no-such.show: expected exit code 1"
[ "$err" = "quorvalen: no-such.show: cannot be opened: No such file or directory" ] ||
  fail "quorvalen no-such.show: the line is not the file and its reason"

# A copy of the program with no data beside it, started from an empty folder.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/prefix/bin" "$work/cwd" "$work/empty"
cp "$bin" "$work/prefix/bin/quorvalen"
cd "$work/cwd"
err=$(QUORVALEN_DATA="$work/empty" noscreen "$work/prefix/bin/quorvalen" 2>&1 >/dev/null)
code=$?
echo "no data: exit $code: $err"
[ "$code" -eq 1 ] || fail "no data: expected exit code 1"
for place in "$work/empty" "data" "$work/prefix/share/quorvalen/data" "$work/prefix/data"; do
  echo "$err" | grep -qF "$place" || fail "no data: the line does not name $place"
done

# The same under a virtual screen with stderr in a file, as a log or a service has
# it: the line, and no box that would wait for a click nobody can give.
xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  QUORVALEN_DATA="$2/empty" timeout 60 "$1" 2>"$2/stderr"
  code=$?
  echo "stderr in a file: exit code $code: $(cat "$2/stderr")"
  [ "$code" -eq 1 ] || { echo "expected exit code 1 at once, with no box" >&2; exit 1; }
  [ "$(wc -l < "$2/stderr")" -eq 1 ] || { echo "expected one line on stderr" >&2; exit 1; }
' sh "$work/prefix/bin/quorvalen" "$work" || exit 1

# Started as the desktop entry starts it: an error box titled Quorvalen waits
# until it is closed. (The box draws with the X core fonts.)
grep -qx "Exec=quorvalen --from-desktop" "$here/../../packaging/quorvalen.desktop" ||
  fail "the desktop entry does not start the show with --from-desktop"
xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  QUORVALEN_DATA="$2/empty" "$1" --from-desktop 2>"$2/stderr" &
  pid=$!
  box=""
  tries=0
  while [ -z "$box" ] && [ $tries -lt 100 ] && kill -0 $pid 2>/dev/null; do
    sleep 0.2
    box=$(xwininfo -root -tree 2>/dev/null | grep "\"Quorvalen\"" | awk "{ print \$1 }" | head -n 1)
    tries=$((tries + 1))
  done
  [ -n "$box" ] || { echo "no error box appeared" >&2; kill $pid 2>/dev/null; exit 1; }
  kill -0 $pid 2>/dev/null || { echo "the program did not wait for its error box" >&2; exit 1; }
  n=0
  while kill -0 $pid 2>/dev/null && [ $n -lt 10 ]; do
    xdotool windowfocus "$box" 2>/dev/null
    xdotool key Return 2>/dev/null
    sleep 0.5
    n=$((n + 1))
  done
  wait $pid
  code=$?
  echo "error box closed, exit code $code: $(cat "$2/stderr")"
  [ "$code" -eq 1 ] || { echo "expected exit code 1" >&2; exit 1; }
  grep -q "^quorvalen: the show.s data was not found" "$2/stderr" || { echo "stderr lost its line" >&2; exit 1; }
' sh "$work/prefix/bin/quorvalen" "$work" || exit 1
echo "all command-line cases passed"
