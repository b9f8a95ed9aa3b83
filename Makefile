# Short commands for people: make demo, make test, make test-windows, make bench,
# make fuzz, make dist, make deb, make test-package.
# Each installs what a fresh Debian 12 machine lacks, configures once and
# rebuilds only what changed.

CMAKE_PKGS   := cmake ninja-build g++ make
# The picture libraries of the native builds: PNG files and DXT blocks.
IMAGE_PKGS   := libpng-dev zlib1g-dev libsquish-dev
# chromium opens the page of -browse headless in the end-to-end suite.
TEST_PKGS    := $(CMAKE_PKGS) $(IMAGE_PKGS) libgtest-dev libpugixml-dev python3-pytest chromium
# The end-to-end suite also runs against the Windows build: pytest; the
# progress window is found and photographed on a virtual display; the page
# kelofs.exe writes is opened by the native chromium.
WINDOWS_PKGS := $(CMAKE_PKGS) g++-mingw-w64-x86-64 wine64 wine googletest dpkg-dev python3-pytest xvfb x11-utils imagemagick chromium
BENCH_PKGS   := $(CMAKE_PKGS) $(IMAGE_PKGS) libbenchmark-dev libpugixml-dev
FUZZ_PKGS    := $(TEST_PKGS) clang libclang-rt-14-dev
DEMO_PKGS    := $(CMAKE_PKGS) $(IMAGE_PKGS) libpugixml-dev python3
DEB_PKGS     := $(DEMO_PKGS) binutils
DIST_PKGS    := $(DEB_PKGS) $(WINDOWS_PKGS) zip
# The packages' checks: lintian for the .deb, man-db renders the manual page.
PACKAGE_TEST_PKGS := $(DIST_PKGS) lintian man-db python3-pytest
FORMAT_PKGS  := clang-format

FUZZ_SECONDS ?= 60

.PHONY: all demo dist deb test tsan test-windows test-package bench fuzz format clean \
  deps-demo deps-dist deps-deb deps-test deps-windows deps-package deps-bench deps-fuzz \
  deps-format

# Package installs must finish before configuring; ninja runs the builds in
# parallel anyway.
.NOTPARALLEL:

all: test

deps-demo:
	@tools/ensure-packages.sh $(DEMO_PKGS)
deps-dist:
	@tools/ensure-packages.sh $(DIST_PKGS)
	@tools/fetch-pugixml-source.sh
	@tools/fetch-image-sources.sh
deps-deb:
	@tools/ensure-packages.sh $(DEB_PKGS)
deps-package:
	@tools/ensure-packages.sh $(PACKAGE_TEST_PKGS)
	@tools/fetch-pugixml-source.sh
	@tools/fetch-image-sources.sh
deps-test:
	@tools/ensure-packages.sh $(TEST_PKGS)
deps-windows:
	@tools/ensure-packages.sh $(WINDOWS_PKGS)
	@tools/fetch-pugixml-source.sh
	@tools/fetch-image-sources.sh
deps-bench:
	@tools/ensure-packages.sh $(BENCH_PKGS)
deps-fuzz:
	@tools/ensure-packages.sh $(FUZZ_PKGS)
deps-format:
	@tools/ensure-packages.sh $(FORMAT_PKGS)

# Configured again when the presets change (a release build made before the
# portable link options would otherwise keep its old cache).
build/%/build.ninja: CMakePresets.json
	cmake --preset $*

# A sample game file system in build/demo/, changed by demo/sample_mod.txt.
demo: deps-demo build/release/build.ninja
	cmake --build --preset release
	tools/run-demo.sh build/release/driver/kelofs

# Release packages for Windows and Linux in build/dist/: the zip, the
# tarball, the .deb and their SHA256SUMS.
dist: deps-dist build/release/build.ninja build/windows/build.ninja
	cmake --build --preset release
	cmake --build --preset windows --target kelofs kfspbar_window
	tools/make-dist.sh build/release build/windows build/dist

# The Debian package alone, in build/dist/.
deb: deps-deb build/release/build.ninja
	cmake --build --preset release
	tools/make-deb.sh build/release build/dist

# Builds every package, then checks them: contents, the programs they carry,
# the manual page and lintian (whose remarks are shown).
test-package: deps-package dist
	lintian --display-info build/dist/kelofs_$$(sed -n "s/^project(kelofs VERSION \([0-9.]*\).*/\1/p" CMakeLists.txt)_amd64.deb || true
	KELOFS_DIST=build/dist PYTHONDONTWRITEBYTECODE=1 \
	  /usr/bin/python3 -m pytest -q tests/package

test: deps-test build/test/build.ninja
	cmake --build --preset test
	ctest --preset test
	KELOFS_EXE=build/test/driver/kelofs KELOFS_BROWSER=required \
	  KELOFS_ARTIFACTS=$(CURDIR)/build/artifacts PYTHONDONTWRITEBYTECODE=1 \
	  /usr/bin/python3 -m pytest -q tests/e2e

# The worker pool's unit tests under ThreadSanitizer.
tsan: deps-test build/tsan/build.ninja
	cmake --build --preset tsan
	ctest --preset tsan

test-windows: deps-windows build/windows/build.ninja
	cmake --build --preset windows
	tools/run-windows-tests.sh build/windows

bench: deps-bench build/bench/build.ninja
	cmake --build --preset bench
	build/bench/bench/kelofs_bench

fuzz: deps-fuzz build/fuzz/build.ninja
	cmake --build --preset fuzz
	tools/run-fuzzers.sh build/fuzz $(FUZZ_SECONDS)

format: deps-format
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
