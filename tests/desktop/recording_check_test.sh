#!/bin/sh
# recording_check.awk on made-up recordings of a made-up render: what passes
# (the render heard whole, with silence played between; a recorder's own loss
# or garbling that the other recorder does not share) and every fault it must
# catch at the sink, that is in every recording: frames left out, silence in
# place of music, the ring's old bytes played, a block played twice, a changed
# sample, one channel lost; and recordings it cannot walk.
# Usage: recording_check_test.sh path/to/recording_check.awk
check="$1"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
failures=0

# The render: 200 frames of silence, then 40000 frames of music in which no
# two frames are alike (left counts up, right counts down), then silence.
awk 'BEGIN {
  for (i = 0; i < 200; i++) print 0, 0
  for (i = 1; i <= 40000; i++) print (i % 30000) + 1, -(i % 20000) - 1
  for (i = 0; i < 500; i++) print 0, 0
}' >"$work/render"

# make NAME EDITS: a recording of the render's music (render frames 200 ..
# 40199) after 1000 frames of silence, changed by EDITS, a list of
#   lose:FROM:TO      music frames FROM .. TO-1 left out
#   silence:AT:N      N silent frames played before music frame AT
#   hush:FROM:TO      music frames FROM .. TO-1 heard as silence
#   old:FROM:TO:BACK  music frames FROM .. TO-1 replaced by those BACK frames earlier
#   twice:FROM:TO     music frames FROM .. TO-1 heard twice
#   left:FROM:TO      the left channel of FROM .. TO-1 silent
#   change:AT         music frame AT one step off
make() {
  awk -v edits="$2" 'NR > 200 && NR <= 40200 { music[NR - 201] = $1 " " $2 }
  END {
    n = split(edits, list, " ")
    for (i = 0; i < 1000; i++) print "0 0"
    for (f = 0; f < 40000; f++) {
      out = music[f]; skip = 0; before = ""; again = 0
      for (e = 1; e <= n; e++) {
        split(list[e], p, ":")
        if (p[1] == "lose" && f >= p[2] && f < p[3]) skip = 1
        if (p[1] == "silence" && f == p[2]) for (k = 0; k < p[3]; k++) print "0 0"
        if (p[1] == "hush" && f >= p[2] && f < p[3]) out = "0 0"
        if (p[1] == "old" && f >= p[2] && f < p[3]) out = music[f - p[4]]
        if (p[1] == "twice" && f == p[3]) again = 1
        if (p[1] == "left" && f >= p[2] && f < p[3]) { split(out, lr, " "); out = "0 " lr[2] }
        if (p[1] == "change" && f == p[2]) { split(out, lr, " "); out = (lr[1] + 1) " " lr[2] }
      }
      if (again) for (e = 1; e <= n; e++) {
        split(list[e], p, ":")
        if (p[1] == "twice") for (k = p[2]; k < p[3]; k++) print music[k]
      }
      if (!skip) print out
    }
    for (i = 0; i < 300; i++) print "0 0"
  }' "$work/render" >"$work/$1"
}

# expect WANT WHAT NAME...: the check of the recordings NAME... passes (WANT
# pass) or fails (fail), and its output holds WHAT.
expect() {
  _want=$1
  _what=$2
  shift 2
  _files=""
  for _name in "$@"; do _files="$_files $work/$_name"; done
  awk -v name=case -f "$check" "$work/render" $_files >"$work/out" 2>&1
  _status=$?
  if { [ "$_want" = pass ] && [ $_status -ne 0 ]; } || { [ "$_want" = fail ] && [ $_status -eq 0 ]; } ||
     ! grep -q -- "$_what" "$work/out"; then
    echo "FAIL: $* should $_want with \"$_what\"; it ended with $_status:"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  fi
}

make whole ""
make waited "silence:5000:2048 silence:30000:777"
make lost_a "lose:12000:13024"
make lost_b "lose:20000:21024 lose:30000:32048"
make hushed "hush:12000:13024"
make stale "old:30000:31024:28224"
make doubled "twice:15000:16024"
make changed "change:25000"
make one_side "left:18000:19024"
make cut_start "lose:0:1024"
awk 'BEGIN { for (i = 0; i < 5000; i++) print 0, 0 }' >"$work/silent"
awk 'BEGIN { for (i = 0; i < 1000; i++) print 0, 0; for (i = 0; i < 9000; i++) print 7, 7 }' >"$work/noise"

# What a good sink gives, heard by good recorders.
expect pass "0.907 s of the render reached the sink sample for sample (40000 frames" whole whole
expect pass "0.064 s of silence played between" waited whole
# A recorder's own faults, where the other recorder holds those frames.
expect pass "frames 12000 to 13024, not held by recording 1, are held by another: its own loss" lost_a whole
expect pass "frames 12000 to 13024, not held by recording 2, are held by another" lost_b lost_a
expect pass "frames 0 to 1024, not held by recording 1" cut_start whole
expect pass "frames 12000 to 13024, not held by recording 1" hushed whole
expect pass "frames 17999 to 19025, not held by recording 1" one_side whole
expect pass "frames 29999 to 31025, not held by recording 2" whole stale
expect pass "frames 24999 to 25002, not held by recording 1" changed whole
# The same faults at the sink: in every recording, or in the only one.
expect fail "frames 12000 to 13024, as they are, reached no recording: not the sink either" lost_a lost_a
expect fail "frames 12000 to 13024, as they are, reached no recording" lost_a
expect fail "frames 12000 to 13024, as they are, reached no recording" hushed hushed
expect fail "frames 0 to 1024, as they are, reached no recording" cut_start
expect fail "frames 17999 to 19025, as they are, reached no recording" one_side one_side
expect fail "frames 29999 to 31025, as they are, reached no recording" stale stale
expect fail "frames 24999 to 25002, as they are, reached no recording" changed changed
expect fail "frames 16023 to 16025, as they are, reached no recording" doubled doubled
expect fail "as they are, reached no recording" doubled
# Recordings that cannot be walked.
expect fail "recording 2 (.*) is silent" whole silent
expect fail "recording 1 differs from the render from its frame 1000 on" noise whole
expect fail "no recording"

[ $failures -eq 0 ] || exit 1
echo "recording_check: all cases as expected"
