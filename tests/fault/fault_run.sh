#!/bin/sh
# One fault run of the real program on a virtual 640x480 X screen with SDL's
# dummy sound driver, in a scratch copy of data/ spoiled as the case says.
# Ending cases pass when the program ends with 1 within its time, with one line on
# stderr naming the file. Playing cases pass when the program is still showing
# after 8 s and ends with 0 when asked. Random bytes may do either: a MOD has no
# signature that random bytes could fail, so they can load and play as noise.
# No case may crash, hang or make a sanitizer speak.
# Usage: fault_run.sh path/to/quorvalen SCRATCH_DIR CASE [FILE]
#   CASE: no_data | missing | halved | random | no_codestream
bin="$1"
scratch="$2"
case="$3"
file="$4"
set -e
rm -rf "$scratch"
mkdir -p "$scratch"
# The scratch copy goes with the run, whatever its end.
trap 'cd / && rm -rf "$scratch"' EXIT
# The program is pointed at the scratch data: looking elsewhere, it would find the
# project's own.
if [ "$case" = no_data ]; then mkdir "$scratch/data"; else cp -r data "$scratch/data"; fi
cd "$scratch"
expect=ends
case "$case" in
  no_data) file=data/quorvalen.show ;;
  missing) rm "$file" ;;
  halved) truncate -s $(( $(stat -c %s "$file") / 2 )) "$file" ;;
  random)
    # The same size, from a fixed seed so that every run sees the same bytes.
    python3 -c '
import random, sys
random.seed(1)
p = sys.argv[1]
n = len(open(p, "rb").read())
open(p, "wb").write(bytes(random.getrandbits(8) for _ in range(n)))
' "$file"
    expect=either ;;
  no_codestream)
    # Same records, but every payload byte 0x4F becomes 0x4E, so no frame holds
    # the codestream's start marker: the clip must play on as black frames.
    python3 -c '
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
at = 9
while at + 4 <= len(b):
    n = int.from_bytes(b[at:at + 4], "little")
    if at + 4 + n > len(b): break
    b[at + 4:at + 4 + n] = b[at + 4:at + 4 + n].replace(b"\x4f", b"\x4e")
    at += 4 + n
open(p, "wb").write(b)
' "$file"
    expect=plays ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
set +e
# Leaks of our own code fail the run; the X, GL and audio client libraries keep
# some memory to the end of the process, which is not ours to report.
printf 'leak:libX11\nleak:libxcb\nleak:libGLX\nleak:libGL\nleak:libEGL\nleak:libdbus\nleak:libSDL2\nleak:libasound\nleak:libpulse\nleak:libubsan\n' > lsan.supp
export LSAN_OPTIONS="suppressions=$scratch/lsan.supp print_suppressions=0"
export SDL_AUDIODRIVER=dummy
xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  bin="$1"; expect="$2"; file="$3"
  # A halved file is waited for 10 s before it is refused.
  limit=8
  [ "$expect" = ends ] && limit=40
  "$bin" --data data 2>stderr.txt >/dev/null &
  pid=$!
  waited=0
  while kill -0 $pid 2>/dev/null && [ $waited -lt $((limit * 5)) ]; do sleep 0.2; waited=$((waited + 1)); done
  if kill -0 $pid 2>/dev/null; then
    if [ "$expect" = ends ]; then
      kill -KILL $pid
      echo "the program did not end within $limit s" >&2; cat stderr.txt >&2; exit 1
    fi
    # One request only: a second one could arrive after the program has handed
    # the signal back to its default action on the way out, and kill it there.
    kill -TERM $pid
    n=0
    while kill -0 $pid 2>/dev/null && [ $n -lt 20 ]; do sleep 0.5; n=$((n + 1)); done
    kill -0 $pid 2>/dev/null && { kill -KILL $pid; echo "the program did not end when asked" >&2; exit 1; }
    expect=plays
  elif [ "$expect" = plays ]; then
    wait $pid
    echo "the program ended early with $?" >&2; cat stderr.txt >&2; exit 1
  else
    expect=ends
  fi
  wait $pid
  code=$?
  echo "exit code $code, stderr:"
  cat stderr.txt
  if grep -Eq "Sanitizer|runtime error" stderr.txt; then echo "a sanitizer reported" >&2; exit 1; fi
  if [ "$expect" = plays ]; then
    [ "$code" -eq 0 ] || { echo "expected exit code 0" >&2; exit 1; }
    exit 0
  fi
  [ "$code" -eq 1 ] || { echo "expected exit code 1" >&2; exit 1; }
  [ "$(wc -l < stderr.txt)" -eq 1 ] || { echo "expected exactly one line on stderr" >&2; exit 1; }
  grep -Eq "^quorvalen: .*$file" stderr.txt || { echo "expected the line to name $file" >&2; exit 1; }
' sh "$bin" "$expect" "$file"
status=$?
exit $status
