#!/usr/bin/env bash
# Records the second screen sequence the reading of changes is checked on: a terminal in its own
# bitmap font (xterm, 100x30, at +50+50) printing a log of lines alike until it scrolls, two lines
# a shot, as a recorder taking a frame every 2 s sees a terminal printing a line a second. The lines
# are set close: the descenders of a line reach into the margin of the line below, and the line
# that scrolls to the top loses them. Each step N gives, in OUT (default: this folder), NN-step.png
# and NN-step.windows (capture_screen) and NN-step.content: the terminal's client area, "x y w h".
#
#   scripts/test-session.sh run -- tests/capture/tesseract/terminal-log/make-terminal-log.sh [BUILD_DIR] [OUT]
#
# Needs xterm, xdotool, xwininfo (scripts/setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../../build}" && pwd)
out=${2:-$here}
mkdir -p "$out"
[ -n "${DISPLAY:-}" ] || { echo "make-terminal-log: no DISPLAY; run inside scripts/test-session.sh" >&2; exit 2; }
for tool in xterm xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "make-terminal-log: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

: >"$work/log.txt"
xterm -class XTerm -title walk -geometry 100x30+50+50 -e sh -c "tail -f '$work/log.txt'" >"$work/xterm.log" 2>&1 &
pid=$!
terminal=""
for ((i = 0; i < 120; i++)); do
  terminal=$(xdotool search --onlyvisible --name walk 2>/dev/null | tail -n1 || true)
  [ -n "$terminal" ] && break
  sleep 0.5
done
[ -n "$terminal" ] || { echo "make-terminal-log: the terminal did not come up" >&2; exit 1; }
xdotool mousemove 1500 900

client_rect() { # client_rect WINDOW: "x y w h" of a window's client area on the root
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
step=0
shoot() { # shoot WHAT
  sleep 1.5
  local name; name=$(printf '%02d-%s' "$step" "$1")
  "$build/bench/capture_screen" "$out/$name.png" >/dev/null
  client_rect "$terminal" >"$out/$name.content"
  echo "make-terminal-log: $name"
  step=$((step + 1))
}
logged=0
log() {
  logged=$((logged + 1))
  echo "walkline $logged the quokka harbour lantern $((logged * 7919 % 32768))" >>"$work/log.txt"
}

for ((i = 0; i < 27; i++)); do log; done
shoot filled
for s in 1 2 3 4 5 6 7 8 9; do
  log; log
  shoot "scrolled-$s"
done
