#!/bin/sh
# A system install (as root) and then a user's install from the same build
# folder, as the README shows them, on a small project of its own that takes the
# install record's rules from ours (cmake/install_record.cmake): the user's
# install must end with 0 and leave its own record, though root's record was in
# the way. Needs root (the user is then nobody) or a user with sudo that asks
# for no password; ends with 77 (skipped) otherwise.
# Usage: system_then_user.sh SOURCE_DIR
source="$(cd "$1" && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
if [ "$(id -u)" = 0 ]; then
  as_root() { "$@"; }
  as_user() { setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"; }
elif sudo -n true 2>/dev/null; then
  as_root() { sudo -n "$@"; }
  as_user() { "$@"; }
else
  echo "SKIPPED: needs root or sudo without a password"
  exit 77
fi
top=$(mktemp -d)
trap 'as_root rm -rf "$top"' EXIT
chmod 755 "$top"
mkdir "$top/project" "$top/user"
cat >"$top/project/CMakeLists.txt" <<END
cmake_minimum_required(VERSION 3.25)
project(record_check NONE)
include("$source/cmake/install_record.cmake")
install(FILES "$top/project/CMakeLists.txt" DESTINATION share/record_check)
END
[ "$(id -u)" = 0 ] && chown -R nobody:nogroup "$top/project" "$top/user"
as_user cmake -S "$top/project" -B "$top/project/build" >"$top/configure.log" 2>&1 || { cat "$top/configure.log"; fail "configuring"; }
as_root cmake --install "$top/project/build" --prefix "$top/system" >"$top/system.log" 2>&1 || { cat "$top/system.log"; fail "the system install"; }
[ "$(stat -c %u "$top/project/build/install_manifest.txt")" = 0 ] || fail "the system install's record is not root's"
as_user cmake --install "$top/project/build" --prefix "$top/user" >"$top/user.log" 2>&1
status=$?
cat "$top/user.log"
[ $status -eq 0 ] || fail "the user's install after the system's ended with $status"
[ "$(cat "$top/project/build/install_manifest.txt")" = "$top/user/share/record_check/CMakeLists.txt" ] ||
  fail "the record does not list the user's install: $(cat "$top/project/build/install_manifest.txt")"
echo "the user's install after root's ended with 0 and left its own record"
