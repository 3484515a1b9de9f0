"""What korrin reports from a noisy line when it reads: `read` through the bootloader and through
the fast path's loader, and `info`.

    BENCH_ONLY=reads bench/run_bench.py BUILD_DIR REPORT.md

writes (or replaces) its section "Reading on a noisy line" in REPORT.md.

Every run is a fresh `korrin-sim` (unpaced) whose flash holds a random image (64 KB on the
LPC1768, the LPC824's whole 32 KB), every byte corrupted and, separately, dropped at the rate in
each direction, and one `korrin --json` command, judged from outside:
- `read 0 +SIZE -o FILE` (with and without `--fast`): exit 0 with the file holding the flash is a
  success; exit 0 with the file missing or different is wrong data;
- `info`: exit 0 with the part, boot code, serial number and protection level of a clean run is
  a success; exit 0 with any of them different or missing is a wrong field.
A command that does not end within 600 s is a hang. BENCH_NOISY_RUNS runs per cell (default 50),
BENCH_NOISY_JOBS at once (default 6).
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import bench_progflow
import run_bench

RATES = (1e-4, 5e-4)
PARTS = (("LPC1768", 64), ("LPC824M201JHI33", 32))
MODES = ("read", "read --fast", "info")
INFO_FIELDS = ("device", "part_id", "boot_code", "serial", "crp_level")
HANG_S = 600
SECTION = "## Reading on a noisy line"


def one_run(build, part, image_file, mode, extra_sim, scratch):
    """A fresh simulator and one korrin command: exit code (None for a hang), JSON result, and
    the bytes read (None when no file was written)."""
    folder = Path(tempfile.mkdtemp(prefix="reads-", dir=scratch))
    sim = subprocess.Popen([str(build / "tools/korrin-sim/korrin-sim"), "--part", part,
                            "--flash", str(image_file)] + extra_sim, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pty = sim.stdout.readline().strip()
    out_file = folder / "read.bin"
    size = image_file.stat().st_size
    command = ["info"] if mode == "info" else ["read", "0", "+%d" % size, "-o", str(out_file)]
    if mode == "read --fast":
        command.append("--fast")
    started = time.monotonic()
    try:
        done = subprocess.run([str(build / "tools/korrin/korrin"), "--json"] + command +
                              ["--port", pty], stdin=subprocess.DEVNULL, capture_output=True,
                              encoding="utf-8", errors="replace", timeout=HANG_S)
        code, out = done.returncode, done.stdout
    except subprocess.TimeoutExpired:
        code, out = None, ""
    wall = time.monotonic() - started
    run_bench.stop_sim(sim)
    read = out_file.read_bytes() if out_file.exists() else None
    shutil.rmtree(folder, ignore_errors=True)
    try:
        result = json.loads(out) if out.strip() else {}
    except ValueError:
        result = {}
    return {"code": code, "wall_s": wall, "result": result, "read": read}


def judge(run, mode, image, clean_info):
    """success, wrong (exit 0 with wrong or missing data), hang or failed."""
    if run["code"] is None:
        return "hang"
    if run["code"] != 0:
        return "failed"
    if mode == "info":
        fields = {k: run["result"].get(k) for k in INFO_FIELDS}
        return "success" if fields == clean_info else "wrong"
    return "success" if run["read"] == image else "wrong"


def cells_of(build, files, count, jobs, scratch):
    cells = []
    for part, _ in PARTS:
        image_file = files[part]
        image = image_file.read_bytes()
        clean = one_run(build, part, image_file, "info", [], scratch)
        clean_info = {k: clean["result"].get(k) for k in INFO_FIELDS}
        for mode in MODES:
            for rate in RATES:
                def run(seed):
                    r = one_run(build, part, image_file, mode,
                                ["--seed", str(seed), "--corrupt-rate", str(rate),
                                 "--drop-rate", str(rate)], scratch)
                    r["verdict"] = judge(r, mode, image, clean_info)
                    return r
                with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                    runs = list(pool.map(run, range(1, count + 1)))
                cell = {"part": part, "mode": mode, "rate": rate, "runs": count,
                        "wall_s": bench_progflow.median([r["wall_s"] for r in runs]),
                        "failures": sorted({r["result"].get("error", "")[:90] for r in runs
                                            if r["verdict"] == "failed"})}
                for verdict in ("success", "wrong", "hang", "failed"):
                    cell[verdict] = sum(r["verdict"] == verdict for r in runs)
                cells.append(cell)
                print("bench: noisy %s %s at %g: %d/%d, %d wrong, %d hangs" % (
                    part, mode, rate, cell["success"], count, cell["wrong"], cell["hang"]),
                    flush=True)
    return cells


def render(cells, count):
    lines = [SECTION, "",
             "Each byte corrupted and, separately, dropped at the rate in each direction; a fresh "
             "`korrin-sim` and seed per run, %d runs per cell, judged from outside: `read` by "
             "its exit code and the file against the flash (64 KB on the LPC1768, 32 KB on the "
             "LPC824), `info` by its exit code and the part, boot code, serial number and "
             "protection level against a clean run's. A failure (exit other than 0) is the "
             "right answer when the line won; \"wrong\" is exit 0 with wrong or missing data. %s"
             % (count, bench_progflow.measured_on()), "",
             "| part | command | rate per byte | succeeded | wrong | hangs | failed | median wall s |",
             "|---|---|---|---|---|---|---|---|"]
    for c in cells:
        lines.append("| %s | `%s` | %g | %d/%d | %d | %d | %d | %.1f |" % (
            c["part"], c["mode"], c["rate"], c["success"], c["runs"], c["wrong"], c["hang"],
            c["failed"], c["wall_s"]))
    failures = sorted({f for c in cells for f in c["failures"]})
    if failures:
        lines += ["", "Failures seen (the error, cut):", ""] + ["- `%s`" % f for f in failures]
    return "\n".join(lines) + "\n"


def main(build, report):
    count = int(os.environ.get("BENCH_NOISY_RUNS", "50"))
    jobs = max(1, int(os.environ.get("BENCH_NOISY_JOBS", "6")))
    scratch = Path(tempfile.mkdtemp(prefix="korrin-reads-"))
    files = {}
    for seed, (part, kb) in enumerate(PARTS):
        path = scratch / ("%s.bin" % part)
        path.write_bytes(run_bench.valid_image(kb * 1024, seed + 11))
        files[part] = path
    cells = cells_of(build, files, count, jobs, scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    report.with_name("noisy_reads.json").write_text(
        json.dumps({"cells": cells, "runs_per_cell": count}, indent=1) + "\n")
    bench_progflow.write_section(report, render(cells, count), SECTION)
    print("bench: wrote the section into %s" % report, flush=True)
    return 0
