# Newcomer's entry points: `make demo` (the main job), `make test` (every test) and `make soak`
# (the line faults soak at its full count).
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_WINDOWS ?= build-windows
BUILD_RELEASE ?= build-release
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps build demo test test-sanitize soak fuzz bench package windows test-windows clean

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
	@$(MAKE) --no-print-directory test-windows

# The line faults soak at its full count (`make test` runs it with a reduced one).
SOAK_RUNS ?= 200
soak: build
	KORRIN_SOAK_RUNS=$(SOAK_RUNS) ctest --test-dir $(BUILD) -L soak --output-on-failure -V \
	    -j 2 --timeout 14400

test-sanitize: deps
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DKORRIN_SANITIZE=ON
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -j $(CTEST_JOBS)

# The 32-bit Windows DLL, korrin.exe and the Windows test programs, in $(BUILD_WINDOWS)/bin. The
# device list korrin.exe carries is exported by this machine's build.
windows: build
	cmake -S . -B $(BUILD_WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DKORRIN_HOST_CATALOGUE_EXPORT=$(abspath $(BUILD))/tools/korrin/korrin_catalogue_export
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)

# The Windows build under Wine against the simulator, when MinGW-w64 and Wine are installed
# (scripts/install-deps.sh installs them when run as root).
test-windows: build
	@if scripts/test-windows.sh --check; then \
	    $(MAKE) --no-print-directory windows && scripts/test-windows.sh $(BUILD_WINDOWS) $(BUILD); \
	else \
	    echo "test-windows: MinGW-w64 or Wine is missing, the Windows tests are skipped"; \
	fi

# The Debian package, $(BUILD)/korrin_<version>_<arch>.deb.
package: build
	cmake --build $(BUILD) --target package

# The libFuzzer targets, FUZZ_SECONDS (default 30) each: scripts/fuzz.sh.
fuzz: deps
	scripts/fuzz.sh

# Speed against the wire limit and against lpc21isp and lpcprog, written to bench/results/latest.md
# (about 30 minutes; BENCH_QUICK=1 for a short trial, BENCH_RUNS=N runs a figure, BENCH_JOBS=1
# for one run at a time: cleaner, about an hour).
bench: deps
	cmake -S . -B $(BUILD_RELEASE) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD_RELEASE) -j $(JOBS) --target korrin korrin-sim korrin_host_throughput \
	    korrin_raw_host_baseline
	bench/run_bench.py $(BUILD_RELEASE) bench/results/latest.md

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_WINDOWS) $(BUILD_RELEASE) build-fuzz
