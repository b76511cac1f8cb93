# The two commands of the README: `make test` and `make run`.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# More ctest arguments, e.g. CTEST_ARGS="-R Road" or "-LE each-test".
CTEST_ARGS ?=

FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: deps configure build test clean fuzz fuzz-build

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600 $(CTEST_ARGS)

clean:
	rm -rf $(BUILD_DIR)

.PHONY: run
# Builds only the program and what it links, not the tests.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vemorant
	$(BUILD_DIR)/app/vemorant

# Every fuzz target for FUZZ_SECONDS each (FUZZ_TARGETS picks some), built by clang with
# libFuzzer and the sanitizers in a folder of its own.
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEMORANT_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_targets

fuzz: fuzz-build
	tests/fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_TARGETS)
