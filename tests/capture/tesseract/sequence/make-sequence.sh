#!/usr/bin/env bash
# Records the screen sequence that the reading of changes is checked on: real applications on the
# test desktop (Xvfb 1920x1080, openbox), one screenshot after each thing a user does:
#   a browser page of distinct paragraphs, a terminal in dim grey on near-black printing lines in
#   front of it and a second terminal behind; the terminal prints, the page scrolls (by the wheel
#   and by a page), the terminal is moved, another window is brought to the front, and back.
# Each step N gives, in OUT (default: this folder), NN-step.png and NN-step.windows (capture_screen:
# the recorder's own screenshot and window layout), and NN-step.content: the applications' own
# content, one "x y w h" a line (the terminals' client areas, the browser's page), without title
# bars, tabs and address bar.
#
#   scripts/test-session.sh run -- tests/capture/tesseract/sequence/make-sequence.sh [BUILD_DIR] [OUT]
#
# Needs xterm, chromium, xdotool (scripts/setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../../build}" && pwd)
out=${2:-$here}
mkdir -p "$out"
[ -n "${DISPLAY:-}" ] || { echo "make-sequence: no DISPLAY; run inside scripts/test-session.sh" >&2; exit 2; }
for tool in xterm chromium xdotool xwininfo convert; do
  command -v "$tool" >/dev/null || { echo "make-sequence: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
start() { local name=$1; shift; "$@" >"$work/$name.log" 2>&1 & pids+=($!); }
window_of() { # window_of --class CLASS | --name TITLE: the newest visible window that matches
  local id="" i
  for ((i = 0; i < 120; i++)); do
    id=$(xdotool search --onlyvisible "$1" "$2" 2>/dev/null | tail -n1 || true)
    [ -n "$id" ] && break
    sleep 0.5
  done
  [ -n "$id" ] || { echo "make-sequence: no window $1 $2 came up" >&2; exit 1; }
  echo "$id"
}
client_rect() { # client_rect WINDOW: "x y w h" of a window's client area on the root
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
page_rect() { # page_rect PNG: "x y w h" of the box holding every pixel of the page's background
  convert "$1" -fill black +opaque '#fbfaf6' -fill white -opaque '#fbfaf6' -trim -format '%X %Y %w %h\n' info: |
    sed 's/+//g'
}
step=0
shoot() { # shoot WHAT
  sleep 1.5
  local name; name=$(printf '%02d-%s' "$step" "$1")
  "$build/bench/capture_screen" "$out/$name.png" >/dev/null
  { page_rect "$out/$name.png"; client_rect "$terminal"; client_rect "$second"; } >"$out/$name.content"
  echo "make-sequence: $name"
  step=$((step + 1))
}

# The page: forty paragraphs, each with words of its own, so that every scroll shows new text.
words=(harbour lantern quartz meadow pelican marmalade falcon granite orchard velvet compass
  thistle juniper cobalt saffron glacier meridian walnut heron copper tundra basalt willow ember
  lagoon prairie citadel ferret mosaic nectar obsidian paprika quiver raven sorrel tamarind)
{
  echo '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Field notes</title><style>'
  echo 'body { background: #fbfaf6; color: #202020; margin: 24px 48px; font: 15px "DejaVu Sans", sans-serif; line-height: 1.6; }'
  echo 'h1 { font-size: 22px; } </style></head><body><h1>Field notes from the northern survey</h1>'
  for ((p = 1; p <= 40; p++)); do
    a=${words[$((p % ${#words[@]}))]} b=${words[$(((p * 7) % ${#words[@]}))]} c=${words[$(((p * 11 + 3) % ${#words[@]}))]}
    echo "<p>Paragraph $p: the $a survey team reached camp $((p * 37)) near the $b ridge before noon.<br>"
    echo "They logged $((p * 13 + 5)) samples of $c rock and marked route $((p * 3 + 100)) for the next visit.</p>"
  done
  echo '</body></html>'
} >"$work/page.html"

start chromium chromium --no-sandbox --user-data-dir="$work/chromium" --no-first-run --no-default-browser-check \
  --disable-gpu --disable-smooth-scrolling --disable-features=Translate,MediaRouter --password-store=basic \
  --force-device-scale-factor=1 --test-type --window-position=40,30 --window-size=1240,960 "file://$work/page.html"
browser=$(window_of --class chromium)
sleep 5

: >"$work/second.txt"
printf 'backup finished: 412 files, 88 MB\nnext run scheduled for 02:00\n' >"$work/second.txt"
start second xterm -class XTerm -title backups -geometry 70x16+1180+80 -fg black -bg '#f4f4ee' \
  -e sh -c "tail -f '$work/second.txt'"
second=$(window_of --name backups)
sleep 1

: >"$work/lines.txt"
start terminal xterm -class XTerm -title build -geometry 80x20+900+520 -fg '#8a8a8a' -bg '#121212' \
  -fa 'DejaVu Sans Mono' -fs 9 -e sh -c "tail -f '$work/lines.txt'"
terminal=$(window_of --name build)
xdotool mousemove 400 600
print() { echo "$1" >>"$work/lines.txt"; }
front() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; xdotool windowraise "$1"; }
print '$ make -j4 survey'
print '[ 12%] Building CXX object core/harbour.cpp.o'
shoot start

print '[ 25%] Building CXX object core/lantern.cpp.o'
shoot terminal-line
print '[ 37%] Building CXX object core/quartz.cpp.o'
print '[ 50%] Linking CXX static library libcore.a'
shoot terminal-two-lines

xdotool mousemove 400 600 click 5 click 5
shoot page-wheel
xdotool mousemove 400 600 click 5 click 5 click 5
print '[ 62%] Building CXX object app/meadow.cpp.o'
shoot page-wheel-and-line
front "$browser"
xdotool key Next
front "$terminal"
shoot page-down

xdotool windowmove --sync "$terminal" 1000 640
shoot terminal-moved
print '[ 75%] Building CXX object app/pelican.cpp.o'
shoot moved-terminal-line

front "$browser"
shoot browser-in-front
front "$second"
shoot backups-in-front
echo 'disk check: 3 warnings on /dev/sdb' >>"$work/second.txt"
shoot backups-line
front "$terminal"
print '[100%] Built target survey'
shoot terminal-back
