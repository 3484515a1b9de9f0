#!/usr/bin/env python3
"""Measures korrin against the wire limit and against lpc21isp and lpcprog, and writes the report.

    bench/run_bench.py BUILD_DIR REPORT.md

Every run starts a fresh korrin-sim in real-time mode (bytes paced by the baud rate, flash work
by its model), lets one client program the image, stops the simulator and reads the accounting
it writes on exit: the modelled wire and flash time and the host's think time. The clients of one
setting run one after the other inside each repetition, so that a change in the machine's load
falls on all of them alike. Each figure is the median of the repetitions.

Environment: BENCH_RUNS (repetitions, default 3), BENCH_QUICK=1 (a 64 KB LPC1768 image and one
repetition, for trying the benchmark out), BENCH_JOBS (runs at once, default 2; 1 gives the
cleanest figures and takes about twice as long).
"""
import concurrent.futures
import json
import os
import random
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time
from dataclasses import dataclass, field
from pathlib import Path

BAUDS = (115200, 460800)
LATENCIES_MS = (0, 2)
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


# lpcprog's parts file knows neither part; it describes flash as uniform sectors only, so the
# LPC1768 (16 x 4 KB, then 14 x 32 KB) fits it only as its first sixteen sectors, 64 KB.
LPC1768_LPCPROG = ("0x26013F37, LPC1768, 0x00000000, 0x10000, 16, 0x04, 0x10000000, 0x8000, "
                   "0x800, 0x800, 1")
LPC824_LPCPROG = ("0x00008241, LPC824M201JHI33, 0x00000000, 0x8000, 32, 0x04, 0x10000000, "
                  "0x2000, 0x800, 0x400, 0")


def parts(quick):
    lpc1768_kb = 64 if quick else 512
    return [
        Part("LPC1768", lpc1768_kb, 512, 32,
             lpcprog_missing="" if lpc1768_kb <= 64 else
             "n/a: lpcprog knows uniform sectors only and reaches 64 KB of the LPC1768",
             lpcprog_parts_line=LPC1768_LPCPROG),
        Part("LPC824M201JHI33", 32, 32, 8,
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
    note: str = ""


def start_sim(build, part, folder, files, pacing):
    """korrin-sim for part, its flash holding an older image, so that every client erases."""
    env = dict(os.environ, KORRIN_SIM_PINS_DIR=str(folder))
    sim = subprocess.Popen(
        [str(build / "tools/korrin-sim/korrin-sim"), "--part", part.name, "--flash",
         str(files["old"]), "--dump", str(folder / "dump")] + pacing,
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=open(folder / "sim.err", "w"),
        env=env, text=True)
    pty = sim.stdout.readline().strip()
    if not pty:
        sim.kill()
        raise RuntimeError("korrin-sim printed no pseudo-terminal: " +
                           (folder / "sim.err").read_text())
    return sim, pty


def run_client(argv, folder, timeout_s=900):
    """Runs argv to its end; its exit code, wall time, CPU time and peak resident memory (KB).

    CPU time and memory come from GNU time's getrusage of its child: a child of this Python
    process would report the interpreter's resident size, which a fork carries into the exec."""
    usage = folder / "usage.txt"
    with open(folder / "client.log", "w") as log:
        started = time.monotonic()
        try:
            code = subprocess.run([TIME, "-f", "%U %S %M", "-o", str(usage)] + argv,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  timeout=timeout_s).returncode
        except subprocess.TimeoutExpired:
            code = -1
        wall = time.monotonic() - started
    fields = usage.read_text().split()[-3:] if usage.exists() else []
    if len(fields) != 3:
        return code, wall, 0.0, 0
    return code, wall, float(fields[0]) + float(fields[1]), int(fields[2])


def measure(build, part, baud, latency_ms, client, files, scratch):
    folder = Path(tempfile.mkdtemp(prefix="run-", dir=scratch))
    sim, pty = start_sim(build, part, folder, files, ["--realtime", "--latency-ms",
                                                      str(latency_ms)])
    try:
        argv = client_argv(build, client, part, baud, pty, files, folder)
        code, wall, cpu, rss = run_client(argv, folder)
    finally:
        sim.send_signal(signal.SIGTERM)
        try:
            sim.wait(30)
        except subprocess.TimeoutExpired:
            sim.kill()
            sim.wait()
    run = Run(code == 0, wall, cpu, rss)
    accounting = folder / "dump/accounting.json"
    if accounting.exists():
        figures = json.loads(accounting.read_text())
        run.wire_s, run.think_s = figures["wire_and_flash_s"], figures["think_s"]
        run.turnarounds = figures["turnarounds"]
    flash = folder / "dump/flash.bin"
    image = files["bin"].read_bytes()
    if not run.ok:
        run.note = "failed (exit %d): %s" % (code, last_line(folder / "client.log"))
    elif not flash.exists() or flash.read_bytes()[:len(image)] != image:
        run.ok, run.note = False, "the flash does not hold the image afterwards"
    if run.ok:
        subprocess.run(["rm", "-rf", str(folder)])
    else:
        print("  kept %s for a look" % folder, file=sys.stderr)
    return run


def last_line(path):
    lines = [l for l in path.read_text(errors="replace").splitlines() if l.strip()]
    return lines[-1][:120] if lines else ""


def client_argv(build, client, part, baud, pty, files, folder):
    if client in ("korrin", "korrin --verify"):
        argv = [str(build / "tools/korrin/korrin"), "program", str(files["hex"]), "--erase", "all",
                "--port", pty, "--baud", str(baud)]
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

@dataclass
class Cell:
    runs: list = field(default_factory=list)
    missing: str = ""  # why the client does not take part

    def good(self):
        return [r for r in self.runs if r.ok]

    def median(self, what):
        values = [what(r) for r in self.good()]
        return statistics.median(values) if values else None

    def failure(self):
        bad = [r.note for r in self.runs if not r.ok]
        return bad[0] if bad else ""


CLIENTS = ("korrin", "korrin --verify", "lpc21isp", "lpcprog")


def programming_figures(build, files_of, runs, jobs, scratch, quick):
    cells = {}
    for part in parts(quick):
        for baud in BAUDS:
            for latency in LATENCIES_MS:
                for client in CLIENTS:
                    cell = Cell()
                    if client == "lpc21isp" and part.lpc21isp_missing:
                        cell.missing = part.lpc21isp_missing
                    elif client == "lpc21isp" and baud > LPC21ISP_MAX_BAUD:
                        cell.missing = ("n/a: lpc21isp 1.97 takes at most %d baud" %
                                        LPC21ISP_MAX_BAUD)
                    if client == "lpcprog" and part.lpcprog_missing:
                        cell.missing = part.lpcprog_missing
                    for program in (LPC21ISP, LPCPROG):
                        if client == Path(program).name and not os.access(program, os.X_OK):
                            cell.missing = "n/a: %s is not installed" % program
                    cells[(part.name, baud, latency, client)] = cell
    tasks = [(repetition, part, baud, latency, client) for repetition in range(runs)
             for part in parts(quick) for baud in BAUDS for latency in LATENCIES_MS
             for client in CLIENTS if not cells[(part.name, baud, latency, client)].missing]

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
            cells[(part.name, baud, latency, client)].runs.append(run)
    return cells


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
    return medians, results["context"]


def peak_memory(build, part, files, scratch):
    """Peak resident memory of korrin program, from getrusage of the child (once, no pacing)."""
    folder = Path(tempfile.mkdtemp(prefix="memory-", dir=scratch))
    sim, pty = start_sim(build, part, folder, files, [])
    try:
        code, _, _, rss = run_client(
            [str(build / "tools/korrin/korrin"), "program", str(files["hex"]), "--erase", "all",
             "--verify", "--port", pty], folder)
    finally:
        sim.terminate()
        sim.wait()
    return code, rss


# ---- Report -----------------------------------------------------------------------------------

def fmt(value, form="%.2f"):
    return "n/a" if value is None else form % value


def think_share(r):
    exchange = r.wire_s + r.think_s
    return 100.0 * r.think_s / exchange if exchange > 0 else 0.0


def wall_per_model(r):
    return r.wall_s / r.wire_s if r.wire_s > 0 else float("inf")


def cpu_share(r):
    return 100.0 * r.cpu_s / r.wall_s


def ratio_text(ours, cell):
    if cell.missing:
        return cell.missing
    theirs = cell.median(lambda r: r.wall_s)
    if theirs is None:
        return "failed: " + cell.failure()
    return "%.2f s (ours / theirs %.2f)" % (theirs, ours / theirs) if ours else "%.2f s" % theirs


def own_columns(cell):
    if not cell.good():
        return ["failed: " + cell.failure()] + [""] * 6
    return [fmt(cell.median(lambda r: r.wall_s)), fmt(cell.median(lambda r: r.wire_s), "%.3f"),
            fmt(cell.median(lambda r: r.think_s), "%.3f"), fmt(cell.median(think_share)),
            fmt(cell.median(wall_per_model), "%.3f"), fmt(cell.median(cpu_share)),
            fmt(cell.median(lambda r: r.turnarounds), "%.0f")]


OWN_HEADER = ["wall s", "modelled wire+flash s", "host think s", "think % of exchange",
              "wall / modelled", "CPU % of wall", "turnarounds"]


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def programming_report(cells, quick):
    out = []
    for part in parts(quick):
        transfer = "UUencoded" if part.name == "LPC1768" else "binary"
        out.append("### %s, %d KB random image (%s transfers)\n" %
                   (part.name, part.image_kb, transfer))
        for client, title in (("korrin", "`korrin program --erase all`"),
                              ("korrin --verify", "`korrin program --erase all --verify`")):
            rows = []
            for baud in BAUDS:
                for latency in LATENCIES_MS:
                    cell = cells[(part.name, baud, latency, client)]
                    row = [baud, latency] + own_columns(cell)
                    if client == "korrin":
                        ours = cell.median(lambda r: r.wall_s)
                        row += [ratio_text(ours, cells[(part.name, baud, latency, peer)])
                                for peer in ("lpc21isp", "lpcprog")]
                    rows.append(row)
            header = ["baud", "latency ms"] + OWN_HEADER
            if client == "korrin":
                header += ["lpc21isp", "lpcprog flash"]
            out.append(title + "\n\n" + table(header, rows))
        out.append("Neither peer verifies here: lpc21isp's -verify compares sector 0 through "
                   "address 0, where the LPC17xx shows its boot ROM (and it does not know the "
                   "LPC82x); lpcprog has no verify command.\n")
        rows = []
        for peer in ("lpc21isp", "lpcprog"):
            for baud in BAUDS:
                for latency in LATENCIES_MS:
                    cell = cells[(part.name, baud, latency, peer)]
                    if not cell.missing:
                        rows.append([peer, baud, latency] + own_columns(cell))
        if rows:
            out.append("The peers' own figures against the same simulator\n\n" +
                       table(["client", "baud", "latency ms"] + OWN_HEADER, rows))
    return "\n".join(out)


def worst(cells, part_names, client, what, pick=max):
    values = [cells[(p, b, l, client)].median(what) for p in part_names for b in BAUDS
              for l in LATENCIES_MS]
    values = [v for v in values if v is not None]
    return pick(values) if values else None


def verdict(ok):
    return "n/a" if ok is None else ("**met**" if ok else "**missed**")


def targets_report(cells, throughput, memory, quick):
    names = [p.name for p in parts(quick)]
    rows = []
    for client in ("korrin", "korrin --verify"):
        think = worst(cells, names, client, think_share)
        per_model = worst(cells, names, client, wall_per_model)
        cpu = worst(cells, names, client, cpu_share)
        label = "`korrin program --erase all%s`" % (" --verify" if "verify" in client else "")
        rows.append(["host think time at most 2 % of the exchange (" + label + ")",
                     fmt(think) + " % (worst setting)",
                     verdict(None if think is None else think <= 2.0)])
        rows.append(["wall time at most 1.05 x modelled time (" + label + ")",
                     fmt(per_model, "%.3f") + " (worst setting)",
                     verdict(None if per_model is None else per_model <= 1.05)])
        rows.append(["host CPU time at most 2 % of wall time (" + label + ")",
                     fmt(cpu) + " % (worst setting)",
                     verdict(None if cpu is None else cpu <= 2.0)])
    if throughput:
        medians = throughput[0]
        ours = medians.get("hex_read_file/real_time")
        theirs = medians.get("srec_cat_hex_to_binary/real_time")
        ratio = ours / theirs if ours and theirs else None
        rows.append(["HEX reading (file) at least 5 x srec_cat on the same file",
                     fmt(ratio) + " x", verdict(None if ratio is None else ratio >= 5)])
    else:
        rows.append(["HEX reading at least 5 x srec_cat", "not built (no Google Benchmark)",
                     "n/a"])
    code, rss_kb, limit_kb, _ = memory
    rows.append(["peak memory at most 2 x (flash + RAM) + 8 MB (LPC1768: %.2f MB)" %
                 (limit_kb / 1024), "%.2f MB" % (rss_kb / 1024),
                 verdict(None if code != 0 else rss_kb <= limit_kb)])
    return table(["target", "figure", "verdict"], rows)


def throughput_report(throughput):
    if not throughput:
        return ("korrin_host_throughput was not built: Google Benchmark (libbenchmark-dev) is "
                "missing.\n")
    medians, context = throughput
    names = [("hex_read_file/real_time", "reading Intel HEX from a file (MB of HEX text/s)"),
             ("hex_read_memory/real_time", "reading Intel HEX from memory (MB of HEX text/s)"),
             ("hex_write/real_time", "writing Intel HEX records (MB of data/s)"),
             ("uu_encode/real_time", "UUencoding 45-byte lines (MB of data/s)"),
             ("uu_decode/real_time", "UUdecoding 45-byte lines (MB of data/s)"),
             ("srec_cat_hex_to_binary/real_time",
              "srec_cat: the same HEX file to binary (MB of HEX text/s)")]
    srec = medians.get("srec_cat_hex_to_binary/real_time")
    rows = []
    for key, label in names:
        value = medians.get(key)
        versus = ("%.2f" % (value / srec)) if value and srec and "hex_read" in key else ""
        rows.append([label, fmt(value, "%.1f"), versus])
    size = int(context.get("hex_file_bytes", 0)) / (1 << 20)
    return ("Google Benchmark, median of 3 repetitions; the HEX file is %.1f MB of 16-byte "
            "records of random data.\n\n" % size +
            table(["what", "MB/s", "x srec_cat"], rows))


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


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, report = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    quick = os.environ.get("BENCH_QUICK") == "1"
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

    print("bench: host throughput", file=sys.stderr, flush=True)
    throughput = host_throughput(build, scratch, quick)
    print("bench: peak memory", file=sys.stderr, flush=True)
    lpc1768 = Part("LPC1768", 512, 512, 32)
    code, rss_kb = peak_memory(build, lpc1768, files_of["LPC1768 full"], scratch)
    limit_kb = 2 * (lpc1768.flash_kb + lpc1768.ram_kb) + 8 * 1024
    memory = (code, rss_kb, limit_kb, lpc1768)
    print("bench: the raw host baseline", file=sys.stderr, flush=True)
    baseline = raw_host_baseline(build, 64)
    print("bench: programming, %d run(s) of every setting" % runs, file=sys.stderr, flush=True)
    cells = programming_figures(build, files_of, runs, jobs, scratch, quick)
    subprocess.run(["rm", "-rf", str(scratch)])

    minutes = (time.time() - started) / 60
    text = ["# Korrin benchmarks\n",
            "Written by `make bench` on %s in %.0f minutes%s: %s per figure. Release build (%s)."
            % (time.strftime("%Y-%m-%d %H:%M"), minutes,
               " (quick mode: BENCH_QUICK=1)" if quick else "",
               "the median of %d runs" % runs if runs > 1 else "one run", build.name) +
            ("" if jobs == 1 else " %d runs at a time (BENCH_JOBS)." % jobs),
            "Machine: %s, %d CPUs usable; load average %s at the start, %s at the end (other "
            "work shares the machine)." % (os.uname().machine, len(os.sched_getaffinity(0)),
                                           load_before, load_average()),
            "Peers: %s; %s. Reference: %s.\n" %
            (tool_version([LPC21ISP], "Version"), "lpcprog " +
             tool_version([LPCPROG, "-v"], "ersion"), tool_version(["srec_cat", "-version"],
                                                                    "srec_cat version")),
            "## Targets\n", targets_report(cells, throughput, memory, quick),
            "## 1. Programming and verifying\n",
            "korrin-sim --realtime paces every byte at the baud rate and waits out its flash "
            "model (sector erase 100 ms, copy 1 ms per 256 bytes, LPC8xx per 64 bytes); with "
            "latency every byte from the target reaches the host that much later. *Modelled* "
            "is the time the exchange needs at those figures, *host think* the simulator's "
            "measure of the gaps in which it waited for the host (see the simulator's "
            "accounting); *exchange* is the two together. Wall and CPU time are those of the "
            "whole client process (start-up, reading the image, opening the port included). "
            "Every run gets a fresh simulator whose flash holds an older image, so every client "
            "erases and no one needs a reset over DTR and RTS. lpc21isp runs without -wipe: it "
            "erases each sector before writing it (its one-command erase of the whole LPC1768 "
            "is answered after 3 s on the model, when lpc21isp has given up on it). lpcprog "
            "erases the sectors it writes.%s\n" %
            (" Quick mode: the 64 KB LPC1768 image fills 16 of its 30 sectors; `--erase all` "
             "erases all 30, the peers only those 16." if quick else ""),
            programming_report(cells, quick),
            "For reference, the leanest host there is (bench/raw_host_baseline.cpp: \"W\" "
            "blocks of UU lines, each line's echo read before the next line goes out, no "
            "library), 64 KB against the same real-time LPC1768, once:\n",
            "\n".join("    " + line for line in baseline) + "\n",
            "## 2. Host-side throughput\n", throughput_report(throughput),
            "## 3. Memory\n",
            table(["what", "peak resident memory", "limit"],
                  [["`korrin program --erase all --verify`, 512 KB image, LPC1768 (simulator "
                    "not paced)", "%.2f MB%s" % (rss_kb / 1024, "" if code == 0 else
                                                 " (korrin failed, exit %d)" % code),
                    "%.2f MB" % (limit_kb / 1024)]] +
                  [["`korrin program --erase all%s`, %s, %d KB image, the largest median of "
                    "the paced settings" %
                    (" --verify" if "verify" in c else "", p.name, p.image_kb),
                    fmt(worst(cells, [p.name], c, lambda r: r.max_rss_kb / 1024), "%.2f MB"),
                    "%.2f MB" % ((2 * (p.flash_kb + p.ram_kb) + 8 * 1024) / 1024)]
                   for p in parts(quick) for c in ("korrin", "korrin --verify")]),
            ]
    report.parent.mkdir(parents=True, exist_ok=True)
    report.write_text("\n".join(text))
    print("bench: wrote %s" % report, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
