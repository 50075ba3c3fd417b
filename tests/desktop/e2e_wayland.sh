#!/bin/sh
# The show on Wayland for real: starts weston with its headless back end (1280 x
# 720, drawn by pixman) in a runtime folder of its own, with the tests' seat
# module (weston_seat.c) so that the show has a keyboard; runs the show there
# with SDL's Wayland driver, takes screenshots with weston's screenshooter until
# one shows the picture (the whole 4:3 picture, 960 x 720 in the middle, black
# bands beside it), then presses Escape through the seat and passes when the
# show ends with 0. The last screenshot is kept as OUT_DIR/wayland-screenshot.png.
# Works as root and as a user.
# Usage: e2e_wayland.sh path/to/quorvalen path/to/weston_seat.so OUT_DIR
bin="$1"
seat_module="$2"
out_dir="$3"
runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=""
show=""
cleanup() {
  [ -n "$show" ] && kill "$show" 2>/dev/null
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$runtime"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$runtime/weston.log" ] && tail -20 "$runtime/weston.log" >&2; exit 1; }
export XDG_RUNTIME_DIR="$runtime"
unset DISPLAY WAYLAND_SOCKET
export WAYLAND_DISPLAY=wayland-quorvalen-test

weston --backend=headless-backend.so --use-pixman --width=1280 --height=720 --socket="$WAYLAND_DISPLAY" \
  --idle-time=0 --no-config --debug --modules="$seat_module" --log="$runtime/weston.log" >/dev/null 2>&1 &
weston_pid=$!
for i in $(seq 100); do [ -S "$runtime/$WAYLAND_DISPLAY" ] && break; sleep 0.1; done
[ -S "$runtime/$WAYLAND_DISPLAY" ] || fail "weston did not start"
grep -q "weston_seat" "$runtime/weston.log" || fail "weston did not load the seat module"

mkdir "$runtime/shots" "$runtime/home"
cd "$runtime/home" || exit 1
SDL_VIDEODRIVER=wayland SDL_AUDIODRIVER=dummy "$bin" >"$runtime/show.log" 2>&1 &
show=$!

# shoot: one screenshot into $runtime/shot.png (the screenshooter names its own file).
shoot() {
  rm -f "$runtime"/shots/*.png
  (cd "$runtime/shots" && weston-screenshooter >/dev/null 2>&1) || return 1
  mv "$runtime"/shots/*.png "$runtime/shot.png" 2>/dev/null
}
max_in() { convert "$runtime/shot.png" -crop "$1" +repage -format "%[fx:round(255*max(maxima.r,max(maxima.g,maxima.b)))]" info:; }
mean_in() { convert "$runtime/shot.png" -crop "$1" +repage -format "%[fx:mean]" info:; }
lit=""
give_up=$(( $(date +%s) + 60 ))
while [ "$(date +%s)" -lt $give_up ] && kill -0 $show 2>/dev/null; do
  sleep 0.5
  shoot || continue
  awk -v m="$(mean_in 960x600+160+60)" 'BEGIN { exit !(m > 0.05) }' && { lit=yes; break; }
done
[ -n "$lit" ] || fail "weston never showed the picture: $(cat "$runtime/show.log")"
# A frame passes in the moment between window and picture: look again.
sleep 1
shoot || fail "weston-screenshooter"
[ "$(max_in 160x720+0+0)" -le 8 ] || fail "the left band is not black"
[ "$(max_in 160x720+1120+0)" -le 8 ] || fail "the right band is not black"
[ "$(max_in 960x50+160+0)" -le 8 ] || fail "the picture's top rows are not black"
[ "$(max_in 960x50+160+670)" -le 8 ] || fail "the picture's bottom rows are not black"
for part in 200x500+170+110 200x500+910+110; do
  awk -v m="$(mean_in $part)" 'BEGIN { exit !(m > 0.05) }' || fail "the picture does not reach $part"
done
mkdir -p "$out_dir" && cp "$runtime/shot.png" "$out_dir/.wayland-screenshot.png.part" &&
  mv "$out_dir/.wayland-screenshot.png.part" "$out_dir/wayland-screenshot.png"
echo "weston showed the picture, bands black; screenshot kept as $out_dir/wayland-screenshot.png"

# Escape through weston's seat, until the show has ended (a key pressed while the
# window is still being set up can be lost).
n=0
while kill -0 $show 2>/dev/null && [ $n -lt 40 ]; do
  kill -USR1 $weston_pid
  sleep 0.5
  n=$((n + 1))
done
wait $show
status=$?
show=""
cat "$runtime/show.log"
[ $status -eq 0 ] || fail "the show ended with $status after Escape"
echo "Escape ended the show with 0"
