# Newcomer's entry points: `make demo` (the main job), `make test` (every test) and `make soak`
# (the line faults soak at its full count).
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(shell n=$$(nproc); [ $$n -gt 8 ] && n=8; echo $$n)

.PHONY: all deps build demo test test-sanitize soak clean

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

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE)
