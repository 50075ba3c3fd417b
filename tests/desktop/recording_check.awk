# Checks what reached a sound server's sink, recorded by two or more recorders
# at once, against the render of the same music.
# Usage: awk -v name=NAME -f recording_check.awk RENDER REC1 [REC2 ...]
# Each file holds one stereo frame a line ("LEFT RIGHT", as od -td2 -w4 prints
# 16-bit samples). Every recording is walked from its first sound against the
# render from the music's first sound, to its last sound:
#  - a frame equal to the render's next frame is that frame heard;
#  - a silent frame (0 0) that is not is silence the device played waiting for
#    the music (or silence in place of music lost, below);
#  - any other frame starts a stretch the recording does not hold: frames of
#    the render left out (it goes on from a later frame of the render), or
#    frames that are neither the render nor silence (the render's own frames
#    from an earlier point among them: the ring's old bytes, a block played
#    twice), up to where it goes on with the render again (the next min_run
#    frames, silence aside, agreeing). Where it never does, the check fails.
# The recorders record the same sink at the same time, so what one of them
# holds in its place, the render's frames one after the other with nothing
# else between, reached the sink; a stretch that only one recording does not
# hold is that recorder's own loss. The check passes when every frame of the
# render, from the music's first to the furthest frame any recording reached,
# and every place between two of them, is held by at least one recording: the
# same samples, in order, nothing missing, nothing else between. Prints one
# line per recording and a summary, frames counted from the music's first
# sound; exits 1 when the check fails.
BEGIN {
  silent = "0 0"
  min_run = 64             # frames that must agree after a stretch not held (1.5 ms)
  max_skip = 5 * 44100     # the most render frames a recording may leave out at once
  max_strange = 4096       # the most frames of neither the render nor silence at once
  strange_reach = 8192     # how far past the walk's place the render may go on after them
  recordings = 0
  furthest = 0
}

NR == FNR { made[++made_count] = $1 " " $2; next }
FNR == 1 {
  if (recordings) {
    walk()
    delete heard
  } else {
    made_at = first_sound(made, made_count)
    if (!made_at) { printf "%s: the render is silent\n", name; aborted = 1; exit 1 }
  }
  recordings++
  heard_count = 0
  file[recordings] = FILENAME
}
{ heard[++heard_count] = $1 " " $2 }

# first_sound(array, count): the index of the first frame that is not silent, 0 if none.
function first_sound(a, n,    i) {
  for (i = 1; i <= n; i++) if (a[i] != silent) return i
  return 0
}

# goes_on_from(k, h, last): the recording, from frame h on, holds the render's
# frames from k on for min_run frames (silent frames of the recording aside),
# or to the recording's last sound.
function goes_on_from(k, h, last,    agreed) {
  agreed = 0
  while (agreed < min_run && h <= last) {
    if (k > made_count) return 0
    if (heard[h] == made[k]) { agreed++; h++; k++ }
    else if (heard[h] == silent) h++
    else return 0
  }
  return 1
}

# not_held(r, from, to): recording r does not hold render frames from .. to - 1
# (counted from the music's first).
function not_held(r, from, to) {
  gaps[r]++
  gap_from[r, gaps[r]] = from
  gap_to[r, gaps[r]] = to
}

# walk(): the recording just read, against the render. Keeps for recording r
# reach[r] (render frames from the music's first that it reached), the
# stretches it does not hold, gap_from[r, i] .. gap_to[r, i] (i = 1 ..
# gaps[r]), left[r] (render frames left out), strange[r] (frames of neither
# the render nor silence) and quiet[r] (silent frames played in between).
function walk(    r, h, m, g, k, last, found) {
  r = recordings
  gaps[r] = 0; quiet[r] = 0; reach[r] = 0; left[r] = 0; strange[r] = 0
  h = first_sound(heard, heard_count)
  if (!h) { printf "%s: recording %d (%s) is silent\n", name, r, file[r]; failed = 1; return }
  last = heard_count
  while (heard[last] == silent) last--
  m = made_at
  while (h <= last) {
    if (m <= made_count && heard[h] == made[m]) { h++; m++; continue }
    if (heard[h] == silent) { h++; quiet[r]++; continue }
    # Frames of the render left out: the recording goes on from a later one.
    found = 0
    for (k = m + 1; k <= made_count && k <= m + max_skip; k++) {
      if (made[k] == heard[h] && goes_on_from(k, h, last)) { found = k; break }
    }
    if (found) {
      not_held(r, m - made_at, found - made_at)
      left[r] += found - m
      m = found
      continue
    }
    # Frames of neither: not held either, and with them the places on both
    # sides, so that another recording must show the render's frames there
    # one after the other, with nothing between.
    for (g = h + 1; g <= last && g < h + max_strange; g++) {
      if (heard[g] == silent) continue
      for (k = m; k <= made_count && k <= m + strange_reach; k++) {
        if (made[k] == heard[g] && goes_on_from(k, g, last)) { found = k; break }
      }
      if (found) break
    }
    if (!found) {
      printf "%s: recording %d differs from the render from its frame %d on (the render's %d): %s heard, %s made\n",
             name, r, h - 1, m - made_at, heard[h], m <= made_count ? made[m] : "nothing"
      failed = 1
      return
    }
    not_held(r, m - made_at - 1, found - made_at + 1)
    strange[r] += g - h
    left[r] += found - m
    h = g
    m = found
  }
  reach[r] = m - made_at
  if (reach[r] > furthest) furthest = reach[r]
  printf "%s: recording %d holds the render's frames 0 to %d in order", name, r, reach[r]
  if (gaps[r]) {
    printf " but for %d stretches (%d frames left out, %d frames of neither the render nor silence), first %d to %d",
           gaps[r], left[r], strange[r], gap_from[r, 1], gap_to[r, 1]
  }
  printf "; %.3f s of silence played between\n", quiet[r] / 44100
}

# held(r, from, to): recording r holds every render frame from .. to - 1 and
# nothing else between them.
function held(r, from, to,    i) {
  if (reach[r] < to) return 0
  for (i = 1; i <= gaps[r]; i++) if (gap_from[r, i] < to && from < gap_to[r, i]) return 0
  return 1
}

# held_by_another(r, from, to): another recording than r holds from .. to - 1.
function held_by_another(r, from, to,    q) {
  for (q = 1; q <= recordings; q++) if (q != r && held(q, from, to)) return 1
  return 0
}

END {
  if (aborted) exit 1
  if (!recordings) { printf "%s: no recording\n", name; exit 1 }
  walk()
  if (failed) exit 1
  # Every stretch that a recording does not hold, up to the furthest frame
  # heard, is held by another one.
  for (r = 1; r <= recordings; r++) {
    for (i = 1; i <= gaps[r] + 1; i++) {
      from = i <= gaps[r] ? gap_from[r, i] : reach[r]
      to = i <= gaps[r] ? gap_to[r, i] : furthest
      if (from >= to) continue
      if (!held_by_another(r, from, to)) {
        printf "%s: the render's frames %d to %d, as they are, reached no recording: not the sink either\n", name, from, to
        exit 1
      }
      if (i <= gaps[r]) printf "%s: frames %d to %d, not held by recording %d, are held by another: its own loss\n", name, from, to, r
    }
  }
  printf "%s: %.3f s of the render reached the sink sample for sample (%d frames from the music's first sound)\n",
         name, furthest / 44100, furthest
}
