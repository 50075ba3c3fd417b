#!/bin/sh
# One fault of the table of output faults: a tool writing its output where it
# cannot be written, or stopped by a signal in the middle of its work. After each,
# the destination holds what it held before, no temporary file is left, no helper
# process of the tool runs on, and stderr names the output and the reason, every
# line about it with the tool's prefix.
# Usage: output_faults.sh BIN_DIR SOURCE_DIR TOOL FAULT
#   TOOL:  mod_render | mod_render_flac | capture_y4m | capture_mkv | movie_pack | movie_render |
#          movie_sheet | showdata
#   FAULT: full (a full file system) | readonly (a read-only one) | device (the
#          output is a device) | folder (the output is a folder) | same (the output
#          is the same file as an input) | INT | TERM | HUP (the signal mid-work)
# The file systems are tmpfs mounts in a mount namespace of the test's own (so
# they vanish with it, whatever happens); without the right to make one the
# test is skipped with status 77.
bin="$1"
source_dir="$2"
tool="$3"
fault="$4"

# Into a private mount namespace first: as root directly, otherwise as root of
# a user namespace of our own.
if [ -z "$QV_FAULT_NAMESPACE" ]; then
  export QV_FAULT_NAMESPACE=1
  if unshare --mount --propagation private true 2>/dev/null; then
    unshare --mount --propagation private sh "$0" "$@"
    exit $?
  fi
  if unshare --user --map-root-user --mount true 2>/dev/null; then
    unshare --user --map-root-user --mount sh "$0" "$@"
    exit $?
  fi
  echo "skipped: no mount namespace can be made here (needs root or unprivileged user namespaces)" >&2
  exit 77
fi

scratch=$(mktemp -d)
dest="$scratch/dest"
mkdir "$dest"
cleanup() {
  # A tool still running (a failed case) is ended first.
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  umount "$dest/$out" 2>/dev/null
  umount "$dest" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL: $tool $fault: $*" >&2
  [ -f "$scratch/stderr.txt" ] && { echo "--- stderr:" >&2; cat "$scratch/stderr.txt" >&2; }
  exit 1
}
if [ "$fault" = full ] || [ "$fault" = readonly ]; then
  mount -t tmpfs -o size=2m tmpfs "$dest" || { echo "skipped: tmpfs cannot be mounted here" >&2; exit 77; }
fi

# Each tool: the command (run in $scratch, OUT its output in $dest), the outputs
# it makes, the input an output may not be, and its long form for the signals.
data="$scratch/data"
cp -r "$source_dir/data" "$data"
program=""
case "$tool" in
  mod_render)
    program=quorvalen-mod; out=out.wav; outs="out.wav"; input="$data/music.zik"
    command="render $input \$OUT"; long="render $input \$OUT --seconds 10800" ;;
  mod_render_flac)
    program=quorvalen-mod; out=out.flac; outs="out.flac"; input="$data/music.zik"
    command="render $input \$OUT"; long="render $input \$OUT --seconds 10800" ;;
  capture_y4m)
    program=quorvalen-capture; out=out.y4m; outs="out.y4m out.wav"; input="$data/music.zik"
    command="\$OUT --seconds 2"; long="\$OUT" ;;
  capture_mkv)
    program=quorvalen-capture; out=out.mkv; outs="out.mkv"; input="$data/bird1.movie"
    command="\$OUT --seconds 2"; long="\$OUT" ;;
  movie_pack)
    # A clip's frames as codestream files; the long form waits on a FIFO for its
    # last frame, with the output already open.
    program=quorvalen-movie; out=out.movie; outs="out.movie"
    python3 - "$data/bird1.movie" "$scratch" <<'EOF'
import sys
b = open(sys.argv[1], "rb").read()
at = 9
for i in range(20):
    n = int.from_bytes(b[at:at + 4], "little")
    open("%s/frame%02d.j2k" % (sys.argv[2], i), "wb").write(b[at + 4:at + 4 + n])
    at += 4 + n
EOF
    input="$scratch/frame00.j2k"
    mkfifo "$scratch/last.j2k"
    command="pack \$OUT $scratch/frame*.j2k"; long="pack \$OUT $scratch/frame00.j2k $scratch/last.j2k" ;;
  movie_render)
    program=quorvalen-movie; out=out.png; outs="out.png"; input="$data/bird1.movie"
    command="render $input 3 \$OUT" ;;
  movie_sheet)
    program=quorvalen-movie; out=out.png; outs="out.png"; input="$data/suicide.movie"
    command="sheet $input \$OUT" ;;
  showdata)
    # The signal comes once the module is written, while the clips' frames are made.
    program=quorvalen-showdata; out=music.zik
    outs="music.zik bird4.movie bird1.movie bird2.movie chat1.movie chat3.movie orties.movie suicide2.movie suicide.movie bird3.movie"
    input=""; command="\$DEST"; long="\$DEST" ;;
  *) echo "unknown tool $tool" >&2; exit 2 ;;
esac

# What was there before: a small file at every output, except where the fault
# puts something else in the output's place.
for o in $outs; do echo "before $o" > "$dest/$o"; done
expect_status=1
case "$fault" in
  full)
    # Everything the tmpfs has left goes to a filler.
    dd if=/dev/zero of="$dest/filler" bs=4096 2>/dev/null
    expect_reason="No space left on device" ;;
  readonly)
    mount -o remount,ro "$dest" || fail "cannot remount read-only"
    expect_reason="Read-only file system" ;;
  device)
    mount --bind /dev/null "$dest/$out" || fail "cannot bind /dev/null"
    expect_reason="is a device" ;;
  folder)
    rm "$dest/$out"; mkdir "$dest/$out"
    expect_reason="is a folder" ;;
  same)
    [ -n "$input" ] || { echo "skipped: $tool reads no file an output could be" >&2; exit 77; }
    # The output (a hard link) is one of the files the tool reads.
    rm "$dest/$out"; ln "$input" "$dest/$out"
    cp "$input" "$scratch/input.before"
    expect_reason="is the same file as the input" ;;
  INT|TERM|HUP)
    [ -n "$long" ] || { echo "skipped: $tool has no work long enough to stop" >&2; exit 77; }
    command="$long"
    expect_reason="stopped by SIG$fault" ;;
  *) echo "unknown fault $fault" >&2; exit 2 ;;
esac
ls -A "$dest" | sort > "$scratch/names.before"

# The command line, with OUT and DEST in place.
OUT="$dest/$out"
DEST="$dest"
eval "set -- $command"
cd "$scratch"
case "$fault" in
  INT|TERM|HUP)
    # Every signal at its default, as a shell in a terminal starts a program (a
    # script's background job would ignore SIGINT).
    env --default-signal=INT,TERM,HUP "$bin/$program" "$@" 2>"$scratch/stderr.txt" >/dev/null &
    pid=$!
    # Mid-work: once a temporary has some bytes in it (the pack: once it waits
    # for its last frame with the output open).
    n=0
    while :; do
      temp=$(find "$dest" -name '.*-??????*' -size +0 2>/dev/null | head -n 1)
      [ "$tool" = movie_pack ] && temp=$(find "$dest" -name '.*-??????*' 2>/dev/null | head -n 1)
      [ -n "$temp" ] && break
      kill -0 $pid 2>/dev/null || fail "ended before any temporary was seen"
      n=$((n + 1)); [ $n -lt 1200 ] || fail "no temporary within 60 s"
      sleep 0.05
    done
    kill -$fault $pid
    n=0
    while kill -0 $pid 2>/dev/null; do
      n=$((n + 1)); [ $n -lt 600 ] || fail "did not end within 30 s of SIG$fault"
      sleep 0.05
    done
    wait $pid
    status=$?
    pid=""
    case "$fault" in INT) number=2 ;; TERM) number=15 ;; HUP) number=1 ;; esac
    expect_status=$((128 + number))
    ;;
  *)
    "$bin/$program" "$@" 2>"$scratch/stderr.txt" >/dev/null
    status=$? ;;
esac

[ "$status" -eq "$expect_status" ] || fail "exit status $status, expected $expect_status"
grep -q "$expect_reason" "$scratch/stderr.txt" || fail "stderr does not say '$expect_reason'"
grep -q "$dest/" "$scratch/stderr.txt" || fail "stderr does not name the output"
# Every line about the output has the prefix (the showdata's progress lines,
# one per file made, name none).
grep -F "$dest/" "$scratch/stderr.txt" | grep -v "^$program: " | grep -q . && fail "a line without the prefix '$program: '"
case "$fault" in
  INT|TERM|HUP) [ "$(grep -c "^$program: " "$scratch/stderr.txt")" -eq 1 ] || fail "more than one line for a signal" ;;
esac
# The destination as it was: the same names, no temporary among them, and the
# same contents.
ls -A "$dest" | sort > "$scratch/names.after"
cmp -s "$scratch/names.before" "$scratch/names.after" ||
  fail "the folder changed: $(diff "$scratch/names.before" "$scratch/names.after" | tr '\n' ' ')"
for o in $outs; do
  case "$fault" in
    device) [ "$o" = "$out" ] && { [ -c "$dest/$o" ] || fail "$o is no longer the device"; continue; } ;;
    folder) [ "$o" = "$out" ] && { [ -d "$dest/$o" ] || fail "$o is no longer a folder"; continue; } ;;
    same) [ "$o" = "$out" ] && { cmp -s "$input" "$scratch/input.before" || fail "the input changed"; continue; } ;;
  esac
  [ "$(cat "$dest/$o")" = "before $o" ] || fail "$o changed"
done
# No helper (ffmpeg) writing on: no process left whose command line names the folder.
for p in /proc/[0-9]*; do
  { tr '\0' ' ' < "$p/cmdline"; } 2>/dev/null | grep -qF "$dest/." && fail "a process still runs: $(tr '\0' ' ' < "$p/cmdline")"
done
echo "ok: $tool $fault: $(head -n 1 "$scratch/stderr.txt")"
exit 0
