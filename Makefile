# Newcomer's entry points: `make demo` (the main job) and `make test` (every test).
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps build demo test test-sanitize fuzz clean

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

# The libFuzzer targets, FUZZ_SECONDS (default 30) each: scripts/fuzz.sh.
fuzz: deps
	scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) build-fuzz
