#!/usr/bin/env bash
# Starts Pastframe on the user's X display, or, when there is none, inside a private virtual
# X session (Xvfb, window manager, D-Bus, keyring, PulseAudio) and says how to look at it.
set -u
binary=${1:?usage: run.sh PATH-TO-pastframe}
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$binary"
fi
here=$(cd "$(dirname "$0")" && pwd)
echo "run: no X display is set; starting Pastframe inside a private virtual X session." >&2
echo "run: a screenshot of that session is written to ${PASTFRAME_SCREENSHOT:-/tmp/pastframe-screen.png} every 10 s; Ctrl+C stops it." >&2
PASTFRAME_SHOW_NOTIFICATIONS=1 exec "$here/test-session.sh" run -- bash -c '
  shot=${PASTFRAME_SCREENSHOT:-/tmp/pastframe-screen.png}
  "$0" & app=$!
  trap "kill $app 2>/dev/null; wait $app" INT TERM
  while kill -0 $app 2>/dev/null; do
    sleep 10
    import -display "$DISPLAY" -window root "$shot" 2>/dev/null
  done
  wait $app
' "$binary"
