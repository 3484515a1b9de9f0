#!/usr/bin/env python3
"""Measures korrin against the wire limit and against lpc21isp and lpcprog, and writes the report.

    bench/run_bench.py BUILD_DIR REPORT.md

It keeps every run in REPORT.json beside the report; bench/bench_report.py lays that out again.

Every run starts a fresh korrin-sim in real-time mode (bytes paced by the baud rate, flash work
by its model), lets one client program the image, stops the simulator and reads the accounting
it writes on exit: the modelled wire and flash time and the host's think time. The clients of one
setting run one after the other inside each repetition, so that a change in the machine's load
falls on all of them alike. Each figure is the median of the repetitions.

The adapter rows program the LPC1768 at 115200 baud through a simulated USB adapter whose
latency timer is 16 ms, as an FTDI adapter's is by default: once as korrin runs by default, asking
the port's driver for low latency (which the simulator, told through the pins library, answers
with a 1 ms timer), and once with KORRIN_NO_LOW_LATENCY=1, which leaves the timer at 16 ms.

Environment: BENCH_RUNS (repetitions, default 3), BENCH_QUICK=1 (a 64 KB LPC1768 image and one
repetition, for trying the benchmark out), BENCH_JOBS (runs at once, default 2; 1 gives the
cleanest figures and takes about twice as long), BENCH_ONLY=adapter (only the adapter rows, with
their own short report), BENCH_ONLY=diag (only bench/bench_diag.py's latency and read rows, as
their section of an existing report), BENCH_ONLY=fast (only the fast path's rows, bench_fast.py,
whose section replaces the one in the report), BENCH_ONLY=progflow (bench_progflow.py: CRC verify
and the noisy line with resume, as a section of REPORT.md), BENCH_ONLY=reads (bench_noisy_reads.py:
`read`, `read --fast` and `info` on a noisy line, as a section of REPORT.md), BENCH_ONLY=station
(bench_station.py: 16 boards through korrin station against korrin program, the page's update
delay, the idle station's CPU, as a section of REPORT.md). A whole run rewrites every other
section and keeps those three from the report as their own runs left them.
"""
import concurrent.futures
import dataclasses
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
from dataclasses import dataclass
from pathlib import Path

import bench_diag
import bench_report

# The rates the parts' bootloaders synchronise at: LPC1768 up to 230400, LPC824 up to 115200
# (korrin-sim refuses a faster "?", as tools/korrin-sim/README.md's autobaud rule says).
BAUDS = (115200, 230400)
LATENCIES_MS = (0, 2)
ADAPTER_BAUD = 115200
ADAPTER_TIMER_MS = 16  # an FTDI adapter's latency timer until the host asks for low latency
ADAPTER_CLIENTS = ("korrin", "korrin, no low latency")
OSC_KHZ = 12000
LPC21ISP = "/usr/bin/lpc21isp"
LPC21ISP_MAX_BAUD = 230400  # its table of rates ends there ("unknown baudrate 460800")
LPCPROG = "/usr/bin/lpcprog"
TIME = "/usr/bin/time"


@dataclass
class Part:
    name: str
    image_kb: int
    flash_kb: int
    ram_kb: int
    lpc21isp_missing: str = ""  # why lpc21isp cannot program it, "" when it can
    lpcprog_missing: str = ""
    lpcprog_parts_line: str = ""  # for lpcprog's parts file, where its own lacks the part
    transfer: str = "UUencoded"
    max_sync_baud: int = 115200  # the fastest rate its bootloader synchronises at


# lpcprog's parts file knows neither part; it describes flash as uniform sectors only, so the
# LPC1768 (16 x 4 KB, then 14 x 32 KB) fits it only as its first sixteen sectors, 64 KB.
LPC1768_LPCPROG = ("0x26013F37, LPC1768, 0x00000000, 0x10000, 16, 0x04, 0x10000000, 0x8000, "
                   "0x800, 0x800, 1")
LPC824_LPCPROG = ("0x00008241, LPC824M201JHI33, 0x00000000, 0x8000, 32, 0x04, 0x10000000, "
                  "0x2000, 0x800, 0x400, 0")


def parts(quick):
    lpc1768_kb = 64 if quick else 512
    return [
        Part("LPC1768", lpc1768_kb, 512, 32, max_sync_baud=230400,
             lpcprog_missing="" if lpc1768_kb <= 64 else
             "n/a: lpcprog knows uniform sectors only and reaches 64 KB of the LPC1768",
             lpcprog_parts_line=LPC1768_LPCPROG),
        Part("LPC824M201JHI33", 32, 32, 8, transfer="binary",
             lpc21isp_missing="n/a: lpc21isp 1.97 does not know the LPC82x (part ID 0x00008241)",
             lpcprog_parts_line=LPC824_LPCPROG),
    ]


# ---- Images ---------------------------------------------------------------------------------

def valid_image(size, seed):
    """Random bytes whose first eight words sum to 0: valid user code, which no client patches."""
    generator = random.Random(seed)
    image = bytearray(generator.randbytes(size))
    words = [int.from_bytes(image[4 * i:4 * i + 4], "little") for i in range(7)]
    image[28:32] = ((-sum(words)) & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(image)


def intel_hex(image):
    lines = []

    def record(kind, address, data):
        body = bytes([len(data), (address >> 8) & 0xFF, address & 0xFF, kind]) + data
        lines.append(":%s%02X" % (body.hex().upper(), (-sum(body)) & 0xFF))

    for at in range(0, len(image), 16):
        if at % 0x10000 == 0:
            record(4, 0, (at >> 16).to_bytes(2, "big"))
        record(0, at & 0xFFFF, image[at:at + 16])
    record(1, 0, b"")
    return "\n".join(lines) + "\n"


# ---- One run ----------------------------------------------------------------------------------

@dataclass
class Run:
    ok: bool
    wall_s: float
    cpu_s: float
    max_rss_kb: int
    wire_s: float = 0.0
    think_s: float = 0.0
    turnarounds: int = 0
    latency_ms: float = 0.0  # what the simulated adapter held the target's last bytes back by
    low_latency: bool = False  # the client asked the port's driver for low latency
    note: str = ""


def start_sim(build, part, folder, files, pacing):
    """korrin-sim for part, its flash holding an older image, so that every client erases."""
    env = dict(os.environ, KORRIN_SIM_PINS_DIR=str(folder))
    with open(folder / "sim.err", "w") as errors:
        sim = subprocess.Popen(
            [str(build / "tools/korrin-sim/korrin-sim"), "--part", part.name, "--flash",
             str(files["old"]), "--dump", str(folder / "dump")] + pacing,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors, env=env, text=True)
    pty = sim.stdout.readline().strip()
    if not pty:
        sim.kill()
        raise RuntimeError("korrin-sim printed no pseudo-terminal: " +
                           (folder / "sim.err").read_text())
    return sim, pty


def run_client(argv, folder, timeout_s=900, env=None):
    """Runs argv to its end; its exit code, wall time, CPU time and peak resident memory (KB).

    CPU time and memory come from GNU time's getrusage of its child: a child of this Python
    process would report the interpreter's resident size, which a fork carries into the exec."""
    usage = folder / "usage.txt"
    with open(folder / "client.log", "w") as log:
        started = time.monotonic()
        try:
            code = subprocess.run([TIME, "-f", "%U %S %M", "-o", str(usage)] + argv,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=env,
                                  timeout=timeout_s).returncode
        except subprocess.TimeoutExpired:
            code = -1
        wall = time.monotonic() - started
    fields = usage.read_text().split()[-3:] if usage.exists() else []
    if len(fields) != 3:
        return code, wall, 0.0, 0
    return code, wall, float(fields[0]) + float(fields[1]), int(fields[2])


def stop_sim(sim):
    """SIGTERM: the simulator writes its dump and accounting on the way out."""
    sim.send_signal(signal.SIGTERM)
    try:
        sim.wait(30)
    except subprocess.TimeoutExpired:
        sim.kill()
        sim.wait()
    sim.stdout.close()


def adapter_environment(build, client, folder):
    """A client of the adapter rows reaches the simulator's serial settings through the pins
    library, as a real adapter's driver answers them."""
    env = dict(os.environ, LD_PRELOAD=str(build / "tools/korrin-sim/pins/libkorrin_sim_pins.so"),
               KORRIN_SIM_PINS_DIR=str(folder))
    env.pop("KORRIN_NO_LOW_LATENCY", None)
    if client.endswith("no low latency"):
        env["KORRIN_NO_LOW_LATENCY"] = "1"
    return env


def measure(build, part, baud, latency_ms, client, files, scratch, adapter=False):
    folder = Path(tempfile.mkdtemp(prefix="run-", dir=scratch))
    sim, pty = start_sim(build, part, folder, files, ["--realtime", "--latency-ms",
                                                      str(latency_ms)])
    try:
        argv = client_argv(build, client, part, baud, pty, files, folder)
        env = adapter_environment(build, client, folder) if adapter else None
        code, wall, cpu, rss = run_client(argv, folder, env=env)
    finally:
        stop_sim(sim)
    run = Run(code == 0, wall, cpu, rss)
    accounting = folder / "dump/accounting.json"
    if accounting.exists():
        figures = json.loads(accounting.read_text())
        run.wire_s, run.think_s = figures["wire_and_flash_s"], figures["think_s"]
        run.turnarounds = figures["turnarounds"]
        run.latency_ms = figures.get("latency_ms", 0.0)
        run.low_latency = figures.get("low_latency", False)
    flash = folder / "dump/flash.bin"
    image = files["bin"].read_bytes()
    if not run.ok:
        run.note = "failed (exit %d): %s" % (code, last_line(folder / "client.log"))
    elif not flash.exists() or flash.read_bytes()[:len(image)] != image:
        run.ok, run.note = False, "the flash does not hold the image afterwards"
    if run.ok:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("  kept %s for a look" % folder, file=sys.stderr)
    return run


def last_line(path):
    lines = [l for l in path.read_text(errors="replace").splitlines() if l.strip()]
    return lines[-1][:120] if lines else ""


def client_argv(build, client, part, baud, pty, files, folder):
    if client in ("korrin", "korrin --verify") or client in ADAPTER_CLIENTS:
        argv = [str(build / "tools/korrin/korrin"), "program", str(files["hex"]), "--erase", "all",
                "--port", pty, "--baud", str(baud)]
        if client in ADAPTER_CLIENTS:
            # Its lines reach the simulator too, and the flash holds valid code: the lines of
            # --hwconfig 0's set-up would reset the target into that code. --hwconfig 1 resets it
            # into the bootloader, as on a board wired for it.
            argv += ["--hwconfig", "1"]
        return argv + (["--verify"] if client.endswith("--verify") else [])
    if client == "lpc21isp":
        # Without -wipe: it erases each sector before writing it, all of them for an image that
        # fills the flash. (-wipe erases all sectors in one command, whose answer, 3 s later on
        # the LPC1768's model, comes after lpc21isp has given up: "Wrong answer on
        # Erase-Command".)
        return [LPC21ISP, "-hex", "-donotstart", str(files["hex"]), pty, str(baud), str(OSC_KHZ)]
    if client == "lpcprog":
        parts_file = folder / "parts.def"
        parts_file.write_text(part.lpcprog_parts_line + "\n")
        # lpcprog's -b takes the termios speed constant (B115200), not the rate: a plain 115200
        # leaves the line at B0, which is no rate at all.
        speed = getattr(termios, "B%d" % baud)
        return [LPCPROG, "-d", pty, "-b", str(speed), "-f", str(OSC_KHZ), "-p", str(parts_file),
                "-n", "-c", "flash", str(files["bin"])]
    raise ValueError(client)


# ---- Figures ----------------------------------------------------------------------------------

CLIENTS = ("korrin", "korrin --verify", "lpc21isp", "lpcprog")


def missing(part, baud, client):
    """Why client cannot program part at baud, or "" when it can."""
    for program in (LPC21ISP, LPCPROG):
        if client == Path(program).name and not os.access(program, os.X_OK):
            return "n/a: %s is not installed" % program
    if baud > part.max_sync_baud:
        return "n/a: its bootloader synchronises at up to %d baud" % part.max_sync_baud
    if client == "lpc21isp" and part.lpc21isp_missing:
        return part.lpc21isp_missing
    if client == "lpc21isp" and baud > LPC21ISP_MAX_BAUD:
        return "n/a: lpc21isp 1.97 takes at most %d baud" % LPC21ISP_MAX_BAUD
    if client == "lpcprog":
        return part.lpcprog_missing
    return ""


def programming_figures(build, files_of, runs, jobs, scratch, quick):
    """Every run of every client in every setting: a list of cells, one a client and setting."""
    cells = {(part.name, baud, latency, client):
             {"part": part.name, "baud": baud, "latency": latency, "client": client,
              "missing": missing(part, baud, client), "runs": []}
             for part in parts(quick) for baud in BAUDS for latency in LATENCIES_MS
             for client in CLIENTS}
    tasks = [(repetition, part, baud, latency, client) for repetition in range(runs)
             for part in parts(quick) for baud in BAUDS for latency in LATENCIES_MS
             for client in CLIENTS if not cells[(part.name, baud, latency, client)]["missing"]]

    def one(task):
        repetition, part, baud, latency, client = task
        run = measure(build, part, baud, latency, client, files_of[part.name], scratch)
        print("run %d/%d %s %d baud %d ms %-16s %7.2f s%s" %
              (repetition + 1, runs, part.name, baud, latency, client, run.wall_s,
               "" if run.ok else "  " + run.note), file=sys.stderr, flush=True)
        return run

    # Each client and its simulator mostly wait for the line, so two settings share the machine
    # with little effect on each other; BENCH_JOBS=1 rules even that out.
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for task, run in zip(tasks, pool.map(one, tasks)):
            _, part, baud, latency, client = task
            cells[(part.name, baud, latency, client)]["runs"].append(dataclasses.asdict(run))
    return list(cells.values())


def adapter_figures(build, files_of, runs, jobs, scratch, quick):
    """The adapter rows: korrin with and without low latency behind a 16 ms latency timer."""
    part = parts(quick)[0]
    cells = {client: {"part": part.name, "baud": ADAPTER_BAUD, "latency": ADAPTER_TIMER_MS,
                      "client": client, "missing": "", "runs": []} for client in ADAPTER_CLIENTS}
    tasks = [(repetition, client) for repetition in range(runs) for client in ADAPTER_CLIENTS]

    def one(task):
        repetition, client = task
        run = measure(build, part, ADAPTER_BAUD, ADAPTER_TIMER_MS, client, files_of[part.name],
                      scratch, adapter=True)
        print("run %d/%d adapter %s %d baud, %d ms timer, %-22s %7.2f s%s" %
              (repetition + 1, runs, part.name, ADAPTER_BAUD, ADAPTER_TIMER_MS, client, run.wall_s,
               "" if run.ok else "  " + run.note), file=sys.stderr, flush=True)
        return run

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for (_, client), run in zip(tasks, pool.map(one, tasks)):
            cells[client]["runs"].append(dataclasses.asdict(run))
    return list(cells.values())


def adapter_report(cells, image_kb):
    """The adapter rows as a Markdown section of their own."""
    def median(values):
        values = sorted(values)
        return values[len(values) // 2] if values else float("nan")

    lines = ["", "## Behind a USB adapter's latency timer", "",
             "`korrin program --erase all`, %d KB on the LPC1768 at %d baud; the simulated adapter "
             "holds the target's bytes for its %d ms latency timer, or 1 ms once the host asks for "
             "low latency." % (image_kb, ADAPTER_BAUD, ADAPTER_TIMER_MS), "",
             "| client | low latency | latency ms | wall s | modelled s | turnarounds | runs ok |",
             "|---|---|---|---|---|---|---|"]
    for cell in cells:
        runs = cell["runs"]
        good = [r for r in runs if r["ok"]]
        lines.append("| %s | %s | %.0f | %.2f | %.2f | %.0f | %d/%d |" % (
            cell["client"], "yes" if any(r["low_latency"] for r in good) else "no",
            median([r["latency_ms"] for r in good]), median([r["wall_s"] for r in good]),
            median([r["wire_s"] for r in good]), median([r["turnarounds"] for r in good]),
            len(good), len(runs)))
    return "\n".join(lines) + "\n"


def host_throughput(build, scratch, quick):
    program = build / "bench/korrin_host_throughput"
    if not program.exists():
        return None
    out = scratch / "throughput.json"
    subprocess.run([str(program), "--benchmark_format=console",
                    "--benchmark_repetitions=%d" % (1 if quick else 3),
                    "--benchmark_min_time=%s" % ("0.2" if quick else "1"),
                    "--benchmark_report_aggregates_only=%s" % ("false" if quick else "true"),
                    "--benchmark_out=%s" % out, "--benchmark_out_format=json"],
                   check=True, stdout=sys.stderr)
    results = json.loads(out.read_text())
    medians = {}
    for b in results["benchmarks"]:
        if b.get("aggregate_name", "median") == "median":
            medians[b["run_name"]] = b["bytes_per_second"] / 1e6
    return {"medians": medians, "repetitions": 1 if quick else 3,
            "hex_file_bytes": int(results["context"].get("hex_file_bytes", 0))}


def peak_memory(build, part, files, scratch):
    """Peak resident memory of korrin program, from getrusage of the child (once, no pacing)."""
    folder = Path(tempfile.mkdtemp(prefix="memory-", dir=scratch))
    sim, pty = start_sim(build, part, folder, files, [])
    try:
        code, _, _, rss = run_client(
            [str(build / "tools/korrin/korrin"), "program", str(files["hex"]), "--erase", "all",
             "--verify", "--port", pty], folder)
    finally:
        stop_sim(sim)
    return code, rss


def raw_host_baseline(build, kb):
    """The leanest UU host (bench/raw_host_baseline.cpp): what the machine's scheduling costs a
    protocol that waits for every line's echo, whoever the host."""
    program = build / "bench/korrin_raw_host_baseline"
    if not program.exists():
        return []
    lines = []
    for baud in BAUDS:
        done = subprocess.run([str(program), str(baud), str(kb)], capture_output=True, text=True)
        lines.append((done.stdout + done.stderr).strip())
    return lines


def load_average():
    return "%.2f, %.2f, %.2f" % os.getloadavg()


def tool_version(argv, pattern):
    try:
        text = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        for line in (text.stdout + text.stderr).splitlines():
            if pattern in line:
                return line.strip()
    except (OSError, subprocess.TimeoutExpired):
        pass
    return "not installed"


# Sections with runs of their own (BENCH_ONLY=progflow, reads, station): hundreds of noisy runs
# or sixteen boards at once, too long or too loud to share the timing run. A whole run keeps
# them as they were, each saying which build it measured.
OWN_RUN_SECTIONS = ("## Verify by CRC and resume", "## Reading on a noisy line",
                    "## Production station")


def kept_sections(report):
    if not report.exists():
        return ""
    old = report.read_text()
    kept = []
    for title in OWN_RUN_SECTIONS:
        found = re.search(r"^%s\n.*?(?=^## |\Z)" % re.escape(title), old, re.S | re.M)
        if found:
            kept.append(found.group(0).rstrip("\n") + "\n")
    return "".join("\n" + section for section in kept)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, report = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    quick = os.environ.get("BENCH_QUICK") == "1"
    only = os.environ.get("BENCH_ONLY", "")
    if only not in ("", "adapter", "diag", "fast", "progflow", "reads", "station"):
        print("BENCH_ONLY takes \"adapter\", \"diag\", \"fast\", \"progflow\", \"reads\" or "
              "\"station\"", file=sys.stderr)
        return 2
    if only == "progflow":
        import bench_progflow
        return bench_progflow.main(build, report)
    if only == "station":
        import bench_station
        return bench_station.main(build, report)
    if only == "reads":
        import bench_noisy_reads
        return bench_noisy_reads.main(build, report)
    runs = 1 if quick else int(os.environ.get("BENCH_RUNS", "3"))
    jobs = max(1, int(os.environ.get("BENCH_JOBS", "2")))
    load_before = load_average()
    started = time.time()
    scratch = Path(tempfile.mkdtemp(prefix="korrin-bench-"))
    files_of = {}
    for seed, part in enumerate(parts(quick) + [Part("LPC1768 full", 512, 512, 32)]):
        image = valid_image(part.image_kb * 1024, seed + 1)
        folder = scratch / part.name.replace(" ", "-")
        folder.mkdir()
        (folder / "image.bin").write_bytes(image)
        (folder / "image.hex").write_text(intel_hex(image))
        (folder / "old.bin").write_bytes(valid_image(part.flash_kb * 1024, seed + 100))
        files_of[part.name] = {"bin": folder / "image.bin", "hex": folder / "image.hex",
                               "old": folder / "old.bin"}

    if only == "fast":
        import bench_fast
        _rows, text = bench_fast.section(build, scratch, quick)
        shutil.rmtree(scratch, ignore_errors=True)
        bench_fast.replace_section(report, text)
        print("bench: wrote the fast path's section of %s" % report, file=sys.stderr)
        return 0

    if only == "adapter":
        print("bench: the adapter rows, %d run(s) each" % runs, file=sys.stderr, flush=True)
        cells = adapter_figures(build, files_of, runs, jobs, scratch, quick)
        shutil.rmtree(scratch, ignore_errors=True)
        report.parent.mkdir(parents=True, exist_ok=True)
        report.with_suffix(".json").write_text(json.dumps({"adapter": cells}, indent=1) + "\n")
        report.write_text("# Korrin benchmark: adapter rows only\n" +
                          adapter_report(cells, parts(quick)[0].image_kb))
        print("bench: wrote %s" % report, file=sys.stderr)
        return 0

    if only == "diag":
        print("bench: the latency and read rows, %d run(s) each" % runs, file=sys.stderr,
              flush=True)
        diag = bench_diag.figures(build, files_of, runs, jobs, scratch, quick)
        shutil.rmtree(scratch, ignore_errors=True)
        bench_diag.write_alone(report, diag)
        print("bench: wrote the section into %s" % report, file=sys.stderr)
        return 0

    print("bench: host throughput", file=sys.stderr, flush=True)
    throughput = host_throughput(build, scratch, quick)
    print("bench: peak memory", file=sys.stderr, flush=True)
    lpc1768 = Part("LPC1768", 512, 512, 32)
    code, rss_kb = peak_memory(build, lpc1768, files_of["LPC1768 full"], scratch)
    print("bench: the raw host baseline", file=sys.stderr, flush=True)
    baseline = raw_host_baseline(build, 64)
    print("bench: programming, %d run(s) of every setting" % runs, file=sys.stderr, flush=True)
    cells = programming_figures(build, files_of, runs, jobs, scratch, quick)
    print("bench: the adapter rows", file=sys.stderr, flush=True)
    adapter_cells = adapter_figures(build, files_of, runs, jobs, scratch, quick)
    print("bench: the latency and read rows", file=sys.stderr, flush=True)
    diag = bench_diag.figures(build, files_of, runs, jobs, scratch, quick, adapter_cells)
    print("bench: the fast path", file=sys.stderr, flush=True)
    import bench_fast
    fast_rows, fast_text = bench_fast.section(build, scratch, quick)
    shutil.rmtree(scratch, ignore_errors=True)

    figures = {
        "written": time.strftime("%Y-%m-%d %H:%M"), "minutes": (time.time() - started) / 60,
        "quick": quick, "runs": runs, "jobs": jobs, "build": build.name,
        "machine": os.uname().machine, "cpus": len(os.sched_getaffinity(0)),
        "load_before": load_before, "load_after": load_average(),
        "versions": {"peers": [tool_version([LPC21ISP], "Version"),
                               "lpcprog " + tool_version([LPCPROG, "-v"], "ersion")],
                     "srec_cat": tool_version(["srec_cat", "-version"], "srec_cat version")},
        "bauds": list(BAUDS), "latencies": list(LATENCIES_MS),
        "parts": [{"name": p.name, "image_kb": p.image_kb, "flash_kb": p.flash_kb,
                   "ram_kb": p.ram_kb, "transfer": p.transfer} for p in parts(quick)],
        "cells": cells, "adapter": adapter_cells, "diag": diag, "fast": fast_rows,
        "throughput": throughput, "baseline": baseline,
        "memory": {"code": code, "rss_kb": rss_kb,
                   "limit_kb": 2 * (lpc1768.flash_kb + lpc1768.ram_kb) + 8 * 1024},
    }
    report.parent.mkdir(parents=True, exist_ok=True)
    report.with_suffix(".json").write_text(json.dumps(figures, indent=1) + "\n")
    kept = kept_sections(report)
    report.write_text(bench_report.render(figures) +
                      adapter_report(adapter_cells, parts(quick)[0].image_kb) +
                      bench_diag.section(diag) + fast_text + kept)
    print("bench: wrote %s and its figures, %s" % (report, report.with_suffix(".json")),
          file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
