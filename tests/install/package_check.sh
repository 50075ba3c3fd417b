#!/bin/sh
# Makes the two Debian packages from the build with CPack into a temporary
# folder, unpacks them (dpkg-deb -x) and checks their control fields, their file
# lists against the files each must hold, the data byte for byte, the metainfo
# (appstreamcli validate --pedantic), that the programs carry no .comment section,
# and that lintian -i -I --pedantic has nothing at all to say. Packing must leave
# the build folder's install record (install_manifest.txt) as it was.
# Ends with 77 (skipped) when lintian or appstreamcli is not installed.
# Usage: package_check.sh BUILD_DIR SOURCE_DIR VERSION
build="$1"
source="$2"
version="$3"
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
record() { stat -c '%i %s %Y' "$build/install_manifest.txt" 2>/dev/null || echo none; }

record_before=$(record)
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$top/out" >"$top/cpack.log" 2>&1 || { cat "$top/cpack.log"; fail "cpack"; }
[ "$(record)" = "$record_before" ] || fail "cpack changed $build/install_manifest.txt"
ls "$top/out"/install_manifest* >/dev/null 2>&1 && fail "cpack wrote an install record"
programs="$top/out/quorvalen_${version}_amd64.deb"
data="$top/out/quorvalen-data_${version}_all.deb"
[ -f "$programs" ] || programs=$(ls "$top"/out/quorvalen_"$version"_*.deb 2>/dev/null)
[ -f "$programs" ] || fail "no quorvalen package made: $(ls "$top/out")"
[ -f "$data" ] || fail "no quorvalen-data package made: $(ls "$top/out")"
for deb in "$programs" "$data"; do echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"; done

field() { dpkg-deb -f "$1" "$2"; }
[ "$(field "$programs" Package)" = quorvalen ] || fail "Package: $(field "$programs" Package)"
[ "$(field "$data" Package)" = quorvalen-data ] || fail "Package: $(field "$data" Package)"
[ "$(field "$data" Architecture)" = all ] || fail "quorvalen-data Architecture: $(field "$data" Architecture)"
[ "$(field "$programs" Architecture)" = "$(dpkg --print-architecture)" ] || fail "quorvalen Architecture: $(field "$programs" Architecture)"
for deb in "$programs" "$data"; do
  [ "$(field "$deb" Version)" = "$version" ] || fail "Version: $(field "$deb" Version)"
  field "$deb" Maintainer | grep -q '<.*@.*>' || fail "Maintainer: $(field "$deb" Maintainer)"
done
[ "$(field "$programs" Recommends)" = ffmpeg ] || fail "Recommends: $(field "$programs" Recommends)"
for lib in "quorvalen-data (= $version)" libsdl2 libopenjp2 libpng16 libc6 libstdc++6; do
  field "$programs" Depends | grep -qF "$lib" || fail "Depends lacks $lib: $(field "$programs" Depends)"
done
[ -z "$(field "$data" Depends)" ] || fail "quorvalen-data depends on $(field "$data" Depends)"
# The data takes its files over from the 1.0.0 package, which held them.
for relation in Breaks Replaces; do
  [ "$(field "$data" $relation)" = "quorvalen (<< 1.1.0~)" ] || fail "quorvalen-data $relation: $(field "$data" $relation)"
done

unpack() { mkdir "$top/$2" && dpkg-deb -x "$1" "$top/$2" && (cd "$top/$2" && find . ! -type d | sort); }
unpack "$programs" programs >"$top/programs.files" || fail "dpkg-deb -x $programs"
unpack "$data" data >"$top/data.files" || fail "dpkg-deb -x $data"
{
  for p in quorvalen quorvalen-capture quorvalen-mod quorvalen-movie quorvalen-showdata; do echo "./usr/bin/$p"; done
  echo ./usr/share/applications/quorvalen.desktop
  echo ./usr/share/doc/quorvalen/changelog.gz
  echo ./usr/share/doc/quorvalen/copyright
  for s in 128 256 48; do echo "./usr/share/icons/hicolor/${s}x${s}/apps/quorvalen.png"; done
  for page in "$build"/packaging/man/*.gz; do
    name=$(basename "$page")
    section=${name%.gz}
    echo "./usr/share/man/man${section##*.}/$name"
  done
  echo ./usr/share/metainfo/org.example.quorvalen.metainfo.xml
} | sort >"$top/programs.expected"
{
  echo ./usr/share/doc/quorvalen-data/changelog.gz
  echo ./usr/share/doc/quorvalen-data/copyright
  for f in "$source"/data/*; do echo "./usr/share/quorvalen/data/$(basename "$f")"; done
} | sort >"$top/data.expected"
for p in programs data; do
  diff "$top/$p.expected" "$top/$p.files" || fail "the $p package's files differ from the expected list (- expected, + packed)"
  echo "$p:"
  cat "$top/$p.files"
done
for f in "$source"/data/*; do
  cmp -s "$f" "$top/data/usr/share/quorvalen/data/$(basename "$f")" || fail "$(basename "$f") differs from data/"
done
cmp -s "$source/packaging/copyright" "$top/data/usr/share/doc/quorvalen-data/copyright" || fail "quorvalen-data's copyright file"
grep -q '^License: Expat' "$top/programs/usr/share/doc/quorvalen/copyright" || fail "the copyright file names no Expat licence"
for p in "$top"/programs/usr/bin/*; do
  readelf -S "$p" | grep -q '\.comment' && fail "$(basename "$p") keeps its .comment section"
  readelf -d "$p" | grep -q 'BIND_NOW' || fail "$(basename "$p") is not linked with -z now"
done

if ! command -v lintian >/dev/null || ! command -v appstreamcli >/dev/null; then
  echo "SKIPPED: lintian or appstreamcli is not installed (scripts/deps installs them)"
  exit 77
fi
appstreamcli validate --pedantic --no-net "$top/programs/usr/share/metainfo/org.example.quorvalen.metainfo.xml" ||
  fail "appstreamcli refuses the metainfo"
# lintian refuses to run as root unless told that it may.
[ "$(id -u)" = 0 ] && as_root=--allow-root || as_root=""
# Its scratch files go into the test's folder: it leaves one behind (mldbm-elf-*).
mkdir "$top/lintian-tmp"
TMPDIR="$top/lintian-tmp" lintian $as_root -i -I --pedantic --fail-on error,warning,info,pedantic "$programs" "$data" \
  >"$top/lintian.txt" 2>&1
status=$?
echo "lintian -i -I --pedantic:"
cat "$top/lintian.txt"
[ $status -eq 0 ] || fail "lintian has something to say"
[ -s "$top/lintian.txt" ] && fail "lintian printed tags"
exit 0
