#!/usr/bin/env bash
# Records the third screen sequence the reading of changes is checked on: the busy screen of the
# hour benchmark (bench_hour), a full-screen document viewer whose own window holds a dark terminal
# pane printing a line every 3 s beside lines of text that run up to it, a caret that blinks, and a
# document that scrolls three lines at tick 10. Its first ten kept frames (ticks 0-12) give, in
# OUT (default: this folder), tickNNN.png and tickNNN.windows (the recorder's own screenshot and
# window layout, as bench_hour --keep keeps them) and tickNNN.content: the whole screen, which is
# all the viewer's own.
#
#   scripts/test-session.sh run -- tests/capture/tesseract/busy-page/make-busy-page.sh [BUILD_DIR] [OUT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../../../build}" && pwd)
out=${2:-$here}
mkdir -p "$out"
[ -n "${DISPLAY:-}" ] || { echo "make-busy-page: no DISPLAY; run inside scripts/test-session.sh" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bench/bench_hour" --ticks 1 --busy-ticks 13 --no-whole --keep "$work/hour" >"$work/hour.log"
kept=0
for png in "$work"/hour/busy-frames/*.png; do
  tick=$(basename "$png" .png)
  cp "$png" "$out/tick$tick.png"
  cp "${png%.png}.windows" "$out/tick$tick.windows"
  echo "0 0 1920 1080" >"$out/tick$tick.content"
  kept=$((kept + 1))
  echo "make-busy-page: tick$tick"
done
[ "$kept" -ge 10 ] || { echo "make-busy-page: only $kept frames kept; see $work/hour.log" >&2; exit 1; }
