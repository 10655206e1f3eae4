# The front door: `make demo` and `make test` set up a fresh Debian 12 machine by themselves.
.PHONY: all deps build test test-unit test-sanitize bench fuzz demo package clean
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

all: build

deps:
	@./scripts/deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitize

# The core library and its tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DSOLVANE_CORE_ONLY=ON -DSOLVANE_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS)
	ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -L core

# The Debian package solvane-desktop in $(BUILD)/ (see scripts/package.sh).
package: build
	@./scripts/package.sh $(BUILD)

bench: build
	@./scripts/bench.sh $(BUILD)

# libFuzzer targets (clang), each run for FUZZ_SECONDS on its own corpus.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSOLVANE_CORE_ONLY=ON -DSOLVANE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	@./scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The program's main job on the bundled demo cockpit (see scripts/demo.sh).
demo: build
	@./scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
