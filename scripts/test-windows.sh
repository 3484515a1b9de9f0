#!/usr/bin/env bash
# The 32-bit Windows build under Wine, against korrin-sim: every simulator's pseudo-terminal is
# reached from Windows as COM5, through Wine's registry entry for the port and a stable link.
#   scripts/test-windows.sh WINDOWS_BUILD NATIVE_BUILD
#   scripts/test-windows.sh --check        (exit 0 when Wine and the cross compiler are there)
# The native build provides korrin-sim and the pins preload library (32 and 64 bits); the
# Windows build provides KorrinARMCortex.dll, korrin.exe and the test programs in bin/.
set -uo pipefail

if [[ ${1:-} == --check ]]; then
    command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null
    exit
fi
[[ $# -eq 2 ]] || { echo "usage: $0 WINDOWS_BUILD NATIVE_BUILD" >&2; exit 2; }
win_build=$(realpath "$1")
native_build=$(realpath "$2")
source_dir=$(realpath "$(dirname "$0")/..")
bin=$win_build/bin
sim_program=$native_build/tools/korrin-sim/korrin-sim
pins_dir=$native_build/tools/korrin-sim/pins/multiarch
for needed in "$bin/KorrinARMCortex.dll" "$bin/korrin.exe" "$bin/korrin_dll_test.exe" \
    "$bin/korrin_serial_test.exe" "$bin/korrin_process_test.exe" "$bin/probe-driver/USBDriver.dll" \
    "$sim_program" "$pins_dir/lib/i386-linux-gnu/libkorrin_sim_pins.so"; do
    [[ -e $needed ]] || { echo "test-windows: $needed is missing" >&2; exit 1; }
done

export WINEPREFIX=$win_build/wineprefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer prompts
unset DISPLAY
port_link=$win_build/ports/ttyCOM5 # what COM5 names; it points at the simulator of the moment
work=$win_build/wine-test
rm -rf "$work"
mkdir -p "$work" "$(dirname "$port_link")"
cd "$work" || exit 1

sim_pid=
relay_pid=
stop_sim() {
    if [[ -n $sim_pid ]]; then
        kill -TERM "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
        sim_pid=
    fi
}
cleanup() {
    stop_sim
    [[ -n $relay_pid ]] && kill "$relay_pid" 2>/dev/null
    wineserver -k 2>/dev/null
}
trap cleanup EXIT

started_ms=$(($(date +%s%N) / 1000000))
if [[ ! -e $WINEPREFIX/system.reg ]]; then
    echo "test-windows: creating the Wine prefix"
    wineboot -i >/dev/null 2>&1
    wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /t REG_SZ /d "$port_link" /f >/dev/null 2>&1
    wineserver -w
fi
# Wine reads the port mapping when its server starts; one server serves every run below.
wineserver -k 2>/dev/null
wineserver -p >/dev/null 2>&1

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# start_sim NAME ARGUMENTS...: korrin-sim in a folder of its own, COM5 pointing at it (unless it
# serves the probe link).
start_sim() {
    local name=$1
    shift
    sim_dir=$work/$name
    mkdir -p "$sim_dir"
    local link=(--link "$port_link")
    [[ " $* " == *" --probe-socket "* ]] && link=()
    KORRIN_SIM_PINS_DIR=$sim_dir "$sim_program" "${link[@]}" --events "$sim_dir/events.jsonl" \
        "$@" >"$sim_dir/stdout" 2>"$sim_dir/stderr" &
    sim_pid=$!
    for _ in $(seq 100); do
        [[ -s $sim_dir/stdout ]] && return 0
        sleep 0.05
    done
    fail "$name: korrin-sim did not start: $(cat "$sim_dir/stderr")"
    return 1
}

# run_wine [--pins] LOG PROGRAM ARGUMENTS...: under a time limit, standard output and error in
# LOG. With --pins the pins preload library lets the simulator see DTR, RTS and break.
run_wine() {
    local preload=
    if [[ $1 == --pins ]]; then
        preload="$pins_dir/\$LIB/libkorrin_sim_pins.so"
        shift
    fi
    local log=$1
    shift
    KORRIN_SIM_PINS_DIR=${sim_dir:-$work} LD_PRELOAD=$preload \
        timeout -s KILL 120 wine "$@" <"${stdin:-/dev/null}" >"$log" 2>&1
}

# expect NAME STATUS LOG: the run ended with STATUS, else its output is shown.
expect() {
    if [[ $2 -ne ${3:-0} ]]; then
        fail "$1: exit code $2, expected ${3:-0}"
        sed 's/^/    /' "$4"
        return 1
    fi
    echo "ok   $1"
}

# The sequence of DTR and RTS levels (1 = set) the simulator saw, as "DTR RTS" pairs.
line_sequence() {
    grep '"type":"pins"' "$1" | sed -E 's/.*"dtr":([01]),"rts":([01]).*/\1\2/' | tr '\n' ' '
}

# Sends the pins messages of a reset with ISP high, so that the application starts.
reset_into_application() {
    local socket
    socket=$(sed -E 's/.*"pins":"([^"]+)".*/\1/;q' "$sim_dir/events.jsonl")
    python3 - "$socket" <<'EOF'
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
for message in (b"dtr=1 rts=0", b"dtr=0 rts=0"):
    s.sendto(message, sys.argv[1])
EOF
    for _ in $(seq 100); do
        grep -q '"type":"app_start"' "$sim_dir/events.jsonl" && return 0
        sleep 0.05
    done
    fail "the application did not start"
}

# Valid user code for the simulator's application: the vector table's checksum word makes the
# first eight words sum to 0.
python3 - <<'EOF'
import struct
words = [0x10002000, 0x101, 0, 0, 0, 0, 0]
words.append(-sum(words) & 0xFFFFFFFF)
open("application.bin", "wb").write(struct.pack("<8I", *words) + b"\xff" * (1024 - 32))
EOF
cp "$source_dir/examples/blinky.hex" blinky.hex
# Intel HEX as {address: byte} and back, for the comparisons below.
cat >hex_bytes.py <<'EOF'
def read(path):
    memory, base = {}, 0
    for line in open(path):
        line = line.strip()
        if not line.startswith(":"):
            continue
        record = bytes.fromhex(line[1:])
        count, address, kind, data = record[0], record[1] << 8 | record[2], record[3], record[4:-1]
        if kind == 0:
            for i in range(count):
                memory[base + address + i] = data[i]
        elif kind == 2:
            base = (data[0] << 8 | data[1]) << 4
        elif kind == 4:
            base = (data[0] << 8 | data[1]) << 16
    return memory

def write(path, memory):
    with open(path, "w") as out:
        for address, byte in sorted(memory.items()):
            record = bytes([1, address >> 8 & 0xFF, address & 0xFF, 0, byte])
            out.write(":" + (record + bytes([-sum(record) & 0xFF])).hex().upper() + "\n")
        out.write(":00000001FF\n")
EOF
# The same image with one byte changed, for a verify that must find the difference.
python3 - <<'EOF'
import hex_bytes
image = hex_bytes.read("blinky.hex")
assert max(image) < 0x10000
changed = sorted(image)[-1]
image[changed] = (image[changed] + 1) & 0xFF
hex_bytes.write("changed.hex", image)
EOF

# ---- The DLL as a host program loads it -----------------------------------------------------
# Linked statically: it needs no DLL but the system's own.
imports=$(i686-w64-mingw32-objdump -p "$bin/KorrinARMCortex.dll" | sed -n 's/^\s*DLL Name: //p' |
    sort | tr '\n' ' ')
if [[ $imports == "KERNEL32.dll msvcrt.dll " ]]; then
    echo "ok   dll imports only system DLLs"
else
    fail "the DLL imports $imports"
fi

for case in exports status_record; do
    run_wine "$work/dll-$case.log" "$bin/korrin_dll_test.exe" "$case"
    expect "dll $case" $? 0 "$work/dll-$case.log"
done

# The log's version line with the version Wine reports, set in turn to three Windows versions.
while IFS='|' read -r version line; do
    wine winecfg -v "$version" </dev/null >/dev/null 2>&1
    start_sim "identify-$version" --part LPC1768 || continue
    run_wine "$work/dll-identify-$version.log" "$bin/korrin_dll_test.exe" connect_and_identify \
        COM5 "$line"
    expect "dll connect_and_identify ($version)" $? 0 "$work/dll-identify-$version.log"
    stop_sim
done <<'EOF'
winxp|Windows XP (5.1) build 2600, Service Pack 3
win10|Windows 8/Server 2012 (6.2) build 9200, 
win7|Windows 7/Server 2008 R2 (6.1) build 7601, Service Pack 1
EOF

if start_sim failures --part LPC1768; then
    run_wine "$work/dll-failures.log" "$bin/korrin_dll_test.exe" connect_failures COM5
    expect "dll connect_failures (missing and busy port)" $? 0 "$work/dll-failures.log"
    stop_sim
fi
if start_sim silent --part LPC1768 --silent; then
    run_wine "$work/dll-silent.log" "$bin/korrin_dll_test.exe" connect_silent COM5
    expect "dll connect_silent" $? 0 "$work/dll-silent.log"
    stop_sim
fi

# ---- Processes and temporary files of the JIT module and the hex generator ------------------
run_wine "$work/process.log" "$bin/korrin_process_test.exe"
expect "processes and temporary files" $? 0 "$work/process.log"

# ---- The Win32 serial port, against the echoing application --------------------------------
if start_sim serial --part LPC1768 --flash application.bin; then
    reset_into_application
    run_wine "$work/serial.log" "$bin/korrin_serial_test.exe" COM5
    expect "serial port layer" $? 0 "$work/serial.log"
    stop_sim
fi
# A simulator that goes away while a read waits.
if start_sim gone --part LPC1768 --flash application.bin; then
    reset_into_application
    run_wine "$work/serial-gone.log" "$bin/korrin_serial_test.exe" COM5 peer_gone &
    reader=$!
    for _ in $(seq 200); do
        grep -q reading "$work/serial-gone.log" 2>/dev/null && break
        sleep 0.05
    done
    sleep 0.2
    stop_sim
    wait "$reader"
    expect "serial port: the other end goes during a read" $? 0 "$work/serial-gone.log"
fi

# ---- korrin.exe: identify, erase, program, verify and read on two parts ---------------------
# korrin.exe OPERATION LOG ARGUMENTS...: one run on COM5, its JSON result last in LOG.
korrin() {
    local name=$1 log=$work/$2
    shift 2
    run_wine "$log" "$bin/korrin.exe" -p COM5 --json "$@"
    local status=$?
    echo "$status"
}
# has LOG TEXT: the run's output holds TEXT.
has() {
    grep -qF -- "$2" "$1" || { fail "$1 lacks $2"; sed 's/^/    /' "$1"; }
}

while read -r part device part_id; do
    start_sim "$device" --part "$part" --dump "$work/$device/dump" || continue
    log=$work/$device
    status=$(korrin info "$device/info.log" info)
    expect "$device: info" "$status" 0 "$log/info.log" &&
        has "$log/info.log" "\"device\":\"$device\"" && has "$log/info.log" "\"part_id\":$part_id"
    status=$(korrin erase "$device/erase.log" erase --all)
    expect "$device: erase" "$status" 0 "$log/erase.log" && has "$log/erase.log" '"erased":"all"'
    status=$(korrin blank "$device/blank.log" blank-check)
    expect "$device: blank after the erase" "$status" 0 "$log/blank.log"
    status=$(korrin program "$device/program.log" program blinky.hex --verify)
    expect "$device: program and verify" "$status" 0 "$log/program.log" &&
        has "$log/program.log" '"verified":true'
    status=$(korrin verify "$device/verify.log" verify blinky.hex)
    expect "$device: verify" "$status" 0 "$log/verify.log"
    status=$(korrin mismatch "$device/mismatch.log" verify changed.hex)
    expect "$device: verify finds a changed byte" "$status" 5 "$log/mismatch.log"
    status=$(korrin read "$device/read.log" read 0 +1024 -o "$device-back.hex")
    if expect "$device: read to a HEX file" "$status" 0 "$log/read.log"; then
        # The checksum word at 0x1C is the one thing programming adds.
        python3 - blinky.hex "$device-back.hex" <<'EOF' || fail "$device: the HEX read back differs"
import sys
import hex_bytes
written, back = hex_bytes.read(sys.argv[1]), hex_bytes.read(sys.argv[2])
for address, byte in sorted(written.items()):
    if not 0x1C <= address < 0x20 and back.get(address) != byte:
        sys.exit(f"at {address:#x}: wrote {byte:#04x}, read {back.get(address)}")
EOF
    fi
    stop_sim
done <<'EOF'
LPC1768 LPC1768 637615927
LPC824M201JHI33 LPC824M201JHI33 33345
EOF

# ---- Hardware configuration 1: the reset and ISP sequences on DTR and RTS ---------------------
if start_sim hwconfig1 --part LPC1768; then
    run_wine --pins "$work/hwconfig1.log" "$bin/korrin.exe" -p COM5 --hwconfig 1 --t1 50 --t2 50 \
        info
    if expect "hwconfig 1: info" $? 0 "$work/hwconfig1.log"; then
        stop_sim
        # Into the bootloader at connect (RST, then ISP asserted; RST released while ISP is
        # low; ISP released), and a reset at disconnect that leaves ISP high.
        seen=$(line_sequence "$sim_dir/events.jsonl")
        [[ $seen == "10 11 01 00 10 11 10 00 " ]] || fail "hwconfig 1: lines DTR,RTS were $seen"
        grep -q '"reason":"rst_released_isp_low"' "$sim_dir/events.jsonl" ||
            fail "hwconfig 1: the target did not start its bootloader from the ISP pin"
    fi
    stop_sim
fi

# ---- The raw terminal with the simulator's application ----------------------------------------
if start_sim term --part LPC1768 --flash application.bin; then
    # Setting up the port resets the target into its application; the keys come a little
    # later, as a user types once the target runs.
    (sleep 1; printf 'hello, application\r') |
        KORRIN_SIM_PINS_DIR=$sim_dir LD_PRELOAD="$pins_dir/\$LIB/libkorrin_sim_pins.so" \
            timeout -s KILL 60 wine "$bin/korrin.exe" -p COM5 term >"$work/term.out" \
                2>"$work/term.err"
    status=$?
    if expect "term: exchange with the application" "$status" 0 "$work/term.err"; then
        # Its banner comes while the port is set up and may be purged with what came before.
        received=$(cat "$work/term.out")
        [[ $received == $'hello, application\r' ||
            $received == $'korrin-sim application on LPC1768\r\nhello, application\r' ]] ||
            fail "term: the application echoed $(od -c "$work/term.out")"
    fi
    stop_sim
fi

# ---- The USB probe link through the simulated Windows driver ----------------------------------
# USBDriver.dll is found in the current folder; a relay carries its reports from the loopback
# address to the simulator's probe socket.
if start_sim probe --part LPC1768 --probe-socket "$work/probe/probe.sock" \
    --probe-serial KR0001; then
    cp "$bin/probe-driver/USBDriver.dll" "$sim_dir/"
    python3 "$source_dir/scripts/windows-probe-relay.py" "$sim_dir/probe.sock" >"$sim_dir/relay" &
    relay_pid=$!
    for _ in $(seq 100); do
        [[ -s $sim_dir/relay ]] && break
        sleep 0.05
    done
    export KORRIN_SIM_PROBE_TCP
    KORRIN_SIM_PROBE_TCP=$(head -1 "$sim_dir/relay")
    probe_run() { # LOG EXPECTED_STATUS ARGUMENTS...
        local log=$sim_dir/$1 wanted=$2
        shift 2
        (cd "$sim_dir" && run_wine "$log" "$bin/korrin.exe" --json "$@")
        expect "probe: $*" $? "$wanted" "$log"
    }
    probe_run info.log 0 --probe info && has "$sim_dir/info.log" '"device":"LPC1768"'
    probe_run program.log 0 --probe program ../blinky.hex --verify &&
        has "$sim_dir/program.log" '"verified":true'
    probe_run mismatch.log 5 --probe verify ../changed.hex
    probe_run serial.log 0 --probe=KR0001 info
    probe_run other.log 1 --probe=KR9999 info &&
        has "$sim_dir/other.log" "No probe with serial number KR9999"
    # The driver was handed the probe's files beside korrin.exe.
    python3 - "$sim_dir/events.jsonl" "$(winepath -w "$bin" 2>/dev/null)" <<'EOF' ||
import json, sys
opened = [e for e in map(json.loads, open(sys.argv[1])) if e["type"] == "probe_open"]
folder = sys.argv[2]
assert opened, "the probe was never opened"
for e in opened:
    assert e["firmware"] == folder + "\\interfaces\\VUZEDIZ2.hex", e["firmware"]
    assert e["tool"] == folder + "\\dfu-util.exe", e["tool"]
EOF
        fail "probe: the driver was not given the files beside korrin.exe"
    stop_sim
    kill "$relay_pid" 2>/dev/null
    relay_pid=
fi

elapsed_ms=$(($(date +%s%N) / 1000000 - started_ms))
printf 'test-windows: %d failure(s), %d.%01d s\n' "$failures" $((elapsed_ms / 1000)) \
    $((elapsed_ms % 1000 / 100))
[[ $failures -eq 0 ]]
