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

# A test that fails is run once more: a few desktop tests (real browsers, the end-to-end run)
# still fail about once in five runs under full parallel load; one that fails twice fails the run.
test: build
	@bash scripts/test-session.sh run -- ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600 --repeat until-pass:2

bench: build
	@bash scripts/bench.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
