#!/usr/bin/env bash
# Runs every benchmark program in one go inside the private test desktop (the capture figures
# need an X display) and ends with a summary table of the headline figures side by side.
#
#   scripts/bench.sh [BUILD_DIR]        (what `make bench` runs)
#
# Each program prints its full output, then lines of the form
#   = figure name | value | unit
# which are gathered into the summary together with the program that printed them. Every
# program's output is also kept in BUILD_DIR/bench-results/. The script exits non-zero and names
# the program when one of them fails, prints a figure as "never" (it waited out its limit for it),
# or prints no figure at all.
#
# The speech figures need the reference Whisper material (models/ref-en.bin, audio/speech.wav):
# $PASTFRAME_WHISPER_REF, else a "shared/whisper" folder beside the checkout (or beside its
# parent, for a git worktree). With python3 and that folder's gen_whisper_model.py, a random-weight
# model of the "base" size is generated once into BUILD_DIR/bench/ (about 150 MB, ~30 s) so the
# speech cost of a realistically sized model is shown too.
set -u
build=$(cd "${1:-build}" 2>/dev/null && pwd) || { echo "bench: no build folder ${1:-build}; run make test first" >&2; exit 2; }
here=$(cd "$(dirname "$0")/.." && pwd)
ref=${PASTFRAME_WHISPER_REF:-}
if [ -z "$ref" ]; then
  for candidate in "$here/../shared/whisper" "$here/../../shared/whisper"; do
    [ -d "$candidate" ] && { ref=$(cd "$candidate" && pwd); break; }
  done
fi
results=$build/bench-results
rm -rf "$results" && mkdir -p "$results"

exec "$here/scripts/test-session.sh" run -- bash -c '
  build=$1 ref=$2 results=$3
  failed=() skipped=() order=()
  started=$(date +%s)

  # run NAME PROGRAM [ARGS...]: full output to the terminal and to results/NAME.txt.
  run() {
    local name=$1; shift
    order+=("$name")
    echo
    echo "== $name: ${*/#$build\//}"
    if [ ! -x "$1" ]; then
      echo "== $name FAILED: $1 is not built"
      failed+=("$name (not built)")
      return
    fi
    local t0 rc; t0=$(date +%s)
    stdbuf -oL -eL "$@" 2>&1 | tee "$results/$name.txt"
    rc=${PIPESTATUS[0]}
    echo "== $name: $(( $(date +%s) - t0 )) s"
    if [ "$rc" -ne 0 ]; then
      echo "== $name FAILED (exit $rc)"
      failed+=("$name (exit $rc)")
    fi
    # A figure that never came (the program waited out its limit for it) or a program that printed
    # none is a failure too, whatever the exit status: the summary would otherwise hide it.
    local figure
    while IFS= read -r figure; do
      echo "== $name FAILED: \"$figure\" never came"
      failed+=("$name (\"$figure\" never came)")
    done < <(grep "^= .* | never | " "$results/$name.txt" | sed "s/^= //; s/ | never | .*//")
    if ! grep -q "^= " "$results/$name.txt"; then
      echo "== $name FAILED: it printed no figure"
      failed+=("$name (no figure printed)")
    fi
  }
  skip() { order+=("$1"); echo; echo "== $1 skipped: $2"; skipped+=("$1: $2"); }

  echo "== machine: $(nproc) cores online, $(grep -m1 "model name" /proc/cpuinfo | cut -d: -f2- | sed "s/^ *//")," \
       "$(awk "/MemTotal/ {printf \"%.1f GB\", \$2 / 1048576}" /proc/meminfo) RAM, load average $(cut -d" " -f1-3 /proc/loadavg)"
  echo "== display: $(xdpyinfo 2>/dev/null | awk "/dimensions:/ {print \$2}") on ${DISPLAY:-no display}"

  run bench_capture "$build/bench/bench_capture"
  if command -v chromium >/dev/null && command -v python3 >/dev/null; then
    run bench_browser_tick "$build/bench/bench_browser_tick"
  else
    skip bench_browser_tick "chromium or python3 is not installed (scripts/setup.sh installs them)"
  fi
  # Three runs per figure keep the quality table to a few minutes; the medians hardly move.
  run bench_ocr "$build/bench/bench_ocr" --runs 3
  run bench_ocr_screens "$build/bench/bench_ocr_screens" --runs 3
  run bench_store "$build/bench/bench_store" 300
  # The year of history is made once (the first run takes a while) and kept in build/bench/.
  run bench_search "$build/bench/bench_search"
  # The real program started over that history, file caches dropped before each start.
  run bench_startup "$build/bench/bench_startup"
  # Retention removing that history batch by batch, on a copy of it (10 GB, removed afterwards).
  run bench_retention "$build/bench/bench_retention"
  # A history database past 4 GiB (4.7 GB, written and removed again).
  run bench_large_store "$build/bench/bench_large_store"
  if [ -f "$ref/models/ref-en.bin" ] && [ -f "$ref/audio/speech.wav" ]; then
    run bench_whisper "$build/bench/bench_whisper" "$ref/models/ref-en.bin" "$ref/audio/speech.wav" \
      --label "ref-en test model (tiny, random weights)"
    base=$build/bench/whisper-base-random.bin
    if [ ! -s "$base" ] && command -v python3 >/dev/null && [ -f "$ref/gen_whisper_model.py" ]; then
      echo; echo "== generating a base-sized random-weight model (once): $base"
      t0=$(date +%s)
      # The dimensions of Whisper "base" (512 wide, 8 heads, 6 + 6 layers) on the English-only
      # preset, whose end-of-text ramp stops greedy decoding after a few dozen tokens.
      if python3 "$ref/gen_whisper_model.py" "$base.part" --preset en --n-state 512 --n-head 8 \
        --n-audio-layer 6 --n-text-layer 6 && mv "$base.part" "$base"; then
        echo "== generated in $(( $(date +%s) - t0 )) s"
      else
        rm -f "$base.part"
        failed+=("generating the base-sized model")
      fi
    fi
    if [ -s "$base" ]; then
      # Greedy is what a chunk costs when the first decoding passes the quality checks, as
      # clear speech does with a trained model. Random weights fail every check, so with the
      # transcriber'"'"'s fallback on they decode at every temperature: the worst case.
      run bench_whisper_base "$build/bench/bench_whisper" "$base" "$ref/audio/speech.wav" --runs 3 --greedy \
        --label "base-sized random model, greedy"
      run bench_whisper_base_fallback "$build/bench/bench_whisper" "$base" "$ref/audio/speech.wav" --runs 3 \
        --label "base-sized random model, every fallback"
      # Encode and decode apart, the first chunk after loading apart from later ones, on 1 and
      # 4 threads; one process each, since a chunk is only the first once.
      for threads in 1 4; do
        run "bench_whisper_base_split_$threads" "$build/bench/bench_whisper" "$base" "$ref/audio/speech.wav" \
          --split --threads "$threads" --runs 6 --label "base-sized random model"
      done
    else
      skip bench_whisper_base "no base-sized model (making one needs python3 and gen_whisper_model.py)"
    fi
  else
    skip bench_whisper "no reference model at ${ref:-shared/whisper} (set PASTFRAME_WHISPER_REF)"
  fi
  run bench_engine_memory "$build/bench/bench_engine_memory"
  run bench_engine_soak "$build/bench/bench_engine_soak"
  run bench_timeline_model "$build/bench/bench_timeline_model"
  run bench_timeline_scrub "$build/bench/bench_timeline_scrub"
  run bench_hour "$build/bench/bench_hour"
  run bench_quit "$build/bench/bench_quit"

  echo
  echo "==================================================== SUMMARY ====================================================="
  for name in "${order[@]}"; do
    [ -f "$results/$name.txt" ] && grep "^= " "$results/$name.txt" | sed "s/^= //; s/\$/ | $name/"
  done | awk -F" [|] " "
    { for (i = 1; i <= 4; i++) { cell[NR, i] = \$i; if (length(\$i) > width[i]) width[i] = length(\$i) } }
    END {
      split(\"figure value unit program\", head, \" \")
      for (i = 1; i <= 4; i++) { cell[0, i] = head[i]; if (length(head[i]) > width[i]) width[i] = length(head[i]) }
      for (r = 0; r <= NR; r++)
        printf \"%-*s  %*s  %-*s  %s\n\", width[1], cell[r, 1], width[2], cell[r, 2], width[3], cell[r, 3], cell[r, 4]
    }" | tee "$results/summary.txt"
  for s in "${skipped[@]}"; do echo "skipped: $s"; done
  echo "total time: $(( $(date +%s) - started )) s; full outputs in $results"
  if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED:"
    for f in "${failed[@]}"; do echo "  $f"; done
    exit 1
  fi
  exit 0
' bash "$build" "$ref" "$results"
