#!/usr/bin/env bash
# The README's entry point: a new Debian 12 has no make, so this installs what is missing
# first (make among it) and then runs the make target it is given (run, test, bench, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then
  bash scripts/setup.sh
else
  sudo bash scripts/setup.sh
fi
exec make "$@"
