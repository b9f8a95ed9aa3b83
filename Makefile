# Short commands for people: make test, make test-windows, make bench, make fuzz.
# Each installs what a fresh Debian 12 machine lacks, configures once and
# rebuilds only what changed.

CMAKE_PKGS   := cmake ninja-build g++ make
TEST_PKGS    := $(CMAKE_PKGS) libgtest-dev libpugixml-dev python3-pytest
WINDOWS_PKGS := $(CMAKE_PKGS) g++-mingw-w64-x86-64 wine64 wine googletest dpkg-dev
BENCH_PKGS   := $(CMAKE_PKGS) libbenchmark-dev zlib1g-dev libpugixml-dev
FUZZ_PKGS    := $(TEST_PKGS) clang libclang-rt-14-dev

FUZZ_SECONDS ?= 60

.PHONY: all test test-windows bench fuzz format clean deps-test deps-windows deps-bench deps-fuzz

all: test

deps-test:
	@tools/ensure-packages.sh $(TEST_PKGS)
deps-windows:
	@tools/ensure-packages.sh $(WINDOWS_PKGS)
	@tools/fetch-pugixml-source.sh
deps-bench:
	@tools/ensure-packages.sh $(BENCH_PKGS)
deps-fuzz:
	@tools/ensure-packages.sh $(FUZZ_PKGS)

build/%/build.ninja:
	cmake --preset $*

test: deps-test build/test/build.ninja
	cmake --build --preset test
	ctest --preset test
	KELOFS_EXE=build/test/driver/kelofs PYTHONDONTWRITEBYTECODE=1 \
	  /usr/bin/python3 -m pytest -q tests/e2e

test-windows: deps-windows build/windows/build.ninja
	cmake --build --preset windows
	tools/run-windows-tests.sh build/windows

bench: deps-bench build/bench/build.ninja
	cmake --build --preset bench
	build/bench/bench/kelofs_bench

fuzz: deps-fuzz build/fuzz/build.ninja
	cmake --build --preset fuzz
	tools/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
