# Newcomer's entry points: `make demo` (the main job) and `make test` (every test).
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_RELEASE ?= build-release
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps build demo test test-sanitize package bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@scripts/demo.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(CTEST_JOBS)

test-sanitize: deps
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DKORRIN_SANITIZE=ON
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -j $(CTEST_JOBS)

# The Debian package, $(BUILD)/korrin_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

# Speed against the wire limit and against lpc21isp and lpcprog, written to bench/results/latest.md
# (about 30 minutes; BENCH_QUICK=1 for a short trial, BENCH_RUNS=N runs a figure, BENCH_JOBS=1
# for one run at a time: cleaner, about an hour).
bench: deps
	cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_RELEASE) -j $(JOBS) --target korrin korrin-sim korrin_host_throughput \
	    korrin_raw_host_baseline
	bench/run_bench.py $(BUILD_RELEASE) bench/results/latest.md

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_RELEASE)
