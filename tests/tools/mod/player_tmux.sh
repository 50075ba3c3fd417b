#!/bin/sh
# quorvalen-mod play on a real terminal: tmux runs it (SDL's dummy sound
# driver plays in real time into nothing), send-keys types, capture-pane reads
# the screen. The position moves, stops while paused and moves on after, a seek
# moves it one order on, n shows the next file's title, q and Ctrl-C end it with
# the terminal as it was (settings, main screen, cursor); without a terminal
# one line per file and no control codes. Asserts order and end, not speed.
# Usage: player_tmux.sh BIN_DIR SOURCE_DIR
bin="$1"
source_dir="$2"
command -v tmux >/dev/null || { echo "tmux is not installed (scripts/deps installs it)" >&2; exit 1; }
scratch=$(mktemp -d)
socket="$scratch/tmux.socket"
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() {
  echo "FAIL: $*" >&2
  [ -f "$scratch/screen.txt" ] && { echo "--- last screen:" >&2; cat "$scratch/screen.txt" >&2; }
  exit 1
}

# Two modules: the show's, and a copy of it under another title (at byte 17).
first="$scratch/first.xm"
second="$scratch/second.xm"
cp "$source_dir/data/music.zik" "$first"
cp "$first" "$second"
printf 'Second tune here    ' | dd of="$second" bs=1 seek=17 conv=notrunc 2>/dev/null
title=$(dd if="$first" bs=1 skip=17 count=20 2>/dev/null | tr -d '\000' | sed 's/ *$//')

screen() { tmux -S "$socket" capture-pane -p -t player > "$scratch/screen.txt" 2>/dev/null; cat "$scratch/screen.txt"; }
# The position line: "order N/M   pattern P   row R/64   M:SS.T / ...".
order_shown() { screen | sed -n 's/^order *\([0-9]*\)\/.*/\1/p' | head -n 1; }
time_shown() { screen | sed -n 's/^order .*  \([0-9]*\):\([0-9.]*\) \/ .*/\1 \2/p' | head -n 1 | awk '{ printf "%.1f", $1 * 60 + $2 }'; }
# Waits (at most 60 s, polling) until the shell condition holds.
until_true() {
  n=0
  while ! eval "$1"; do
    n=$((n + 1)); [ $n -lt 600 ] || return 1
    sleep 0.1
  done
}
later() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

start_player() {
  # The pane's shell notes the terminal's settings before and after, and the status.
  tmux -S "$socket" new-session -d -s player -x 100 -y 40 \
    "stty -a > $scratch/stty.before; SDL_AUDIODRIVER=dummy $bin/quorvalen-mod play $* 2>$scratch/stderr.txt; \
     echo \$? > $scratch/status; stty -a > $scratch/stty.after; sleep 600" || fail "tmux cannot start"
  until_true 'screen | grep -q "^order "' || fail "the player did not show a position"
}

ended_cleanly() {
  until_true "[ -f $scratch/status ]" || fail "the player did not end ($1)"
  [ "$(cat "$scratch/status")" = 0 ] || fail "exit status $(cat "$scratch/status") after $1"
  cmp -s "$scratch/stty.before" "$scratch/stty.after" || fail "terminal settings changed after $1"
  [ "$(tmux -S "$socket" display -p -t player '#{alternate_on}')" = 0 ] || fail "still on the alternate screen after $1"
  [ "$(tmux -S "$socket" display -p -t player '#{cursor_flag}')" = 1 ] || fail "cursor hidden after $1"
  screen | grep -q "^order " && fail "the player's screen is still shown after $1"
  tmux -S "$socket" kill-session -t player
  rm -f "$scratch/status"
}

start_player "$first" "$second"
screen | head -n 1 | grep -qF "$title" || fail "no title '$title' on the first line"
screen | head -n 1 | grep -qF "[1/2]" || fail "not file 1 of 2"
screen | grep -q "^ 1 " || fail "no channel lines"
t1=$(time_shown)
until_true 'later "$(time_shown)" "$t1"' || fail "the position does not move"

# Pause: the position stands (five readings over a second); resumed, it moves on.
tmux -S "$socket" send-keys -t player Space
until_true 'screen | grep -q PAUSED' || fail "no PAUSED shown"
p=$(time_shown)
for i in 1 2 3 4 5; do
  sleep 0.2
  [ "$(time_shown)" = "$p" ] || fail "the position moved while paused: $p, then $(time_shown)"
done
tmux -S "$socket" send-keys -t player Space
until_true 'later "$(time_shown)" "$p"' || fail "the position does not move after the pause"

# A seek: one order on from the one heard.
o=$(order_shown)
tmux -S "$socket" send-keys -t player Right
until_true 'screen | grep -q "^to order "' || fail "no seek message"
target=$(screen | sed -n 's/^to order \([0-9]*\)$/\1/p')
[ "$target" -eq $((o + 1)) ] || [ "$target" -eq $((o + 2)) ] || fail "seek from order $o went to $target"
until_true '[ "$(order_shown)" = "$target" ]' || fail "order $target is not shown after the seek"

# The volume: down one step shows -1.0 dB.
tmux -S "$socket" send-keys -t player Down
until_true 'screen | grep -q "^volume 0.89 (-1.0 dB)"' || fail "volume down is not shown"

# The next file: its title.
tmux -S "$socket" send-keys -t player n
until_true 'screen | head -n 1 | grep -q "Second tune here   \[2/2\]"' || fail "n did not show the second file"
tmux -S "$socket" send-keys -t player q
ended_cleanly "q"

# Ctrl-C, and SIGTERM, end it the same way.
start_player "$first"
tmux -S "$socket" send-keys -t player C-c
ended_cleanly "Ctrl-C"
start_player "$first" --loop
shell_pid=$(tmux -S "$socket" display -p -t player '#{pane_pid}')
player_pid=$(pgrep -P "$shell_pid" -x quorvalen-mod) || fail "no player process under the pane's shell"
kill -TERM "$player_pid"
ended_cleanly "SIGTERM"

# Without a terminal: one line per file, no escape sequences, the list in order.
SDL_AUDIODRIVER=dummy "$bin/quorvalen-mod" play "$first" "$second" --seconds 0.5 </dev/null >"$scratch/plain.txt" 2>&1 ||
  fail "plain run failed: $(cat "$scratch/plain.txt")"
[ "$(wc -l < "$scratch/plain.txt")" -eq 2 ] || fail "plain run printed: $(cat "$scratch/plain.txt")"
grep -q "$(printf '\033')" "$scratch/plain.txt" && fail "control codes in the plain output"
head -n 1 "$scratch/plain.txt" | grep -q "^$first: XM, 10 channels, 24 orders, 0.5 s$" || fail "first line: $(head -n 1 "$scratch/plain.txt")"
tail -n 1 "$scratch/plain.txt" | grep -q "^$second: " || fail "second line: $(tail -n 1 "$scratch/plain.txt")"
# With --loop, a file it cannot play is reported once, however often the list
# comes round, and passed over.
bad="$scratch/notes.txt"
echo "not music" > "$bad"
SDL_AUDIODRIVER=dummy "$bin/quorvalen-mod" play --loop "$first" "$bad" --seconds 0.3 </dev/null >"$scratch/loop.txt" 2>&1 &
looper=$!
until_true '[ "$(grep -c "^$first: " "$scratch/loop.txt")" -ge 3 ]' || { kill $looper; fail "the list did not come round three times: $(cat "$scratch/loop.txt")"; }
kill -TERM $looper
wait $looper
[ "$(grep -c "is not a module" "$scratch/loop.txt")" -eq 1 ] || fail "the refusal is not said once: $(cat "$scratch/loop.txt")"

echo "ok: the player in tmux"
