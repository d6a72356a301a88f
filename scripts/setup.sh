#!/usr/bin/env bash
# Installs everything Pastframe needs to build, run and test on Debian 12 (bookworm), as root.
# Idempotent: when every package is already present it returns in well under a second.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkgconf ninja-build
  qt6-base-dev libgl-dev qcoro-qt6-dev
  libssl-dev libsecret-1-dev gnome-keyring libsecret-tools dbus-daemon dbus-x11
  libtesseract-dev libleptonica-dev tesseract-ocr tesseract-ocr-eng
  ffmpeg libturbojpeg0-dev libopenblas-dev
  libpulse-dev pulseaudio pulseaudio-utils libsamplerate0-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-ewmh-dev
  libxcb-keysyms1-dev libxcb-xtest0-dev libxcb-screensaver0-dev libxcb-icccm4-dev
  libatspi2.0-dev at-spi2-core
  libpam0g-dev libpam-wrapper
  xvfb openbox xdotool x11-utils x11-xserver-utils trayer dunst
  espeak-ng sox imagemagick fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev python3
)
BACKPORTS=(libsqlcipher-dev libsqlcipher1)
MIN_SQLCIPHER=4.6.1-2

missing=()
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" "${BACKPORTS[@]}" 2>/dev/null | awk '$4 == "installed" {print $1}')
for p in "${PACKAGES[@]}" "${BACKPORTS[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
sqlcipher_version=$(dpkg-query -W -f='${Version}' libsqlcipher-dev 2>/dev/null || true)
if [ -n "$sqlcipher_version" ] && ! dpkg --compare-versions "$sqlcipher_version" ge "$MIN_SQLCIPHER~"; then
  missing+=(libsqlcipher-dev)
fi
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages (${missing[*]}); run this script as root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
APT=(apt-get -o DPkg::Lock::Timeout=600)

# SQLCipher 4 with FTS5 only exists in bookworm-backports.
backports=/etc/apt/sources.list.d/pastframe-bookworm-backports.sources
if [ ! -f "$backports" ]; then
  uri=$(grep -rhs '^URIs:' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n1 | awk '{print $2}')
  [ -n "$uri" ] || uri=$(grep -rhs '^deb .*debian.* bookworm ' /etc/apt/sources.list 2>/dev/null | head -n1 | awk '{print $2}')
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  cat > "$backports" <<SRC
Types: deb
URIs: $uri
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi

"${APT[@]}" update
"${APT[@]}" install -y --no-install-recommends "${PACKAGES[@]}"
"${APT[@]}" install -y --no-install-recommends -t bookworm-backports "${BACKPORTS[@]}"

v=$(dpkg-query -W -f='${Version}' libsqlcipher-dev)
if ! dpkg --compare-versions "$v" ge "$MIN_SQLCIPHER~"; then
  echo "setup: libsqlcipher-dev $v is too old (need $MIN_SQLCIPHER with FTS5)" >&2
  exit 1
fi
echo "setup: all packages installed"
