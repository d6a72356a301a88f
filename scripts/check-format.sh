#!/usr/bin/env bash
# Fails when a C++ file of the project is off its .clang-format, and names each place.
# `clang-format -i <file>` puts a file right.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find app bench capture engine settings speech storage tests timeline \
  \( -name '*.cpp' -o -name '*.h' \) -type f | sort)
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "check-format: the files above are off .clang-format; run clang-format -i on them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
