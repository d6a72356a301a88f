#!/usr/bin/env bash
# Installs everything Pastframe needs to build, run and test on Debian 12 (bookworm), as root.
# Idempotent: when every package is already present it returns in well under a second.
# Every failure ends with one line "setup: ..." that names what failed, and a non-zero exit.
#
# PASTFRAME_SETUP_ROOT prefixes the apt configuration paths it reads and writes; the tests
# point it at a scratch folder and put stand-in dpkg-query, apt-get and id programs on PATH.
set -uo pipefail

PACKAGES=(
  build-essential cmake pkgconf ninja-build clang-format
  qt6-base-dev libgl-dev qcoro-qt6-dev libqt6svg6
  libssl-dev libsecret-1-dev gnome-keyring libsecret-tools dbus-daemon dbus-x11
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  ffmpeg libturbojpeg0-dev libopenblas-dev
  libpulse-dev pulseaudio pulseaudio-utils libsamplerate0-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-ewmh-dev
  libxcb-keysyms1-dev libxcb-xtest0-dev libxcb-screensaver0-dev libxcb-icccm4-dev libxcb-damage0-dev libxcb-res0-dev
  libatspi2.0-dev at-spi2-core
  libpam0g-dev libpam-wrapper
  xvfb openbox xdotool x11-utils x11-xserver-utils trayer dunst xdg-desktop-portal xdg-desktop-portal-gtk
  espeak-ng sox imagemagick fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev python3
  chromium-l10n firefox-esr-l10n-de firefox-esr-l10n-nl firefox-esr-l10n-ru firefox-esr-l10n-ja
  firefox-esr-l10n-zh-cn firefox-esr-l10n-he
  xterm xfonts-base chromium firefox-esr falkon epiphany-browser i3lock
)
BACKPORTS=(libsqlcipher-dev libsqlcipher1)
MIN_SQLCIPHER=4.6.1-2
ROOT=${PASTFRAME_SETUP_ROOT:-}
SOURCES_DIR=$ROOT/etc/apt/sources.list.d

fail() { echo "setup: $*" >&2; exit 1; }

# dpkg-query exits non-zero when any name is unknown to dpkg (the usual case on a new
# machine), yet still prints the ones it knows: only its output matters here.
declare -A installed=()
while read -r name; do
  installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" "${BACKPORTS[@]}" 2>/dev/null \
  | awk '$4 == "installed" {print $1}')
missing=()
for p in "${PACKAGES[@]}" "${BACKPORTS[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
sqlcipher_version=$(dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null)
if [ -n "$sqlcipher_version" ] && ! dpkg --compare-versions "$sqlcipher_version" ge "$MIN_SQLCIPHER~"; then
  missing+=(libsqlcipher-dev)
fi
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

[ "$(id -u)" = 0 ] || fail "missing packages (${missing[*]}); run this script as root"

export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -o DPkg::Lock::Timeout=600)

# SQLCipher 4 with FTS5 only exists in bookworm-backports.
backports=$SOURCES_DIR/pastframe-bookworm-backports.sources
if [ ! -f "$backports" ]; then
  uri=$(grep -rhs '^URIs:' "$SOURCES_DIR/debian.sources" | head -n1 | awk '{print $2}')
  [ -n "$uri" ] || uri=$(grep -rhs '^deb .*debian.* bookworm ' "$ROOT/etc/apt/sources.list" | head -n1 | awk '{print $2}')
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  mkdir -p "$SOURCES_DIR" || fail "cannot create $SOURCES_DIR"
  cat >"$backports" <<SRC || fail "cannot write $backports"
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

"${APT[@]}" update || fail "apt-get update failed (is the Debian mirror reachable?)"
"${APT[@]}" install -y --no-install-recommends "${PACKAGES[@]}" \
  || fail "apt-get install of the Debian packages failed"
"${APT[@]}" install -y --no-install-recommends -t bookworm-backports "${BACKPORTS[@]}" \
  || fail "apt-get install of ${BACKPORTS[*]} from bookworm-backports failed"

v=$(dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null)
if [ -z "$v" ] || ! dpkg --compare-versions "$v" ge "$MIN_SQLCIPHER~"; then
  fail "libsqlcipher-dev ${v:-(not installed)} is too old (need $MIN_SQLCIPHER with FTS5)"
fi
echo "setup: all packages installed"
