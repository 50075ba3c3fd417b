#!/bin/sh
# The capture through a reader that takes the pictures and the sound strictly
# side by side in time (lockstep_ffmpeg.py standing in for ffmpeg): no picture
# comes before its sound, the capture ends, and the reader got exactly the
# pictures and the sound of the .y4m capture and its WAV. Cases: the built-in
# show's first seconds, and a whole show of three frames at ten seconds each
# (sound runs far longer than the pipe without a flip, silence at the end).
# Usage: ffmpeg_lockstep.sh path/to/bin path/to/data
bin="$1"
data="$2"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
mkdir "$work/stand-in"
printf '#!/bin/sh\nexec python3 "%s/lockstep_ffmpeg.py" "$@"\n' "$here" > "$work/stand-in/ffmpeg"
chmod +x "$work/stand-in/ffmpeg"
cp -r "$data" "$work/data"
cat > "$work/data/slow.show" <<'SHOW'
format = 1

[music]
modules = ["music.zik"]

[[step]]
clip = "bird1.movie"
frame_period = 10000
loops = [{ play = "first", steps = 3 }]
SHOW
# What a reader of the .y4m and its WAV gets: frames, sound frames, digests.
expected() {
  python3 - "$1" "$2" <<'PY'
import hashlib, sys
y4m, wav = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
pictures, frames = hashlib.sha256(), 0
at = y4m.index(b"\n") + 1
size = 640 * 480 * 3 // 2
while at < len(y4m):
    pictures.update(y4m[at + 6:at + 6 + size])
    at += 6 + size
    frames += 1
sound = wav[44:]
print(frames, len(sound) // 4, pictures.hexdigest(), hashlib.sha256(sound).hexdigest())
PY
}
for case in "builtin --seconds 4 --fps 30" "slow $work/data/slow.show --fps 10"; do
  name=${case%% *}
  args=${case#* }
  [ "$name" = builtin ] && args="--data $work/data $args"
  # shellcheck disable=SC2086
  "$bin/quorvalen-capture" $args "$work/$name.y4m" || fail "$name: the .y4m capture failed"
  want=$(expected "$work/$name.y4m" "$work/$name.wav")
  # shellcheck disable=SC2086
  PATH="$work/stand-in:$PATH" timeout 120 "$bin/quorvalen-capture" $args "$work/$name.mkv" ||
    fail "$name: the capture through the stand-in failed or hung (status $?)"
  got=$(cat "$work/$name.mkv")
  [ "$got" = "$want" ] || fail "$name: the reader got '$got', the .y4m and WAV hold '$want'"
done
echo "the capture feeds a reader that takes its streams side by side"
