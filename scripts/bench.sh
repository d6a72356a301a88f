#!/usr/bin/env bash
# Runs the benchmark programs one after another; each prints its own figures. Not part of
# `make test`. The capture benchmark needs an X display, so everything runs inside the private
# test desktop. The speech benchmark uses the reference model and audio beside the checkout
# when they are there.
set -u
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
ref=${PASTFRAME_WHISPER_REF:-$here/../shared/whisper}
exec "$here/scripts/test-session.sh" run -- bash -c '
  build=$1 ref=$2
  run() { echo; echo "== $*"; "$@" || echo "(exited with $?)"; }
  run "$build/bench/bench_capture"
  run "$build/bench/bench_ocr"
  run "$build/bench/bench_store" 300
  if [ -f "$ref/models/ref-en.bin" ] && [ -f "$ref/audio/speech.wav" ]; then
    run "$build/bench/bench_whisper" "$ref/models/ref-en.bin" "$ref/audio/speech.wav"
  else
    echo "== bench_whisper skipped: no reference model at $ref"
  fi
  for extra in "$build"/bench/bench_engine_memory; do
    [ -x "$extra" ] && run "$extra"
  done
  exit 0
' bash "$build" "$ref"
