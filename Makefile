# The front door: `make demo` and `make test` set up a fresh Debian 12 machine by themselves.
.PHONY: all deps build test test-unit test-sanitize test-tsan test-windows package-windows bench bench-peers fuzz demo package clean
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

all: build

deps:
	@./scripts/deps.sh
	@./scripts/node-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory test-tsan
	$(MAKE) --no-print-directory test-windows

# Only the unit tests are built in the sanitizer trees: the core's (with the URL conformance
# run and the fuzz seed corpora), the program's logic against the fake shell, and the shell's
# Linux services. GTK and WebKit, where they are loaded, keep what they allocate until exit.
UNIT_TARGETS = core_tests app_tests shell_tests url-conformance $(patsubst fuzz/%.cpp,%_replay,$(wildcard fuzz/*_fuzz.cpp))
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0

# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B build-sanitize -G Ninja -DSOLVANE_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS) --target $(UNIT_TARGETS)
	$(SANITIZER_ENV) ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -L '^(core|app|shell)$$'

# The tests that run threads (commands on worker threads, log lines from threads, the
# allow-list under readers and writers, second starts racing) under ThreadSanitizer.
CONCURRENT_TESTS = SharedAllowed|EventLog|CommandsOnThreads|SingleInstance
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DSOLVANE_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target core_tests app_tests shell_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L '^(core|app|shell)$$' -R '$(CONCURRENT_TESTS)'

# The Windows build (mingw-w64) with its tests under Wine (build-windows/).
test-windows:
	JOBS=$(JOBS) ./scripts/test-windows.sh build-windows

# The Windows installer build-windows/solvane-<version>-x64.msi (see scripts/package-windows.sh).
package-windows:
	JOBS=$(JOBS) ./scripts/package-windows.sh build-windows

# The Debian package solvane-desktop in $(BUILD)/ (see scripts/package.sh).
package: build
	@./scripts/package.sh $(BUILD)

bench: build
	@./scripts/bench.sh $(BUILD)

# The stored start beside browsers as peers (Chromium in --app mode, GNOME Web): installs them
# from scripts/debian-packages-peers.txt first. BENCH_ONLY=all for every part.
bench-peers: build
	@./scripts/deps.sh scripts/debian-packages-peers.txt
	@BENCH_ONLY=$${BENCH_ONLY:-stored} BENCH_PEERS=auto ./scripts/bench.sh $(BUILD)

# libFuzzer targets (clang), each run for FUZZ_SECONDS on its own corpus.
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DSOLVANE_CORE_ONLY=ON -DSOLVANE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	@./scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The program's main job on the bundled demo cockpit (see scripts/demo.sh).
demo: build
	@./scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz build-windows
