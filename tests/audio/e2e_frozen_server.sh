#!/bin/sh
# The show against a PulseAudio daemon the test starts in its own runtime folder.
# Restarted under the show, the daemon gets the show's sound again (the device is
# reopened) and Escape ends the show with 0 and nothing on stderr. Stopped with
# SIGSTOP, so that it answers nothing: once while the show plays through it
# (Escape must still end the show, with 0 and one line saying the sound device did
# not answer) and once before the show starts (the show must give up opening the
# device, with 1 and that line). Each time the program must end while the daemon
# is still stopped; the daemon is resumed only afterwards.
# Usage: e2e_frozen_server.sh path/to/quorvalen
bin="$1"
x_screen="$(cd "$(dirname "$0")/../app" && pwd)/x_screen.sh"
runtime=$(mktemp -d)
daemon=""
cleanup() {
  if [ -n "$daemon" ]; then
    kill -CONT $daemon 2>/dev/null
    kill $daemon 2>/dev/null
    wait $daemon 2>/dev/null
  fi
  rm -rf "$runtime"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "$*" >&2; exit 1; }

# The daemon and its clients see only this folder: no user's configuration, no
# session bus, no daemon started behind the test's back.
export HOME="$runtime" XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config"
export PULSE_RUNTIME_PATH="$runtime/pulse" PULSE_STATE_PATH="$runtime/state"
export PULSE_SERVER="unix:$runtime/native" PULSE_CLIENTCONFIG="$runtime/client.conf"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/no-bus"
echo "autospawn = no" >"$runtime/client.conf"
# start_daemon: a daemon on the socket of the runtime folder; its pid in $daemon.
start_daemon() {
  rm -f "$runtime/native"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes --log-target=stderr \
    -L "module-native-protocol-unix socket=$runtime/native auth-anonymous=1" -L "module-null-sink" \
    2>>"$runtime/daemon.log" &
  daemon=$!
  n=0
  until pactl info >/dev/null 2>&1; do
    n=$((n + 1))
    [ $n -lt 100 ] && kill -0 $daemon 2>/dev/null || { cat "$runtime/daemon.log" >&2; fail "the sound daemon did not start"; }
    sleep 0.2
  done
}
# until_sound_plays: waits until the daemon plays a stream; fails after 60 s.
until_sound_plays() {
  n=0
  until pactl list short sink-inputs 2>/dev/null | grep -q .; do
    n=$((n + 1))
    [ $n -lt 300 ] || return 1
    sleep 0.2
  done
}

# Restarted under the show.
start_daemon
xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  . "$2"
  SDL_AUDIODRIVER=pulseaudio "$1" 2>"$3/stderr" >/dev/null &
  pid=$!
  echo $pid >"$3/show.pid"
  wait_for_picture $pid "$3/shot.png" 60 || { kill $pid; echo "restarted: the show never drew a picture" >&2; exit 1; }
  # The test restarts the daemon meanwhile, then asks for the end.
  while [ ! -e "$3/restarted" ] && kill -0 $pid 2>/dev/null; do sleep 0.2; done
  press_until_gone $pid Escape 40
' sh "$bin" "$x_screen" "$runtime" &
runner=$!
until_sound_plays || {
  touch "$runtime/restarted"
  wait $runner
  fail "restarted: the show plays nothing through the daemon; the show said: $(cat "$runtime/stderr")"
}
kill $daemon
wait $daemon
daemon=""
start_daemon
until_sound_plays || {
  touch "$runtime/restarted"
  wait $runner
  fail "restarted: the show's sound did not come back; the show said: $(cat "$runtime/stderr")"
}
touch "$runtime/restarted"
wait $runner
code=$?
echo "restarted under the show: exit code $code, stderr: $(cat "$runtime/stderr")"
[ "$code" -eq 0 ] || fail "restarted: expected exit code 0"
[ ! -s "$runtime/stderr" ] || fail "restarted: expected nothing on stderr"

xvfb-run -a -s "-screen 0 640x480x24" sh -c '
  bin="$1"; runtime="$2"; daemon="$3"
  . "$4"
  fail() { echo "$*" >&2; kill -CONT $daemon; exit 1; }
  export SDL_AUDIODRIVER=pulseaudio

  # Frozen while the show plays through it.
  "$bin" 2>"$runtime/stderr" >/dev/null &
  pid=$!
  wait_for_picture $pid "$runtime/shot.png" 60 || { kill $pid; fail "playing: the show never drew a picture"; }
  pactl list short sink-inputs | grep -q . || { kill $pid; fail "playing: the show plays nothing through the daemon"; }
  kill -STOP $daemon
  press_until_gone $pid Escape 40
  code=$?
  kill -0 $daemon || fail "playing: the daemon is gone"
  echo "frozen while playing: exit code $code, stderr: $(cat "$runtime/stderr")"
  [ "$code" -eq 0 ] || fail "playing: expected exit code 0"
  [ "$(wc -l < "$runtime/stderr")" -eq 1 ] || fail "playing: expected one line on stderr"
  grep -q "^quorvalen: the sound device did not answer within 2 s; the show ended without waiting for it$" \
    "$runtime/stderr" || fail "playing: the line does not say the sound device did not answer"
  kill -CONT $daemon
  # The daemon lets go of the stream the show left behind.
  n=0
  while pactl list short sink-inputs | grep -q . && [ $n -lt 100 ]; do sleep 0.2; n=$((n + 1)); done

  # Frozen before the show starts.
  kill -STOP $daemon
  timeout 120 "$bin" 2>"$runtime/stderr" >/dev/null
  code=$?
  echo "frozen from the start: exit code $code, stderr: $(cat "$runtime/stderr")"
  [ "$code" -eq 1 ] || fail "at the start: expected exit code 1"
  [ "$(wc -l < "$runtime/stderr")" -eq 1 ] || fail "at the start: expected one line on stderr"
  grep -q "^quorvalen: no sound device could be opened: the sound device did not answer within 2 s$" \
    "$runtime/stderr" || fail "at the start: the line does not say the sound device did not answer"
  kill -CONT $daemon
' sh "$bin" "$runtime" "$daemon" "$x_screen"
