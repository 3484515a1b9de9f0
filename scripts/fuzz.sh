#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang, AddressSanitizer and UBSan, replays their seed
# corpus and regression inputs, then fuzzes each target for FUZZ_SECONDS seconds (default 30),
# starting from its seeds and regressions. Fails when any target crashes, leaks, runs an input
# longer than 10 s or breaks one of its properties; the input that did it is kept as
# <build>/fuzz-artifacts/<target>/crash-... (copy it to fuzz/regressions/<target>/ once fixed).
#   FUZZ_SECONDS=300 scripts/fuzz.sh              longer runs
#   FUZZ_TARGETS="hex_text uu_decode" scripts/fuzz.sh   some targets only
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${BUILD_FUZZ:-build-fuzz}")
seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-$(cd fuzz/targets && ls *.cpp | sed 's/\.cpp$//')}

cmake -S . -B "$build" -DKORRIN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS=print_stacktrace=1
# The targets' sandbox directories go here; one that stopped on a fault stays for a look.
export TMPDIR="$build/tmp"
mkdir -p "$TMPDIR"

ctest --test-dir "$build" --output-on-failure

failed=()
for target in $targets; do
    # New inputs go to a scratch corpus; the repository's seeds and regressions are only read.
    work="$build/fuzz-work/$target"
    artifacts="$build/fuzz-artifacts/$target"
    rm -rf "$work"
    mkdir -p "$work" "$artifacts"
    inputs=("$PWD/fuzz/corpus/$target")
    [ -d "fuzz/regressions/$target" ] && inputs+=("$PWD/fuzz/regressions/$target")
    echo "== fuzz_$target for ${seconds} s"
    if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "${inputs[@]}" \
            >"$work.log" 2>&1; then
        tail -n 60 "$work.log"
        failed+=("$target")
    else
        grep -E '^stat::number_of_executed_units|^Done' "$work.log" || true
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing found faults in: ${failed[*]} (inputs in $build/fuzz-artifacts/)" >&2
    exit 1
fi
echo "every fuzz target ran clean for ${seconds} s"
