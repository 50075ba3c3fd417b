#!/bin/sh
# Installs the build into a temporary prefix, as `cmake --install` does but
# without touching the build folder's install record (install_manifest.txt, the
# user's own), and runs the installed programs from an empty folder with no
# project around: their versions, the installed module's information, the
# desktop entry, icons, metainfo and manual pages, the capture of the built-in
# show from the home folder, a user's own show made with the installed tools in a
# folder of its own, checked and captured, and the show itself on a virtual X
# screen, the built-in one finding its installed data and then the user's, each
# ending with 0 on Escape. Then the README's uninstall lines must leave the
# prefix exactly as it was.
# Usage: installed_run.sh BUILD_DIR VERSION
build="$1"
version="$2"
here="$(cd "$(dirname "$0")" && pwd)"
e2e_show="$here/../show/e2e_show.sh"
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
trap 'exit 1' INT TERM HUP
prefix="$top/installed here"
fail() { echo "FAIL: $*" >&2; exit 1; }
build_record() { stat -c '%i %s %Y' "$build/install_manifest.txt" 2>/dev/null || echo none; }

# The shared folders of a prefix (~/.local, /usr/local), which the uninstall
# leaves in place: other programs install there too.
for folder in bin share/applications share/doc share/icons/hicolor/48x48/apps share/icons/hicolor/128x128/apps \
              share/icons/hicolor/256x256/apps share/man/man1 share/man/man5 share/man/man6 share/metainfo; do
  mkdir -p "$prefix/$folder"
done
(cd "$prefix" && find . | sort) >"$top/before"
record_before=$(build_record)
cmake -DBUILD="$build" -DPREFIX="$prefix" -DRECORD="$top/install_manifest.txt" -P "$here/install_from_build.cmake" \
  >"$top/install.log" 2>&1 || { cat "$top/install.log"; fail "installing"; }
[ "$(build_record)" = "$record_before" ] || fail "the install changed $build/install_manifest.txt"
mkdir "$top/elsewhere"
cd "$top/elsewhere" || exit 1
unset QUORVALEN_DATA

for tool in quorvalen-mod quorvalen-movie quorvalen-capture quorvalen-showdata; do
  said=$("$prefix/bin/$tool" --version) || fail "$tool --version ended with $?"
  [ "$said" = "$tool $version" ] || fail "$tool --version said '$said'"
done
info=$("$prefix/bin/quorvalen-mod" info "$prefix/share/quorvalen/data/music.zik") || fail "quorvalen-mod info: $info"
echo "$info" | grep -qx "format: XM" || fail "quorvalen-mod info said: $info"
echo "$info"

desktop="$prefix/share/applications/quorvalen.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate refused the entry"
fi
for size in 48 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/quorvalen.png"
  # The PNG header's width and height, big-endian at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$icon" 2>/dev/null | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x${size}" ] || fail "icon $size is '$dims'"
done
appstreamcli validate --pedantic --no-net "$prefix/share/metainfo/org.example.quorvalen.metainfo.xml" >/dev/null ||
  fail "appstreamcli refuses the installed metainfo"
for page in man6/quorvalen.6.gz man5/quorvalen.show.5.gz man1/quorvalen-mod.1.gz man1/quorvalen-movie.1.gz \
            man1/quorvalen-capture.1.gz man1/quorvalen-showdata.1.gz; do
  gzip -dc "$prefix/share/man/$page" 2>/dev/null | grep -q '^\.TH' || fail "no manual page $page"
done

# The show: its own command line, then a run under Xvfb from this empty folder.
# --help prints and ends with 0 without opening anything, even with no screen.
env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/quorvalen" --help >/dev/null 2>&1 ||
  fail "quorvalen --help with no screen ended with $?"
said=$("$prefix/bin/quorvalen" --version) || fail "quorvalen --version ended with $?"
[ "$said" = "quorvalen $version" ] || fail "quorvalen --version said '$said'"
# The installed capture of the built-in show from the home folder, found beside
# the installed program.
mkdir "$top/home"
(cd "$top/home" && HOME="$top/home" "$prefix/bin/quorvalen-capture" --seconds 2 --fps 10 start.y4m) ||
  fail "the installed capture of the built-in show from the home folder"
[ "$(head -c 9 "$top/home/start.y4m")" = "YUV4MPEG2" ] && [ -s "$top/home/start.wav" ] ||
  fail "the capture from the home folder wrote no video and sound"
# The same pictures from the data named with --data: the built-in show is the same.
(cd "$top/home" && HOME="$top/home" "$prefix/bin/quorvalen-capture" --data "$prefix/share/quorvalen/data" \
  --seconds 2 --fps 10 named.y4m) || fail "the installed capture with --data"
cmp -s "$top/home/start.y4m" "$top/home/named.y4m" || fail "the capture with --data differs from the one found"

# A user's own show in a folder of its own: pictures packed by the installed
# movie tool, a module of the user's (the installed one, copied), a show file.
show="$top/home/my show"
mkdir "$show"
cd "$show" || exit 1
for n in 1 2 3 4; do
  { printf 'P6\n32 24\n255\n'; yes "$n$n$n" | head -c 2304; } >"picture$n.ppm"
done
"$prefix/bin/quorvalen-movie" pack pictures.movie picture1.ppm picture2.ppm picture3.ppm picture4.ppm ||
  fail "quorvalen-movie pack"
cp "$prefix/share/quorvalen/data/music.zik" tune.xm
cat >my.show <<'END'
format = 1
[music]
modules = ["tune.xm"]
[[step]]
clip = "pictures.movie"
frame_period = 200
loops = [{ play = "ping-pong", frames = [0, 3], steps = 600 }]
END
summary=$("$prefix/bin/quorvalen" --check my.show) || fail "quorvalen --check my.show: $summary"
echo "$summary"
echo "$summary" | grep -qx "  pictures.movie: 4 frames, .*, 32x24, loaded 1 time" || fail "the summary lacks the clip"
"$prefix/bin/quorvalen-capture" my.show my.y4m --seconds 1 --fps 10 || fail "the capture of the user's show"
[ -s my.y4m ] && [ -s my.wav ] || fail "the user's show's capture wrote no video and sound"
cd "$top/elsewhere" || exit 1

# The installed show from this empty folder, through the same run as the build's
# show: it must draw from its installed data and end with 0 on Escape; then the
# user's show, named from here.
sh "$e2e_show" "$prefix/bin/quorvalen" || fail "the installed show"
sh "$e2e_show" "$prefix/bin/quorvalen" "$show/my.show" || fail "the user's show"

# The README's uninstall: the files of the record, then the folders the install made.
xargs -d '\n' rm -f <"$top/install_manifest.txt" || fail "removing the recorded files"
rmdir "$prefix/share/quorvalen/data" "$prefix/share/quorvalen" "$prefix/share/doc/quorvalen" "$prefix/share/doc/quorvalen-data" ||
  fail "removing the install's folders"
(cd "$prefix" && find . | sort) >"$top/after"
diff "$top/before" "$top/after" || fail "the uninstall left the prefix otherwise than it was (- before, + after)"
echo "uninstalled: the prefix is as it was"
