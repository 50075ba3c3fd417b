#!/bin/sh
# The first seconds of the show captured to .mkv and .mp4: the same bytes when
# captured on one core and on all, and again on a second run; the .mkv holds
# exactly the pictures and the sound of the .y4m capture and its WAV (FFV1 and
# FLAC lose nothing); the .mp4 holds as many pictures and as long a sound.
# Usage: compressed_capture.sh path/to/bin
bin="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }
first_core=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)
capture() { "$bin/quorvalen-capture" "$@" --seconds 4 --fps 30 || fail "quorvalen-capture $* failed"; }
digest() { ffmpeg -nostdin -v error -i "$1" $2 - | sha256sum | cut -d' ' -f1; }

capture "$work/show.y4m"
for ending in mkv mp4; do
  taskset -c "$first_core" "$bin/quorvalen-capture" "$work/one.$ending" --seconds 4 --fps 30 ||
    fail "quorvalen-capture on one core failed for .$ending"
  capture "$work/all.$ending"
  capture "$work/again.$ending"
  cmp -s "$work/one.$ending" "$work/all.$ending" || fail ".$ending captured on one core differs from all $(nproc)"
  cmp -s "$work/all.$ending" "$work/again.$ending" || fail ".$ending differs between two runs"
  [ "$(ls -A "$work" | grep -c '^\.')" -eq 0 ] || fail "temporaries left after .$ending: $(ls -A "$work")"
done

# Lossless: the .mkv's pictures and sound are the .y4m's and the WAV's.
[ "$(digest "$work/all.mkv" "-map 0:v -f rawvideo -pix_fmt yuv420p")" = "$(digest "$work/show.y4m" "-f rawvideo")" ] ||
  fail "the .mkv's pictures are not those of the .y4m"
[ "$(digest "$work/all.mkv" "-map 0:a -f s16le")" = "$(digest "$work/show.wav" "-f s16le")" ] ||
  fail "the .mkv's sound is not that of the WAV"
# The .mp4: every picture, and the whole sound (AAC adds its priming at the start).
frames=$(ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 "$work/all.mp4")
[ "$frames" -eq 120 ] || fail "the .mp4 has $frames pictures, expected 120"
seconds=$(ffprobe -v error -select_streams a -show_entries stream=duration -of csv=p=0 "$work/all.mp4")
awk -v s="$seconds" 'BEGIN { exit !(s >= 4.0 && s < 4.1) }' || fail "the .mp4's sound lasts $seconds s, expected 4"
echo "the .mkv and .mp4 captures are the same on one core and on $(nproc), and hold the whole capture"
