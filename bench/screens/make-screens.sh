#!/usr/bin/env bash
# Makes the screenshot set that text recognition is scored on: real applications on the test
# desktop (Xvfb 1920x1080, openbox), one per screenshot, each showing text known in advance.
# Each screenshot NAME gets, in OUT (default: this folder):
#   NAME.png      the frame as the recorder captures it (capture_screen)
#   NAME.windows  the window layout the capturer handed over with it
#   NAME.score    the rectangle of the application's own content (x y w h): only lines found
#                 there are scored, so window titles, tabs and address bars do not count
#   NAME.truth    the known text, line by line in reading order
#   desktop.*     four overlapping windows at once, for the time of a busy frame (no .truth)
#
#   scripts/test-session.sh run -- bench/screens/make-screens.sh [BUILD_DIR] [OUT]
#
# Needs xterm, chromium, firefox-esr, xdotool, x11-utils and imagemagick (scripts/setup.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
out=${2:-$here}
content=$here/content
mkdir -p "$out"
[ -n "${DISPLAY:-}" ] || { echo "make-screens: no DISPLAY; run inside scripts/test-session.sh" >&2; exit 2; }
for tool in xterm chromium firefox-esr xdotool xwininfo convert; do
  command -v "$tool" >/dev/null || { echo "make-screens: $tool is missing (scripts/setup.sh installs it)" >&2; exit 2; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# start NAME CMD...: runs an application in the background and remembers it for stop_all.
start() { local name=$1; shift; "$@" >"$work/$name.log" 2>&1 & pids+=($!); }
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
  sleep 1
}
# window_of CLASS: the newest visible window of a WM_CLASS, waiting up to 60 s for it.
window_of() {
  local id="" i
  for ((i = 0; i < 120; i++)); do
    id=$(xdotool search --onlyvisible --class "$1" 2>/dev/null | tail -n1 || true)
    [ -n "$id" ] && break
    sleep 0.5
  done
  [ -n "$id" ] || { echo "make-screens: no window of class $1 came up" >&2; exit 1; }
  echo "$id"
}
# client_rect WINDOW: "x y w h" of a window's client area on the root.
client_rect() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^ *Width:/ {w=$NF} /^ *Height:/ {h=$NF} END {print x, y, w, h}'
}
# colour_rect PNG COLOUR: "x y w h" of the box holding every pixel of exactly that colour (a
# page's own background, which the browser's tabs and address bar do not use).
colour_rect() {
  convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -trim -format '%X %Y %w %h' info: |
    sed 's/+//g'
}
shoot() { # shoot NAME TRUTH SCORE_RECT
  "$build/bench/capture_screen" "$out/$1.png" >/dev/null
  echo "$3" >"$out/$1.score"
  cp "$2" "$out/$1.truth"
  echo "make-screens: $1 ($3)"
}
settle() { xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; sleep "${2:-2}"; }

terminal() { # terminal NAME FG BG [xterm options...]
  local name=$1 fg=$2 bg=$3; shift 3
  start "$name" xterm -class XTerm -geometry 96x30+160+90 -fg "$fg" -bg "$bg" "$@" \
    -e sh -c "cat '$content/terminal.txt'; exec sleep 600"
  local id; id=$(window_of XTerm)
  settle "$id"
  shoot "$name" "$content/terminal.truth" "$(client_rect "$id")"
  stop_all
}
terminal xterm-bitmap-light black white
terminal xterm-bitmap-dark '#d0d0d0' '#1c1c1c'
terminal xterm-dejavu-light black white -fa 'DejaVu Sans Mono' -fs 8.25
terminal xterm-dejavu-dark '#d0d0d0' '#1c1c1c' -fa 'DejaVu Sans Mono' -fs 8.25
# Dim grey on near-black, a common theme and the faintest text a terminal shows.
terminal xterm-dim-bitmap '#858585' '#101010'
terminal xterm-dim-dejavu '#7a7a7a' '#141414' -fa 'DejaVu Sans Mono' -fs 9

start dialog "$build/bench/sample_dialog"
id=$(window_of sample_dialog)
settle "$id"
shoot qt-dialog "$content/dialog.truth" "$(client_rect "$id")"
stop_all

chromium_page() { # chromium_page NAME PAGE BACKGROUND
  start "$1" chromium --no-sandbox --user-data-dir="$work/chromium-$1" --no-first-run --no-default-browser-check \
    --disable-gpu --disable-features=Translate,MediaRouter --password-store=basic --force-device-scale-factor=1 \
    --test-type --window-position=120,40 --window-size=1500,960 "file://$content/$2.html"
  local id; id=$(window_of chromium)
  settle "$id" 5
  "$build/bench/capture_screen" "$work/probe.png" >/dev/null
  shoot "$1" "$content/$2.truth" "$(colour_rect "$work/probe.png" "$3")"
  stop_all
}
chromium_page chromium-light page-light '#fefefa'
chromium_page chromium-dark page-dark '#16181c'
chromium_page chromium-table table '#fdfcf4'

firefox_profile() {
  local profile=$work/firefox-$1
  mkdir -p "$profile"
  cat >"$profile/user.js" <<'PREFS'
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("extensions.autoDisableScopes", 15);
PREFS
  echo "$profile"
}
firefox_page() { # firefox_page NAME PAGE BACKGROUND
  local profile; profile=$(firefox_profile "$1")
  start "$1" firefox-esr --no-remote --new-instance --profile "$profile" --width 1500 --height 960 \
    "file://$content/$2.html"
  local id; id=$(window_of firefox-esr)
  xdotool windowmove "$id" 120 40 >/dev/null 2>&1 || true
  settle "$id" 6
  "$build/bench/capture_screen" "$work/probe.png" >/dev/null
  shoot "$1" "$content/$2.truth" "$(colour_rect "$work/probe.png" "$3")"
  stop_all
}
firefox_page firefox-light page-light '#fefefa'
firefox_page firefox-dark page-dark '#16181c'
firefox_page firefox-table table '#fdfcf4'

# A busy frame: a browser, a terminal, the dialog and a second browser page over each other.
profile=$(firefox_profile desktop)
start firefox firefox-esr --no-remote --new-instance --profile "$profile" --width 1100 --height 820 \
  "file://$content/page-light.html"
id=$(window_of firefox-esr); xdotool windowmove "$id" 40 30 >/dev/null 2>&1 || true; settle "$id" 5
start chromium chromium --no-sandbox --user-data-dir="$work/chromium-desktop" --no-first-run \
  --no-default-browser-check --disable-gpu --password-store=basic --force-device-scale-factor=1 --test-type \
  --window-position=760,140 --window-size=1100,800 "file://$content/table.html"
id=$(window_of chromium); settle "$id" 5
start xterm xterm -class XTerm -geometry 96x30+300+480 -fg '#d0d0d0' -bg '#1c1c1c' \
  -e sh -c "cat '$content/terminal.txt'; exec sleep 600"
id=$(window_of XTerm); settle "$id"
start dialog "$build/bench/sample_dialog"
id=$(window_of sample_dialog); settle "$id"
"$build/bench/capture_screen" "$out/desktop.png" >/dev/null
echo "make-screens: desktop (timing only)"
stop_all
