#!/usr/bin/env bash
# The main job: a simulated LPC1768 on a pseudo-terminal is programmed with examples/blinky.hex,
# verified and started, then identified and read back, all with the korrin command.
#
# The simulator stands in for a board on a USB serial adapter whose DTR and RTS lines drive the
# chip's RST and ISP pins (--hwconfig 1): that is how korrin gets the chip back into its
# bootloader after --reset has started the application. On a pseudo-terminal those lines reach
# the simulator through a small preloaded library.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
korrin=$build/tools/korrin/korrin
sim=$build/tools/korrin-sim/korrin-sim
pins=$build/tools/korrin-sim/pins/libkorrin_sim_pins.so
for program in "$korrin" "$sim" "$pins"; do
    if [ ! -e "$program" ]; then
        echo "demo: $program is missing; run 'make build' first" >&2
        exit 1
    fi
done

work=$(mktemp -d /tmp/korrin-demo-XXXXXX)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --realtime paces every byte at the line's rate, so the progress bars show real speeds.
KORRIN_SIM_PINS_DIR=$work "$sim" --part LPC1768 --realtime >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
    [ -s "$work/sim.out" ] && break
    sleep 0.05
done
port=$(head -n 1 "$work/sim.out")
if [ -z "$port" ]; then
    echo "demo: korrin-sim did not start:" >&2
    cat "$work/sim.err" >&2
    exit 1
fi
echo "Simulated LPC1768 on $port"

korrin() {
    echo
    echo "\$ korrin $* --port $port --hwconfig 1"
    # A sanitizer build wants its runtime first; the small preloaded library comes before it.
    KORRIN_SIM_PINS_DIR=$work LD_PRELOAD=$(realpath "$pins") \
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
        "$korrin" "$@" --port "$port" --hwconfig 1
}

korrin program examples/blinky.hex --verify --reset
korrin info
korrin read 0 0x1FFF -o "$work/readback.hex"
echo
echo "Read back $(grep -c '^:40' "$work/readback.hex") data records; stopping the simulator."
