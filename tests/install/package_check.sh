#!/bin/sh
# Makes the Debian package from the build with CPack into a temporary folder,
# unpacks it (dpkg-deb -x) and checks its control fields, its file list against
# the files the installation must hold, and that lintian reports no errors.
# Ends with 77 (skipped) when lintian is not installed.
# Usage: package_check.sh BUILD_DIR SOURCE_DIR VERSION
build="$1"
source="$2"
version="$3"
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$top/out" >"$top/cpack.log" 2>&1 || { cat "$top/cpack.log"; fail "cpack"; }
deb=$(ls "$top"/out/quorvalen_*.deb)
[ -f "$deb" ] || fail "no package made"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvalen ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Recommends)" = ffmpeg ] || fail "Recommends: $(field Recommends)"
for lib in libsdl2 libopenjp2 libpng16 libc6 libstdc++6; do
  field Depends | grep -q "$lib" || fail "Depends lacks $lib: $(field Depends)"
done
field Maintainer | grep -q '<.*@.*>' || fail "Maintainer: $(field Maintainer)"

dpkg-deb -x "$deb" "$top/root" || fail "dpkg-deb -x"
(cd "$top/root" && find . ! -type d | sort) >"$top/files"
{
  for p in quorvalen quorvalen-capture quorvalen-mod quorvalen-movie quorvalen-showdata; do echo "./usr/bin/$p"; done
  echo ./usr/share/applications/quorvalen.desktop
  echo ./usr/share/doc/quorvalen/changelog.gz
  echo ./usr/share/doc/quorvalen/copyright
  for s in 128 256 48; do echo "./usr/share/icons/hicolor/${s}x${s}/apps/quorvalen.png"; done
  for p in capture mod movie showdata; do echo "./usr/share/man/man1/quorvalen-$p.1.gz"; done
  echo ./usr/share/man/man5/quorvalen.show.5.gz
  echo ./usr/share/man/man6/quorvalen.6.gz
  for f in "$source"/data/*.show "$source"/data/*.movie "$source"/data/*.zik; do echo "./usr/share/quorvalen/data/$(basename "$f")"; done
} | sort >"$top/expected"
diff "$top/expected" "$top/files" || fail "the package's files differ from the expected list (- expected, + packed)"
cat "$top/files"
# The data is packed byte for byte.
for f in "$source"/data/*.show "$source"/data/*.movie "$source"/data/*.zik; do
  cmp -s "$f" "$top/root/usr/share/quorvalen/data/$(basename "$f")" || fail "$(basename "$f") differs from data/"
done

if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (scripts/deps installs it)"
  exit 77
fi
# lintian refuses to run as root unless told that it may.
[ "$(id -u)" = 0 ] && as_root=--allow-root || as_root=""
lintian $as_root --fail-on error "$deb" >"$top/lintian.txt" 2>&1
status=$?
echo "lintian:"
cat "$top/lintian.txt"
[ $status -eq 0 ] || fail "lintian reports errors"
