#!/usr/bin/env bash
# A private headless desktop for the tests that need real components: Xvfb with openbox,
# a D-Bus session bus, the accessibility bus, PulseAudio with null sinks and a virtual
# microphone, an unlocked gnome-keyring, a notification daemon, a tray host and the desktop
# portal's GTK dialogs (started by the bus when asked for).
#
#   test-session.sh run -- CMD...   start the session, run CMD inside it, stop what was started
#   test-session.sh up              start it and print the variables to export
#   test-session.sh down            stop what `up` started
#
# Notifications reach dunst, which keeps them off the screen unless PASTFRAME_SHOW_NOTIFICATIONS=1.
#
# Every process it starts carries PASTFRAME_SESSION_TAG in its environment; `down` stops
# those and nothing else. A component that cannot start is reported and left out: tests
# that need it then skip with a printed reason.
set -u
# `run` makes a fresh folder so that several sessions can run side by side; `up` and `down`
# share one named folder.
if [ "${1:-}" = run ] && [ -z "${PASTFRAME_SESSION_DIR:-}" ]; then
  SESSION_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pastframe-test-session.XXXXXX")
else
  SESSION_DIR=${PASTFRAME_SESSION_DIR:-${TMPDIR:-/tmp}/pastframe-test-session}
fi
RUN=$SESSION_DIR/run LOG=$SESSION_DIR/log

say() { echo "test-session: $*" >&2; }

# Xvfb picks a free display number itself (-displayfd): a number that looks free in /tmp
# may still be taken through the abstract socket namespace by an X server of another root,
# and the tests must never run against someone else's desktop.
start_x() {
  local dnum="" i
  # -noreset: without it the server resets as the last client leaves (the check below), and a
  # client that connects meanwhile, such as the window manager, is turned away.
  start xvfb Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -ac -s 0 -noreset \
    +extension RANDR +extension MIT-SHM 3>"$RUN/display"
  for ((i = 0; i < 100; i++)); do
    dnum=$(head -n1 "$RUN/display" 2>/dev/null)
    [ -n "$dnum" ] && break
    kill -0 "$(cat "$RUN/xvfb.pid")" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$dnum" ]; then
    say "Xvfb did not come up (see $LOG/xvfb.log)"; return 1
  fi
  export DISPLAY=":$dnum"
  if ! wait_for 10 xdpyinfo -display "$DISPLAY" || ! owns_display "$dnum"; then
    say "the X server on $DISPLAY is not the Xvfb this session started; leaving the display out"
    unset DISPLAY; return 1
  fi
  start openbox openbox --sm-disable
  # A bound, not a pause: on a busy machine openbox may take more than ten seconds to take the screen.
  wait_for 60 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' || say "openbox did not come up"
  for _ in 1 2 3 4 5; do
    xrandr --output screen --primary >/dev/null 2>&1
    xrandr | grep -q ' connected primary ' && break
    sleep 0.2
  done
  # A session kept up for long must not blank: a blanked screen pauses recording.
  xset s off s noblank >/dev/null 2>&1 || say "could not switch the screen saver off"
  xset -dpms >/dev/null 2>&1 || true
  xsetroot -solid '#30475e' 2>/dev/null || true
}

# A client connects to the abstract socket "@/tmp/.X11-unix/X<n>" first, and that name is
# shared by every root in this network namespace: it must belong to the Xvfb we started.
owns_display() {
  local pid inode fd
  pid=$(cat "$RUN/xvfb.pid")
  kill -0 "$pid" 2>/dev/null || return 1
  inode=$(awk -v name="@/tmp/.X11-unix/X$1" '$8 == name {print $7; exit}' /proc/net/unix)
  [ -n "$inode" ] || return 1
  for fd in /proc/"$pid"/fd/*; do
    [ "$(readlink "$fd")" = "socket:[$inode]" ] && return 0
  done
  return 1
}

tagged() { grep -qzxF "PASTFRAME_SESSION_TAG=$SESSION_DIR" "/proc/$1/environ" 2>/dev/null; }
start() { local name=$1; shift; "$@" >"$LOG/$name.log" 2>&1 </dev/null & echo $! >"$RUN/$name.pid"; }
wait_for() {
  local t=$1; shift
  local i
  for ((i = 0; i < t * 10; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
# The bus and PulseAudio listen on sockets inside this session's own fresh 0700 folder, so
# nobody else answers there; names on the bus are checked against the process we started.
bus_owner_is() {
  local pid; pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ {print $2}')
  [ -n "$pid" ] && [ "$pid" = "$(cat "$RUN/$2.pid" 2>/dev/null)" ]
}

up() {
  mkdir -p "$RUN" "$LOG" "$SESSION_DIR/home" "$SESSION_DIR/xdg"
  chmod 700 "$SESSION_DIR/xdg" "$SESSION_DIR/home"
  export PASTFRAME_SESSION_TAG="$SESSION_DIR"
  export HOME="$SESSION_DIR/home"
  export XDG_RUNTIME_DIR="$SESSION_DIR/xdg"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  export XDG_SESSION_TYPE=x11
  unset WAYLAND_DISPLAY SESSION_MANAGER
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
  unset DISPLAY

  if command -v Xvfb >/dev/null; then
    start_x
  else
    say "Xvfb is not installed"
  fi

  # The desktop portal (xdg-desktop-portal), started by the bus when a browser asks for a file
  # chooser, takes the bus's DISPLAY and tag; this names its GTK backend for a session that is no
  # known desktop, as later portals need (older ones fall back to it).
  mkdir -p "$XDG_CONFIG_HOME/xdg-desktop-portal"
  printf '[preferred]\ndefault=gtk\n' >"$XDG_CONFIG_HOME/xdg-desktop-portal/portals.conf"

  rm -f "$XDG_RUNTIME_DIR/bus"
  start dbus dbus-daemon --session --nofork --nopidfile --address="$DBUS_SESSION_BUS_ADDRESS"
  if wait_for 10 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.GetId; then
    if [ -x /usr/libexec/at-spi-bus-launcher ]; then
      start atspi /usr/libexec/at-spi-bus-launcher --launch-immediately
      wait_for 10 sh -c 'dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress | grep -q unix:' \
        || say "accessibility bus did not come up"
    fi
    if command -v gnome-keyring-daemon >/dev/null; then
      mkdir -p "$XDG_DATA_HOME/keyrings"
      printf '%s' "${PASTFRAME_KEYRING_PASSWORD:-test}" | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$LOG/keyring.log" 2>&1 &
      echo $! >"$RUN/keyring.pid"
      wait_for 10 bus_owner_is org.freedesktop.secrets keyring \
        || say "gnome-keyring did not come up, or another process holds its name"
    fi
    if [ -n "${DISPLAY:-}" ] && command -v dunst >/dev/null; then
      start dunst dunst
      if wait_for 10 bus_owner_is org.freedesktop.Notifications dunst; then
        # Notices are taken and kept but not drawn: a popup would lie for seconds over the
        # desktop that the tests record and screenshot. `make run` shows them.
        [ "${PASTFRAME_SHOW_NOTIFICATIONS:-}" = 1 ] || dunstctl set-paused true >/dev/null 2>&1 \
          || say "could not keep dunst's popups off the screen"
      else
        say "dunst did not come up, or another process holds its name"
      fi
    fi
  else
    say "session bus did not come up"; unset DBUS_SESSION_BUS_ADDRESS
  fi

  if [ -n "${DISPLAY:-}" ] && command -v trayer >/dev/null; then
    # PASTFRAME_TRAY_TINT gives the panel another colour (a light one: 0xeeeeee).
    start trayer trayer --edge bottom --align right --widthtype pixel --width 200 --height 32 \
      --SetDockType true --SetPartialStrut true --transparent true --alpha 0 --tint "${PASTFRAME_TRAY_TINT:-0x404040}"
    wait_for 10 xdotool search --classname trayer || say "trayer did not come up"
  fi

  if command -v pulseaudio >/dev/null; then
    mkdir -p "$XDG_RUNTIME_DIR/pulse"
    cat >"$SESSION_DIR/pulse.pa" <<PA
load-module module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=rec_sink sink_properties=device.description=RecSink
load-module module-null-sink sink_name=mic_feed sink_properties=device.description=MicFeed
load-module module-remap-source source_name=virtual_mic master=mic_feed.monitor source_properties=device.description=VirtualMic
set-default-sink rec_sink
set-default-source virtual_mic
PA
    start pulseaudio pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n -F "$SESSION_DIR/pulse.pa" --log-target=stderr
    if ! wait_for 10 pactl info || ! kill -0 "$(cat "$RUN/pulseaudio.pid")" 2>/dev/null; then
      say "pulseaudio did not come up (see $LOG/pulseaudio.log)"; unset PULSE_SERVER
    fi
  else
    unset PULSE_SERVER
  fi

  {
    echo "export PASTFRAME_TEST_SESSION='$SESSION_DIR'"
    echo "export HOME='$HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR' XDG_SESSION_TYPE=x11"
    echo "export XDG_CONFIG_HOME='$XDG_CONFIG_HOME' XDG_DATA_HOME='$XDG_DATA_HOME' XDG_CACHE_HOME='$XDG_CACHE_HOME'"
    [ -n "${DISPLAY:-}" ] && echo "export DISPLAY='$DISPLAY'"
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && echo "export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'"
    [ -n "${PULSE_SERVER:-}" ] && echo "export PULSE_SERVER='$PULSE_SERVER'"
    echo "unset WAYLAND_DISPLAY"
  } >"$SESSION_DIR/env"
  cat "$SESSION_DIR/env"
}

down() {
  local name p
  for name in pulseaudio trayer dunst keyring atspi dbus openbox xvfb; do
    [ -s "$RUN/$name.pid" ] || continue
    p=$(cat "$RUN/$name.pid")
    tagged "$p" && kill -TERM "$p" 2>/dev/null
    rm -f "$RUN/$name.pid"
  done
  sleep 0.3
  for d in /proc/[0-9]*; do
    p=${d#/proc/}
    [ "$p" = "$$" ] && continue
    tagged "$p" && kill -TERM "$p" 2>/dev/null
  done
  sleep 0.5
  for d in /proc/[0-9]*; do
    p=${d#/proc/}
    [ "$p" = "$$" ] && continue
    tagged "$p" && kill -KILL "$p" 2>/dev/null
  done
  rm -rf "$SESSION_DIR"
  return 0
}

case "${1:-}" in
  up) up ;;
  down) down ;;
  run)
    shift; [ "${1:-}" = -- ] && shift
    down >/dev/null 2>&1
    trap 'down >/dev/null 2>&1' EXIT INT TERM
    up >/dev/null
    # shellcheck disable=SC1091
    . "$SESSION_DIR/env"
    "$@"
    rc=$?
    down >/dev/null 2>&1
    trap - EXIT INT TERM
    exit $rc
    ;;
  *) echo "usage: $0 up|down|run -- CMD..." >&2; exit 2 ;;
esac
