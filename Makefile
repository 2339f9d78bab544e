# The two set-up commands: `make demo` runs the installer on the sample machine, `make test`
# builds everything and runs every test (also under AddressSanitizer and UBSan). `make package`
# makes the Debian package and checks it. Each needs only its own set of Debian packages
# (tools/install-deps.sh).
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# More options for every configure of $(BUILD), such as CMAKE_FLAGS=-DCMAKE_BUILD_TYPE=Debug.
CMAKE_FLAGS ?=

.PHONY: all configure deps demo demo-configure package test test-plain test-asan test-fuzz \
        test-style clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure: deps
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) \
	  -DKALORIX_TESTS=ON -DKALORIX_VIEW=ON

deps:
	@sh tools/install-deps.sh test

SAMPLE ?= demo

# The sample machine, made afresh: A: the distribution disk, B: three blank 360K floppies,
# C: a hard disk with an earlier installation in C:\DIET. Ctrl-F4 changes the disk in B:.
# Builds only what it runs (the CMake target demo-programs), no tests or benchmarks. A build
# directory that the demo makes has no tests and no kalorix-view, whose libraries it does not
# need; one that make test or make package made keeps what it has.
DEMO_OPTIONS = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKALORIX_TESTS=OFF -DKALORIX_VIEW=OFF)
demo-configure:
	@sh tools/install-deps.sh demo
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) \
	  $(DEMO_OPTIONS)

demo: demo-configure
	cmake --build $(BUILD) -j $(JOBS) --target demo-programs
	$(BUILD)/bin/kalorix-sample $(SAMPLE)
	$(BUILD)/bin/kalorix-pc --drive A=$(SAMPLE)/dist:1.44M \
	  --drive B=$(SAMPLE)/floppy1,$(SAMPLE)/floppy2,$(SAMPLE)/floppy3:360K \
	  --drive C=$(SAMPLE)/hd --cd 'A:\' 'A:\INSTALL.EXE'

# The Debian package in $(BUILD)/ (kalorix_VERSION_ARCH.deb), built from what it holds alone,
# then installed into a clean prefix, unpacked and run, and checked by lintian.
package:
	@sh tools/install-deps.sh package
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) \
	  -DKALORIX_VIEW=ON
	cmake --build $(BUILD) -j $(JOBS) --target package-contents
	sh tools/check-package.sh $(BUILD) $(BUILD)

test: test-plain test-asan test-fuzz test-style

test-plain: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	sh tools/check-package.sh $(BUILD)

# The benchmarks are built and smoke-run by the plain build; the sanitizer build leaves them out.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DKALORIX_SANITIZE=ON \
	  -DKALORIX_BENCHMARKS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	KALORIX_FAULT_SAMPLE=12 ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer targets (clang), each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 20
test-fuzz: deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) sh tests/fuzz/run.sh

# Formatting (.clang-format) and clang-tidy (.clang-tidy) over the tracked sources.
test-style: all
	sh tools/check-style.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
