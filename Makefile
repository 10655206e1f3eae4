# The front door: `make demo` and `make test` set up a fresh Debian 12 machine by themselves.
.PHONY: all deps build test test-unit test-default-generator test-sanitize test-tsan test-windows test-e2e package-windows bench bench-peers fuzz demo package clean
BUILD ?= build
JOBS ?= $(shell nproc)
# End-to-end scenarios side by side: each has its own namespaces and display; two at a time
# suit two cores (tests/e2e/CMakeLists.txt says which must still run alone).
E2E_JOBS ?= 2
FUZZ_SECONDS ?= 60
CMAKE_FLAGS ?=

all: build

deps:
	@./scripts/deps.sh
	@./scripts/node-deps.sh

# Configured again whenever CMAKE_FLAGS change; a folder keeps the generator it was first
# configured with (scripts/configure.sh).
build: deps
	@./scripts/configure.sh $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The fast answers first: the unit tests (with the layer checks, the setup page and the info
# request against the test cockpit), the sanitizers, the build with CMake's default generator,
# the Windows build, then the end-to-end scenarios. Each stage prints its time; the run lists
# them all at its end.
STAGE = STAGE_LOG=$(abspath $(BUILD))/stage-times.txt ./scripts/stage.sh
test: build
	@rm -f $(BUILD)/stage-times.txt
	@$(STAGE) "unit tests" $(MAKE) --no-print-directory test-unit
	@$(STAGE) "ASan and UBSan" $(MAKE) --no-print-directory test-sanitize
	@$(STAGE) "TSan" $(MAKE) --no-print-directory test-tsan
	@$(STAGE) "default generator (core)" $(MAKE) --no-print-directory test-default-generator
	@$(STAGE) "Windows build" $(MAKE) --no-print-directory test-windows
	@$(STAGE) "end-to-end" $(MAKE) --no-print-directory test-e2e
	@echo "==== stage times" && cat $(BUILD)/stage-times.txt

test-unit: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE '^e2e$$'

test-e2e: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(E2E_JOBS) -L '^e2e$$'

# The core with its tests and layer checks, built with CMake's default generator (Unix
# Makefiles) as a plain `cmake -S . -B b && cmake --build b` does, so that the build never
# relies on what only Ninja does (such as making the folders of generated files).
test-default-generator: deps
	@./scripts/configure.sh build-default -G "Unix Makefiles" -DSOLVANE_CORE_ONLY=ON
	cmake --build build-default -j $(JOBS)
	ctest --test-dir build-default --output-on-failure -j $(JOBS) -L '^(core|layers)$$'

# Only the unit tests are built in the sanitizer trees: the core's (with the URL conformance
# run and the fuzz seed corpora), the program's logic against the fake shell, and the shell's
# Linux services. GTK and WebKit, where they are loaded, keep what they allocate until exit.
UNIT_TARGETS = core_tests core_threads_tests app_tests app_threads_tests shell_tests shell_threads_tests print_page_key_script url-conformance $(patsubst fuzz/%.cpp,%_replay,$(wildcard fuzz/*_fuzz.cpp))
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0

# The unit tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@./scripts/configure.sh build-sanitize -DSOLVANE_SANITIZE=ON
	cmake --build build-sanitize -j $(JOBS) --target $(UNIT_TARGETS)
	$(SANITIZER_ENV) ctest --test-dir build-sanitize --output-on-failure -j $(JOBS) -L '^(core|app|shell)$$'

# The tests that run threads (commands on worker threads, the early info request, log lines
# from threads, the allow-list under readers and writers, second starts racing) under
# ThreadSanitizer: every test with the label "threads" (tests/CMakeLists.txt says which).
test-tsan: deps
	@./scripts/configure.sh build-tsan -DSOLVANE_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target core_threads_tests app_threads_tests shell_threads_tests
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
		ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L '^threads$$'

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
	CC=clang CXX=clang++ ./scripts/configure.sh build-fuzz -DSOLVANE_CORE_ONLY=ON -DSOLVANE_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)
	@./scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS)

# The program's main job on the bundled demo cockpit (see scripts/demo.sh).
demo: build
	@./scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz build-windows build-default
