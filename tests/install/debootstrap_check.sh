#!/bin/sh
# The packages on a fresh Debian 12 system, made by the test: debootstrap
# --variant=minbase into a temporary folder (its download kept as a tarball, and
# apt's downloads kept, in CACHE_DIR), then inside it, with apt and dpkg, one of
# two parts:
#  install: the two packages of this build installed (with their dependencies
#     from the archive), the installed show played from a user's home folder on
#     the host's virtual X screen (Xvfb) until it draws, Escape ending it with 0;
#     both removed (purge, then autoremove): nothing of them or of what they
#     pulled in is left;
#  upgrade: the single package of 1.0.0 (built from the last commit before
#     1.1.0 and kept in CACHE_DIR) installed, then upgraded by this build's two
#     packages in one apt run, the data now quorvalen-data's, the show played
#     again, both removed: nothing left.
# The upgrade needs 1.0.0's commit in SOURCE_DIR's history (or the package
# already in CACHE_DIR): a shallow clone without it (git clone --depth) ends the
# upgrade part with 77 (skipped), saying so; a full history without it fails.
# The archive is the first of the machine's own apt sources for bookworm. Needs
# root (or sudo without a password), debootstrap and git; ends with 77
# (skipped) without them. Every mount is undone and the system removed on any
# way out.
# Usage: debootstrap_check.sh BUILD_DIR SOURCE_DIR VERSION CACHE_DIR install|upgrade
build="$(cd "$1" && pwd)"
source="$(cd "$2" && pwd)"
version="$3"
cache="$4"
part="$5"
case "$part" in
  install|upgrade) ;;
  *) echo "usage: debootstrap_check.sh BUILD_DIR SOURCE_DIR VERSION CACHE_DIR install|upgrade" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../app/x_screen.sh"
if [ "$(id -u)" = 0 ]; then
  as_root() { "$@"; }
elif sudo -n true 2>/dev/null; then
  as_root() { sudo -n "$@"; }
else
  echo "SKIPPED: needs root or sudo without a password"
  exit 77
fi
for tool in debootstrap git Xvfb xwd xdotool convert; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool is not installed (scripts/deps installs it)"; exit 77; }
done
mkdir -p "$cache" || exit 1
cache="$(cd "$cache" && pwd)"
top=$(mktemp -d)
chmod 755 "$top"
root="$top/root"
xvfb=""
show=""
mounted=""
cleanup() {
  [ -n "$show" ] && kill "$show" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  for point in $mounted; do as_root umount "$point" 2>/dev/null || as_root umount -l "$point"; done
  # Never remove a tree that still has something mounted inside it.
  if grep -q " $root/" /proc/mounts; then
    echo "debootstrap_check: mounts left under $root; it is not removed" >&2
  else
    as_root rm -rf --one-file-system "$top"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
in_root() { as_root env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 chroot "$root" "$@"; }
step() { echo "--- $* ($(date +%T))"; }

# The packages: this build's two, and for the upgrade 1.0.0's one.
arch=$(dpkg --print-architecture)
old="$cache/quorvalen_1.0.0_$arch.deb"
# not_run REASON: the upgrade part cannot be run from this checkout; says why
# and ends the test as skipped.
not_run() {
  echo "NOT RUN: the upgrade from 1.0.0 to $version: $*"
  exit 77
}
if [ "$part" = upgrade ] && [ ! -f "$old" ]; then
  git -C "$source" rev-parse --git-dir >/dev/null 2>&1 ||
    not_run "$source is not a git checkout, and the package of 1.0.0 is built from its history" \
      "(or put quorvalen_1.0.0_$arch.deb into $cache)"
  bump=$(git -C "$source" log --format=%H -1 -S'project(quorvalen VERSION 1.0.0' -- CMakeLists.txt) ||
    fail "git log in $source"
  # The commit that left 1.0.0 and its parent must both be there: a shallow
  # clone may end before them; a full history without them is a fault.
  if [ -z "$bump" ] || ! git -C "$source" rev-parse -q --verify "$bump^1^{commit}" >/dev/null; then
    [ "$(git -C "$source" rev-parse --is-shallow-repository)" = true ] &&
      not_run "$source is a shallow clone, whose history does not reach the commit that left 1.0.0," \
        "and the package of 1.0.0 is built from that commit (git -C $source fetch --unshallow, or put" \
        "quorvalen_1.0.0_$arch.deb into $cache, to run it)"
    fail "no commit of $source leaves 1.0.0"
  fi
  step "building 1.0.0"
  mkdir "$top/old"
  git -C "$source" archive "$bump^1" | tar -x -C "$top/old" || fail "git archive $bump^1"
  grep -q 'VERSION 1.0.0' "$top/old/CMakeLists.txt" || fail "$bump^1 is not 1.0.0"
  (cd "$top/old" && cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF &&
     cmake --build build -j"$(nproc)" && cd build && cpack -G DEB) >"$top/old.log" 2>&1 ||
    { tail -30 "$top/old.log"; fail "building 1.0.0"; }
  cp "$top/old/build/quorvalen_1.0.0_$arch.deb" "$old.part" && mv "$old.part" "$old" || fail "keeping $old"
fi

step "packing this build"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$top/new" >"$top/cpack.log" 2>&1 || { cat "$top/cpack.log"; fail "cpack"; }
[ -f "$top/new/quorvalen_${version}_$arch.deb" ] && [ -f "$top/new/quorvalen-data_${version}_all.deb" ] ||
  fail "cpack made $(ls "$top/new")"

# The system.
mirror=$(apt-get indextargets --format '$(SITE) $(CODENAME) $(COMPONENT)' 2>/dev/null |
         awk '$2 == "bookworm" && $3 == "main" { print $1; exit }')
[ -n "$mirror" ] || fail "no bookworm main archive among the machine's apt sources (apt-get update first)"
tarball="$cache/bookworm-minbase-$arch.tgz"
if [ ! -f "$tarball" ]; then
  step "debootstrap: fetching the packages of a minimal bookworm"
  as_root debootstrap --variant=minbase --make-tarball="$tarball.part.tgz" bookworm "$top/fetch" "$mirror" \
    >"$top/debootstrap.log" 2>&1 || { tail -20 "$top/debootstrap.log"; fail "debootstrap --make-tarball"; }
  as_root mv "$tarball.part.tgz" "$tarball" || fail "keeping $tarball"
  as_root rm -rf --one-file-system "$top/fetch"
fi
step "debootstrap: a minimal bookworm in $root"
as_root debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$root" "$mirror" \
  >"$top/debootstrap.log" 2>&1 || { tail -20 "$top/debootstrap.log"; fail "debootstrap"; }
as_root mount -t proc proc "$root/proc" || fail "mounting proc"
mounted="$root/proc $mounted"
mkdir -p "$cache/archives/partial"
as_root mount --bind "$cache/archives" "$root/var/cache/apt/archives" || fail "mounting the apt cache"
mounted="$root/var/cache/apt/archives $mounted"
as_root cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null
as_root mkdir -p "$root/tmp/debs" "$root/tmp/.X11-unix"
as_root cp "$top"/new/*.deb "$root/tmp/debs/" || fail "copying the packages in"
if [ "$part" = upgrade ]; then as_root cp "$old" "$root/tmp/debs/" || fail "copying 1.0.0 in"; fi
in_root apt-get update -qq || fail "apt-get update in the new system"
in_root useradd -m viewer || fail "useradd"

# The host's virtual X screen, its socket folder seen inside.
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$top/display" >"$top/xvfb.log" 2>&1 &
xvfb=$!
for i in $(seq 100); do [ -s "$top/display" ] && break; sleep 0.1; done
[ -s "$top/display" ] || fail "Xvfb did not start: $(cat "$top/xvfb.log")"
export DISPLAY=":$(cat "$top/display")"
as_root mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" || fail "mounting the X socket folder"
mounted="$root/tmp/.X11-unix $mounted"

# snapshot FILE: every path of the system but those apt, dpkg and the log keep
# for themselves, and the mount points' contents.
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /tmp -o -path /var/cache -o -path /var/lib/apt -o \
    -path /var/lib/dpkg -o -path /var/log -o -path /etc/ld.so.cache \) -prune -o -print | sort >"$1"
}
# play: the installed show from the user's home folder, until it draws; Escape ends it with 0.
play() {
  as_root chroot --userspec=viewer:viewer "$root" env -i PATH=/usr/bin:/bin HOME=/home/viewer DISPLAY="$DISPLAY" \
    SDL_AUDIODRIVER=dummy QUORVALEN_NO_ERROR_BOX=1 sh -c 'cd && exec quorvalen' >"$top/show.log" 2>&1 &
  show=$!
  wait_for_picture $show "$top/shot.png" 90 || fail "the installed show never drew: $(cat "$top/show.log")"
  press_until_gone $show Escape 40
  _status=$?
  show=""
  [ $_status -eq 0 ] || fail "the installed show ended with $_status: $(cat "$top/show.log")"
  echo "the installed show drew from the home folder and ended with 0 on Escape"
}
# remove_all: purge both packages and what they pulled in; the system must be as in FILE.
remove_all() {
  in_root apt-get purge -y -qq quorvalen quorvalen-data >"$top/purge.log" 2>&1 || { cat "$top/purge.log"; fail "apt-get purge"; }
  in_root apt-get autoremove --purge -y -qq >>"$top/purge.log" 2>&1 || { cat "$top/purge.log"; fail "apt-get autoremove"; }
  in_root dpkg-query -W quorvalen quorvalen-data 2>/dev/null | grep -q . &&
    in_root dpkg -l quorvalen quorvalen-data | grep -q '^[^u]' && fail "a package is still known: $(in_root dpkg -l 'quorvalen*')"
  snapshot "$top/after"
  diff "$1" "$top/after" || fail "the removal left the system otherwise than before (- before, + after)"
  echo "removed: nothing of them is left"
}
installed_version() { in_root dpkg-query -W -f='${Version}' "$1" 2>/dev/null; }

snapshot "$top/before"
if [ "$part" = install ]; then
  step "installing quorvalen and quorvalen-data $version"
  in_root apt-get install -y -qq --no-install-recommends "/tmp/debs/quorvalen_${version}_$arch.deb" \
    "/tmp/debs/quorvalen-data_${version}_all.deb" >"$top/install.log" 2>&1 || { tail -30 "$top/install.log"; fail "apt-get install"; }
  [ "$(installed_version quorvalen)" = "$version" ] && [ "$(installed_version quorvalen-data)" = "$version" ] ||
    fail "installed: $(in_root dpkg -l 'quorvalen*')"
  [ "$(in_root /usr/bin/quorvalen --version)" = "quorvalen $version" ] || fail "quorvalen --version"
  play
  remove_all "$top/before"
else
  step "installing 1.0.0, then upgrading to $version"
  in_root apt-get install -y -qq --no-install-recommends "/tmp/debs/quorvalen_1.0.0_$arch.deb" >"$top/install.log" 2>&1 ||
    { tail -30 "$top/install.log"; fail "apt-get install of 1.0.0"; }
  [ "$(in_root dpkg -S /usr/share/quorvalen/data/music.zik | cut -d: -f1)" = quorvalen ] || fail "1.0.0 does not hold the data"
  [ "$(in_root /usr/bin/quorvalen --version)" = "quorvalen 1.0.0" ] || fail "1.0.0's quorvalen --version"
  in_root apt-get install -y -qq --no-install-recommends "/tmp/debs/quorvalen_${version}_$arch.deb" \
    "/tmp/debs/quorvalen-data_${version}_all.deb" >"$top/upgrade.log" 2>&1 || { tail -30 "$top/upgrade.log"; fail "the upgrade"; }
  [ "$(installed_version quorvalen)" = "$version" ] && [ "$(installed_version quorvalen-data)" = "$version" ] ||
    fail "after the upgrade: $(in_root dpkg -l 'quorvalen*')"
  for f in "$source"/data/*; do
    name=$(basename "$f")
    [ "$(in_root dpkg -S "/usr/share/quorvalen/data/$name" | cut -d: -f1)" = quorvalen-data ] ||
      fail "$name is not quorvalen-data's after the upgrade"
    cmp -s "$f" "$root/usr/share/quorvalen/data/$name" || fail "$name differs from data/ after the upgrade"
  done
  [ "$(in_root /usr/bin/quorvalen --version)" = "quorvalen $version" ] || fail "quorvalen --version after the upgrade"
  echo "upgraded: the data is quorvalen-data's, byte for byte"
  play
  remove_all "$top/before"
fi
step "done"
