#!/bin/sh
# Build helper: the metainfo's screenshot is the picture the show's own capture
# holds at 8 s (birds over the sun), 640 x 480 PNG. Run from the project root,
# where data/ is. Writes a temporary beside OUT and renames it when complete.
# Usage: make_screenshot.sh QUORVALEN_CAPTURE FFMPEG OUT.png
capture="$1"
ffmpeg="$2"
out="$3"
mkdir -p "$(dirname "$out")" || exit 1
work=$(mktemp -d) || exit 1
part="$out.part.$$.png"
trap 'rm -rf "$work"; rm -f "$part"' EXIT
"$capture" "$work/show.y4m" --seconds 8 --fps 30 2>/dev/null || { echo "make_screenshot.sh: the capture failed" >&2; exit 1; }
"$ffmpeg" -nostdin -loglevel error -ss 7.9 -i "$work/show.y4m" -frames:v 1 -y "$part" || exit 1
mv "$part" "$out"
