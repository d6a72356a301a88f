#!/usr/bin/env bash
# Builds the engine and storage unit tests with AddressSanitizer and UndefinedBehaviorSanitizer, in
# a build folder of their own, and runs them. A sanitizer report fails the run, as a failing test
# does. Only these two suites: they hold the threads, queues and stores where memory faults hide,
# and built this way they fit in the time `make test` may take (the whole suite would not).
# Each step's output goes to a log in the build folder and is shown only when the step fails.
#
#   sanitizer-tests.sh [BUILD_DIR]    default: build-sanitize beside the sources
set -uo pipefail
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${1:-$SOURCE_DIR/build-sanitize}
JOBS=${JOBS:-$(nproc)}
mkdir -p "$BUILD_DIR"

step() { # name log command...
    local name=$1 log=$2
    shift 2
    local start=$SECONDS
    if "$@" >"$log" 2>&1; then
        echo "sanitizer: $name passed ($((SECONDS - start)) s)"
        return 0
    fi
    tail -n 80 "$log"
    echo "sanitizer: $name FAILED (whole output: $log)" >&2
    return 1
}

# -O1 and line tables only: the sanitizers' usual level, and under half the compile time of -O2 -g.
# Warnings are not errors here: the sanitizers' instrumentation makes GCC warn of things the
# normal build, which does fail on a warning, does not do.
step "build" "$BUILD_DIR/sanitizer-build.log" bash -c "
    cmake -S '$SOURCE_DIR' -B '$BUILD_DIR' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPASTFRAME_SANITIZE=ON -DPASTFRAME_WERROR=OFF \
        -DPASTFRAME_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO='-O1 -g1 -DNDEBUG' \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO='-O1 -g1 -DNDEBUG' &&
    cmake --build '$BUILD_DIR' -j '$JOBS' --target engine_tests storage_tests" || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
status=0
for suite in engine/engine_tests storage/storage_tests; do
    name=$(basename "$suite")
    step "$name" "$BUILD_DIR/$name.log" "$BUILD_DIR/tests/$suite" --gtest_brief=1 || status=1
done
exit $status
