# `make run` and `make test` are the two entry points; both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)

.PHONY: setup configure build run test bench clean

setup:
	@$(SUDO) bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@bash scripts/run.sh $(BUILD_DIR)/app/pastframe

# Every C++ file follows .clang-format, and the program's own code has built without a warning
# (-Werror, see CMakeLists.txt). The engine and storage tests run first once more, built with the
# address and undefined-behaviour sanitizers in a build folder of their own; a report fails the run.
# Then every test, once, inside the private test desktop; a test that fails fails the run.
test: build
	@bash scripts/check-format.sh
	@JOBS=$(JOBS) bash scripts/sanitizer-tests.sh $(BUILD_DIR)-sanitize
	@bash scripts/test-session.sh run -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
