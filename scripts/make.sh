#!/usr/bin/env bash
# The README's entry point: a new Debian 12 has no make, so this installs what is missing
# first when make itself is missing, then runs the make target it is given (run, test, bench, ...),
# whose own first step installs whatever else is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v make >/dev/null 2>&1; then
  if [ "$(id -u)" -eq 0 ]; then
    bash scripts/setup.sh
  else
    sudo bash scripts/setup.sh
  fi
fi
exec make "$@"
