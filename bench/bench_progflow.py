"""The programming flow's own figures: what the CRC verify costs, and how `program --verify`
fares on a noisy line with its resume.

    BENCH_ONLY=progflow bench/run_bench.py BUILD_DIR REPORT.md

writes (or replaces) its section "Verify by CRC and resume" in REPORT.md.

- CRC verify: `korrin program` of 32 KB onto the LPC824 through `korrin-sim --realtime` at 115200
  baud, as it runs by default (each sector's CRC compared afterwards) and with --no-verify;
  BENCH_RUNS repetitions (default 3), the median. With BENCH_BASE_KORRIN=PATH (a korrin built
  before the resume) the 64 KB LPC1768 row compares the fault-free path with that build.
- Noisy line: 64 KB `program --verify` jobs on the LPC1768 (UUencoded) and 32 KB, its whole
  flash, on the LPC824 (binary), every byte corrupted and dropped at the given rate each way,
  counted from outside through `korrin`: exit 0 with the flash dump holding the image is a
  success, exit 0 without it silent corruption, no end within 600 s a hang. BENCH_NOISY_RUNS
  runs per cell (default 50), BENCH_NOISY_JOBS at once (default 6).
"""
import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import run_bench

RATES = (1e-4, 5e-4)
NOISY_PARTS = (("LPC1768", 64), ("LPC824M201JHI33", 32))
HANG_S = 600
SECTION = "## Verify by CRC and resume"


def sim_command(build, part, folder, extra):
    return [str(build / "tools/korrin-sim/korrin-sim"), "--part", part, "--dump",
            str(folder / "dump")] + extra


def one_program(build, korrin, part, files, extra_sim, extra_client, scratch, timeout_s=HANG_S):
    """A fresh simulator and one `korrin program`: exit code, wall time, the JSON result, and
    whether the flash dump holds the image."""
    folder = Path(tempfile.mkdtemp(prefix="progflow-", dir=scratch))
    sim = subprocess.Popen(sim_command(build, part, folder, extra_sim), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    pty = sim.stdout.readline().strip()
    started = time.monotonic()
    try:
        done = subprocess.run([str(korrin), "program", str(files["hex"]), "--port", pty, "--baud",
                               "115200", "--json"] + extra_client, stdin=subprocess.DEVNULL,
                              capture_output=True, encoding="utf-8", errors="replace",
                              timeout=timeout_s)
        code, out = done.returncode, done.stdout
    except subprocess.TimeoutExpired:
        code, out = None, ""
    wall = time.monotonic() - started
    run_bench.stop_sim(sim)
    flash = folder / "dump/flash.bin"
    image = files["bin"].read_bytes()
    holds = flash.exists() and flash.read_bytes()[:len(image)] == image
    shutil.rmtree(folder, ignore_errors=True)
    try:
        result = json.loads(out) if out.strip() else {}
    except ValueError:
        result = {}
    return {"code": code, "wall_s": wall, "holds_image": holds, "result": result}


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def timing_rows(build, files_of, runs, scratch):
    korrin = build / "tools/korrin/korrin"
    rows = []
    settings = [("LPC824M201JHI33", "32 KB, CRC verify (default)", korrin, []),
                ("LPC824M201JHI33", "32 KB, --no-verify", korrin, ["--no-verify"]),
                ("LPC824M201JHI33", "32 KB, --verify (read-back)", korrin, ["--verify"]),
                ("LPC1768", "64 KB (no CRC command: no verify)", korrin, [])]
    base = os.environ.get("BENCH_BASE_KORRIN")
    if base:
        settings.append(("LPC1768", "64 KB, the build before resume", Path(base), []))
    for part, label, client, extra in settings:
        walls = []
        ok = 0
        for _ in range(runs):
            run = one_program(build, client, part, files_of[part], ["--realtime"], extra, scratch)
            ok += run["code"] == 0 and run["holds_image"]
            walls.append(run["wall_s"])
        rows.append({"part": part, "setting": label, "wall_s": median(walls), "ok": ok,
                     "runs": runs})
        print("bench: %s %s: %.2f s" % (part, label, median(walls)), flush=True)
    return rows


def noisy_cells(build, files_of, count, jobs, scratch):
    korrin = build / "tools/korrin/korrin"
    cells = []
    for part, _ in NOISY_PARTS:
        for rate in RATES:
            def run(seed):
                return one_program(build, korrin, part, files_of[part],
                                   ["--seed", str(seed), "--corrupt-rate", str(rate),
                                    "--drop-rate", str(rate)], ["--verify"], scratch)
            with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                runs = list(pool.map(run, range(1, count + 1)))
            cell = {"part": part, "rate": rate, "runs": count,
                    "succeeded": sum(r["code"] == 0 and r["holds_image"] for r in runs),
                    "silent": sum(r["code"] == 0 and not r["holds_image"] for r in runs),
                    "hangs": sum(r["code"] is None for r in runs),
                    "retried": sum(bool(r["result"].get("retries")) for r in runs),
                    "retries": sum(len(r["result"].get("retries", [])) for r in runs),
                    "wall_s": median([r["wall_s"] for r in runs]),
                    "failures": sorted({r["result"].get("error", "")[:90] for r in runs
                                        if r["code"] not in (0, None)})}
            cells.append(cell)
            print("bench: noisy %s at %g: %d/%d" % (part, rate, cell["succeeded"], count),
                  flush=True)
    return cells


def render(timing, cells, count):
    lines = [SECTION, "",
             "`korrin program` through `korrin-sim --realtime` at 115200 baud, the median of the "
             "runs (wall time):", "",
             "| part | setting | wall s | runs ok |", "|---|---|---|---|"]
    for row in timing:
        lines.append("| %s | %s | %.2f | %d/%d |" % (row["part"], row["setting"], row["wall_s"],
                                                     row["ok"], row["runs"]))
    crc = [r["wall_s"] for r in timing if r["setting"].startswith("32 KB, CRC")]
    bare = [r["wall_s"] for r in timing if r["setting"].startswith("32 KB, --no-verify")]
    if crc and bare:
        lines += ["", "CRC verify against none on the LPC824: %.3f x (goal at most 1.1 x)." %
                  (crc[0] / bare[0])]
    lines += ["", "A noisy line: every byte corrupted and, separately, dropped at the rate in "
              "each direction; `program --verify` (64 KB on the LPC1768, 32 KB, its whole flash, "
              "on the LPC824), %d runs per cell, each a new simulator and seed, judged from "
              "outside by the exit code and the simulator's flash dump. %s" % (count,
                                                                             measured_on()), "",
              "| part | rate per byte | succeeded | silent corruption | hangs | runs that "
              "retried | retries | median wall s |", "|---|---|---|---|---|---|---|---|"]
    for c in cells:
        lines.append("| %s | %g | %d/%d (%.0f %%) | %d | %d | %d | %d | %.1f |" % (
            c["part"], c["rate"], c["succeeded"], c["runs"], 100.0 * c["succeeded"] / c["runs"],
            c["silent"], c["hangs"], c["retried"], c["retries"], c["wall_s"]))
    failures = sorted({f for c in cells for f in c["failures"]})
    if failures:
        lines += ["", "Failures seen (the error, cut):", ""] + ["- `%s`" % f for f in failures]
    return "\n".join(lines) + "\n"


def measured_on():
    """Which build and when, for a section measured on its own run."""
    try:
        commit = subprocess.run(["git", "-C", str(Path(__file__).parent), "rev-parse", "--short",
                                 "HEAD"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        commit = ""
    return "Measured on the build of %s, %s." % (commit.strip() or "an unknown commit",
                                                 time.strftime("%Y-%m-%d %H:%M"))


def write_section(report, text, section=SECTION):
    """Replaces the section in the report, or adds it at the end."""
    old = report.read_text() if report.exists() else "# Korrin benchmark\n"
    pattern = re.compile(r"^%s\n.*?(?=^## |\Z)" % re.escape(section), re.S | re.M)
    new = pattern.sub(lambda _: text + "\n", old) if pattern.search(old) else \
        old.rstrip("\n") + "\n\n" + text
    report.parent.mkdir(parents=True, exist_ok=True)
    report.write_text(new)


def main(build, report):
    runs = int(os.environ.get("BENCH_RUNS", "3"))
    count = int(os.environ.get("BENCH_NOISY_RUNS", "50"))
    jobs = max(1, int(os.environ.get("BENCH_NOISY_JOBS", "6")))
    scratch = Path(tempfile.mkdtemp(prefix="korrin-progflow-"))
    files_of = {}
    for seed, (part, kb) in enumerate(NOISY_PARTS):
        image = run_bench.valid_image(kb * 1024, seed + 7)
        folder = scratch / part
        folder.mkdir()
        (folder / "image.bin").write_bytes(image)
        (folder / "image.hex").write_text(run_bench.intel_hex(image))
        files_of[part] = {"bin": folder / "image.bin", "hex": folder / "image.hex"}
    timing = [] if os.environ.get("BENCH_SKIP_TIMING") == "1" else \
        timing_rows(build, files_of, runs, scratch)
    cells = noisy_cells(build, files_of, count, jobs, scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    report.with_name("progflow.json").write_text(
        json.dumps({"timing": timing, "noisy": cells, "runs_per_cell": count}, indent=1) + "\n")
    write_section(report, render(timing, cells, count))
    print("bench: wrote the section into %s" % report, flush=True)
    return 0
