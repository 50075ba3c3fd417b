#!/bin/sh
# The music through PipeWire for real: starts a session bus, PipeWire (at 44100
# Hz, so that nothing is resampled), WirePlumber and pipewire-pulse as the
# test's own user session in a runtime folder of its own, and a null sink. Then
# plays the module with quorvalen-mod play, and a few seconds of the show (SDL's
# dummy video driver), both through SDL's PipeWire driver (pipewire-pulse sets
# the sink up), recording what reaches the sink each time with pw-record; each recording must
# hold quorvalen-mod render's samples of the module in order, nothing missing
# or changed between its first and last sound (silence the device played
# waiting is counted, never taken for music). Works as root and as a user.
# Usage: e2e_pipewire.sh path/to/quorvalen path/to/quorvalen-mod MODULE OUT_DIR
show_bin="$1"
mod_bin="$2"
module="$3"
out_dir="$4"
runtime=$(mktemp -d)
chmod 700 "$runtime"
servers=""
recorder=""
player=""
cleanup() {
  for pid in $player $recorder $servers; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in pipewire wireplumber pipewire-pulse; do
    [ -s "$runtime/$log.log" ] && { echo "--- $log:" >&2; tail -5 "$runtime/$log.log" >&2; }
  done
  exit 1
}
export XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"
unset PULSE_SERVER PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR
mkdir -p "$XDG_CONFIG_HOME/pipewire/pipewire.conf.d"
cat >"$XDG_CONFIG_HOME/pipewire/pipewire.conf.d/quorvalen-test.conf" <<END
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
END

# start NAME COMMAND...: a server in the background, its log in the runtime folder.
start() {
  _name=$1
  shift
  "$@" >"$runtime/$_name.log" 2>&1 &
  servers="$! $servers"
}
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
start pipewire pipewire
wait_for 10 test -S "$runtime/pipewire-0" || fail "PipeWire did not start"
start wireplumber wireplumber
start pipewire-pulse pipewire-pulse
wait_for 20 pactl info || fail "pipewire-pulse does not answer"
pactl info | grep -q "on PipeWire" || fail "the sound server is not PipeWire's: $(pactl info)"
pactl load-module module-null-sink sink_name=quorvalen_test rate=44100 channels=2 \
  channel_map=front-left,front-right >/dev/null || fail "no null sink"
pactl set-default-sink quorvalen_test || fail "the null sink cannot be the default"
wait_for 20 sh -c 'pactl info | grep -qx "Default Sink: quorvalen_test"' || fail "the null sink is not the default"

"$mod_bin" render "$module" "$runtime/render.wav" --seconds 60 || fail "quorvalen-mod render"
# values WAV: the file's samples, one a line (from the data chunk on).
values() {
  _at=$(grep -abo data "$1" | head -1 | cut -d: -f1)
  od -An -v -td2 -w2 -j$((_at + 8)) "$1"
}
values "$runtime/render.wav" >"$runtime/render.txt"

# record NAME DRIVER COMMAND...: records the sink while the command plays, then
# compares the recording with the render.
record() {
  _name=$1
  _driver=$2
  shift 2
  # No recording stream of before may still be there when this one is looked for.
  wait_for 20 sh -c '! pactl list short source-outputs | grep -q .' || fail "an old recording stream stays"
  pw-record --target quorvalen_test -P '{ stream.capture.sink = true }' --rate 44100 --channels 2 \
    --format s16 "$runtime/$_name.wav" >"$runtime/pw-record.log" 2>&1 &
  recorder=$!
  # The recording has begun once PipeWire lists its stream.
  wait_for 20 sh -c 'pactl list short source-outputs | grep -q .' || fail "pw-record did not start: $(cat "$runtime/pw-record.log")"
  SDL_AUDIODRIVER=$_driver "$@" >"$runtime/$_name.log" 2>&1 &
  player=$!
  wait $player
  _status=$?
  player=""
  # What the sound server still holds reaches the sink within its latency.
  sleep 1
  kill -INT $recorder
  wait $recorder
  recorder=""
  [ $_status -eq 0 ] || fail "$_name ended with $_status: $(cat "$runtime/$_name.log")"
  values "$runtime/$_name.wav" >"$runtime/$_name.txt"
  # Walks both from their first sound: equal values go together; a 0 recorded
  # where the render has sound is silence the device played waiting (any 0 may
  # stand for any other, so taking each equal pair at once never misses a
  # match); anything else is a difference. Up to the last sound recorded.
  awk -v name="$_name" '
    NR == FNR { made[NR] = $1; if (!made_at && $1 != 0) made_at = NR; count = NR; next }
    { heard[FNR] = $1; if (!heard_at && $1 != 0) heard_at = FNR; if ($1 != 0) heard_last = FNR }
    END {
      if (!heard_at) { print name ": the recording is silent"; exit 1 }
      h = heard_at; m = made_at; waited = 0
      while (h <= heard_last) {
        if (m > count) { print name ": recorded past the render"; exit 1 }
        if (heard[h] == made[m]) { h++; m++ }
        else if (heard[h] == 0) { h++; waited++ }
        else {
          printf "%s: first difference at frame %d of the render, %d of the recording: %d heard, %d made\n",
                 name, (m - made_at) / 2, (h - heard_at) / 2, heard[h], made[m]
          exit 1
        }
      }
      seconds = (m - made_at) / 88200
      printf "%s: %.3f s of the render recorded sample for sample (%d frames, from the music'\''s frame 0), %.3f s of silence played waiting\n",
             name, seconds, (m - made_at) / 2, waited / 88200
      if (seconds < 2) { print name ": less than 2 s of music recorded"; exit 1 }
    }' "$runtime/render.txt" "$runtime/$_name.txt" | tee "$runtime/$_name.result"
  # The heard run must begin at the music's first sound: the recording started first.
  grep -q "recorded sample for sample" "$runtime/$_name.result" || fail "$_name: the recording differs from the render"
  mkdir -p "$out_dir" && cp "$runtime/$_name.result" "$out_dir/pipewire-$_name.txt"
}

record module pipewire "$mod_bin" play "$module" --seconds 5
# The show plays until it is sent SIGTERM, a few seconds in.
show_for_seconds() {
  QUORVALEN_NO_ERROR_BOX=1 SDL_VIDEODRIVER=dummy "$show_bin" &
  _show=$!
  sleep 6
  kill -TERM $_show
  wait $_show
}
record show pipewire show_for_seconds
echo "both recordings hold the render's samples"
