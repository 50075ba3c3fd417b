#!/bin/sh
# The music through PipeWire for real: starts a session bus, PipeWire (at 44100
# Hz, so that nothing is resampled), WirePlumber and pipewire-pulse as the
# test's own user session, everything of theirs in a runtime folder of its own,
# and a null sink. Then plays the module with quorvalen-mod play, and a few
# seconds of the show (SDL's dummy video driver), both through SDL's PipeWire
# driver, while two recorders (pw-record) record what reaches the sink; what
# they heard together must be quorvalen-mod render's samples of the module, in
# order, nothing missing or changed from the music's first sound to the last
# one heard (recording_check.awk; silence the device played waiting is allowed,
# never taken for music). Works as root and as a user. Every process it starts
# ends with it, on every way out.
# Usage: e2e_pipewire.sh path/to/quorvalen path/to/quorvalen-mod MODULE OUT_DIR
show_bin="$1"
mod_bin="$2"
module="$3"
out_dir="$4"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in dbus-daemon pipewire wireplumber pipewire-pulse pactl pw-record setpriv; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
runtime=$(mktemp -d) || exit 1
chmod 700 "$runtime"
# Every process started here, newest first; each gets SIGTERM when this shell
# ends, however it ends (a kill -9 or the suite's timeout included).
started=""
own="setpriv --pdeathsig TERM"
# alive PID: the process runs (an exited child not yet waited for does not).
alive() {
  _state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)
  [ -n "$_state" ] && [ "$_state" != Z ]
}
# Killed outright (the suite's timeout sends SIGKILL), this shell runs no trap:
# a watcher removes the runtime folder then, once the servers, sent SIGTERM at
# the same moment, are gone.
setpriv --pdeathsig TERM sh -c 'trap "sleep 1; rm -rf \"\$0\"; exit 0" TERM; while :; do sleep 1; done' "$runtime" &
watcher=$!
cleanup() {
  for pid in $started; do kill "$pid" 2>/dev/null; done
  # Each is given 5 s to end, then killed.
  for pid in $started; do
    _tries=0
    while alive "$pid" && [ $_tries -lt 50 ]; do
      sleep 0.1
      _tries=$((_tries + 1))
    done
    kill -KILL "$pid" 2>/dev/null
  done
  rm -rf "$runtime"
  kill -KILL "$watcher" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE
fail() {
  echo "FAIL: $*" >&2
  # The cycles the server could not complete in time (xruns), in its own words.
  grep -h "too slow" "$runtime/pipewire.log" 2>/dev/null | head -20 | sed 's/^/PipeWire: /' >&2
  for log in pipewire wireplumber pipewire-pulse; do
    [ -s "$runtime/$log.log" ] && { echo "--- $log:" >&2; tail -5 "$runtime/$log.log" >&2; }
  done
  exit 1
}
# Nothing of the session lands in the user's own folders: the runtime folder,
# the configuration, WirePlumber's remembered volumes and defaults, the home.
mkdir "$runtime/home" "$runtime/config" "$runtime/state" "$runtime/data" "$runtime/cache"
export XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config" XDG_STATE_HOME="$runtime/state"
export XDG_DATA_HOME="$runtime/data" XDG_CACHE_HOME="$runtime/cache" HOME="$runtime/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_COOKIE PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
# pactl must never start a PulseAudio of its own (it would take the socket,
# and outlive the test).
mkdir -p "$XDG_CONFIG_HOME/pulse"
echo "autospawn = no" >"$XDG_CONFIG_HOME/pulse/client.conf"
export PULSE_CLIENTCONFIG="$XDG_CONFIG_HOME/pulse/client.conf"
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/quorvalen-test.conf" <<END
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
END

# start NAME COMMAND...: a process in the background, its output in the runtime
# folder's NAME.log; its id in last_started.
start() {
  _log="$runtime/$1.log"
  shift
  $own "$@" >"$_log" 2>&1 &
  last_started=$!
  started="$last_started $started"
}
# forget PID: an ended process, waited for, is no longer one to stop.
forget() { started=$(echo " $started " | sed "s/ $1 / /; s/^ *//; s/ *$//"); }
# wait_for SECONDS COMMAND...: until the command succeeds.
wait_for() {
  _until=$(( $(date +%s) + $1 ))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -lt $_until ] || return 1
    sleep 0.1
  done
}
start dbus dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile
wait_for 10 test -S "$runtime/bus" || fail "the session bus did not start"
# Its node messages (info) say when a cycle could not be completed in time.
PIPEWIRE_DEBUG="2,pw.node:3" start pipewire pipewire
wait_for 10 test -S "$runtime/pipewire-0" || fail "PipeWire did not start"
start wireplumber wireplumber
# pipewire-pulse fails when its folder appears between its own look and its
# mkdir (as when a client makes it first): made here.
mkdir -m 700 "$runtime/pulse"
start pipewire-pulse pipewire-pulse
wait_for 20 test -S "$runtime/pulse/native" || fail "pipewire-pulse did not start"
wait_for 20 pactl info || fail "pipewire-pulse does not answer"
pactl info | grep -q "on PipeWire" || fail "the sound server is not PipeWire's: $(pactl info)"
pactl load-module module-null-sink sink_name=quorvalen_test rate=44100 channels=2 \
  channel_map=front-left,front-right >/dev/null || fail "no null sink"
pactl set-default-sink quorvalen_test || fail "the null sink cannot be the default"
wait_for 20 sh -c 'pactl info | grep -qx "Default Sink: quorvalen_test"' || fail "the null sink is not the default"

# frames WAV: the samples of the file's data chunk, one stereo frame a line.
frames() {
  _at=12
  _length=$(wc -c <"$1")
  while :; do
    [ $((_at + 8)) -le "$_length" ] || return 1
    _id=$(od -An -c -j$_at -N4 "$1" | tr -d ' ')
    _size=$(od -An -tu4 --endian=little -j$((_at + 4)) -N4 "$1" | tr -d ' ')
    [ "$_id" = data ] && break
    _at=$((_at + 8 + _size + _size % 2))
  done
  # A recorder that could not finish its header leaves the size unset: the rest of the file.
  _left=$((_length - _at - 8))
  [ "$_size" -gt 0 ] && [ "$_size" -le $_left ] || _size=$_left
  od -An -v -td2 --endian=little -w4 -j$((_at + 8)) -N"$_size" "$1"
}
"$mod_bin" render "$module" "$runtime/render.wav" --seconds 20 >"$runtime/render.log" 2>&1 ||
  fail "quorvalen-mod render: $(cat "$runtime/render.log")"
frames "$runtime/render.wav" >"$runtime/render.txt" || fail "render.wav has no data"

# record NAME SECONDS COMMAND...: runs the command, playing through SDL's
# PipeWire driver, while two recorders record the sink, and sends it SIGTERM
# after SECONDS (- for never: it ends by itself); then checks what the
# recorders heard. A command still running after a minute fails the test.
record() {
  _name=$1
  _term_after=$2
  shift 2
  # No recording stream of before may still be there when these are counted.
  wait_for 20 sh -c '! pactl list short source-outputs | grep -q .' || fail "an old recording stream stays"
  _recorders=""
  for _r in 1 2; do
    start "$_name-recorder-$_r" pw-record --target quorvalen_test -P '{ stream.capture.sink = true }' \
      --rate 44100 --channels 2 --format s16 "$runtime/$_name-$_r.wav"
    _recorders="$_recorders $last_started"
  done
  # The recordings have begun once PipeWire lists both streams.
  wait_for 20 sh -c '[ "$(pactl list short source-outputs | wc -l)" -ge 2 ]' ||
    fail "pw-record did not start: $(cat "$runtime/$_name-recorder-1.log" "$runtime/$_name-recorder-2.log")"
  SDL_AUDIODRIVER=pipewire $own "$@" >"$runtime/$_name.log" 2>&1 &
  _player=$!
  started="$_player $started"
  _begun=$(date +%s)
  while alive $_player; do
    _ran=$(( $(date +%s) - _begun ))
    [ "$_term_after" = - ] || [ $_ran -lt "$_term_after" ] || kill -TERM $_player
    [ $_ran -lt 60 ] || fail "$_name did not end within 60 s"
    sleep 0.1
  done
  wait $_player
  _status=$?
  forget $_player
  # What the sound server still holds reaches the sink within its latency.
  sleep 1
  for _recorder in $_recorders; do kill -INT "$_recorder"; done
  for _recorder in $_recorders; do
    wait "$_recorder"
    forget "$_recorder"
  done
  [ $_status -eq 0 ] || fail "$_name ended with $_status: $(cat "$runtime/$_name.log")"
  for _r in 1 2; do
    frames "$runtime/$_name-$_r.wav" >"$runtime/$_name-$_r.txt" || fail "$_name: recording $_r has no data"
  done
  awk -v name="$_name" -f "$here/recording_check.awk" "$runtime/render.txt" \
    "$runtime/$_name-1.txt" "$runtime/$_name-2.txt" >"$runtime/$_name.result"
  _checked=$?
  cat "$runtime/$_name.result"
  [ $_checked -eq 0 ] || fail "$_name: what reached the sink is not the render"
  awk -v least=2 '/reached the sink sample for sample/ { if ($2 + 0 < least) exit 1 }' "$runtime/$_name.result" ||
    fail "$_name: less than 2 s of music reached the sink"
  mkdir -p "$out_dir" && cp "$runtime/$_name.result" "$out_dir/pipewire-$_name.txt"
}

record module - "$mod_bin" play "$module" --seconds 5
# The show plays until it is sent SIGTERM, a few seconds in.
record show 7 env SDL_VIDEODRIVER=dummy "$show_bin"
echo "the render reached the sink whole and in order, from the module and from the show"
