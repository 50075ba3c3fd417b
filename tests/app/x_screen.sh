# Shell functions the end-to-end scripts share on a virtual X screen: waiting for
# the show to draw, and pressing a key until the program ends. Sourced (with `.`)
# inside the xvfb-run shell; needs xwd, ImageMagick's convert and xdotool.

# wait_for_picture PID SHOT SECONDS: takes screenshots into the PNG file SHOT
# every quarter second until one is not black (mean above 0.02), PID has ended or
# SECONDS have passed. Succeeds when a picture was seen; SHOT then holds it.
wait_for_picture() {
  _give_up=$(( $(date +%s) + $3 ))
  while [ "$(date +%s)" -lt $_give_up ] && kill -0 "$1" 2>/dev/null; do
    sleep 0.25
    if xwd -root -silent 2>/dev/null | convert xwd:- "$2" 2>/dev/null; then
      _mean=$(convert "$2" -format "%[fx:mean]" info: 2>/dev/null)
      awk -v m="$_mean" "BEGIN { exit !(m > 0.02) }" && return 0
    fi
  done
  return 1
}

# press_until_gone PID KEY TIMES: presses KEY every half second, at most TIMES
# times, while PID runs (a key pressed while the window is still being set up can
# be lost), then waits for PID and returns its exit status.
press_until_gone() {
  _n=0
  while kill -0 "$1" 2>/dev/null && [ $_n -lt "$3" ]; do
    xdotool key "$2" 2>/dev/null
    sleep 0.5
    _n=$((_n + 1))
  done
  wait "$1"
}

# wait_for_window PID SECONDS: waits until PID shows a visible window titled
# Quorvalen, or has ended, or SECONDS have passed; succeeds when it shows one.
wait_for_window() {
  _give_up=$(( $(date +%s) + $2 ))
  while [ "$(date +%s)" -lt $_give_up ] && kill -0 "$1" 2>/dev/null; do
    xdotool search --onlyvisible --pid "$1" --name "^Quorvalen\$" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}
