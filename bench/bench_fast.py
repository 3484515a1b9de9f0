#!/usr/bin/env python3
"""The fast path against the ROM path, side by side: korrin program and verify with and without
--fast on korrin-sim in real-time mode, and the simulator's wire-and-flash model of each run.

    bench/bench_fast.py BUILD_DIR REPORT.md     (run_bench.py calls section() for its report)

Rows: the LPC1768 with a 512 KB random image and the LPC824 with 32 KB, both starting at
115200 baud, at 0 and 16 ms of adapter latency. program runs with --erase all; verify reads back
(ROM path) or compares sector CRCs computed on the part (--fast). The fast path's rate is the
highest the loader reaches within 2 % under --fast-max-baud (default 921600). Environment:
BENCH_QUICK=1 (64 KB on the LPC1768), BENCH_RUNS (repetitions, default 1 here).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import run_bench  # noqa: E402  (the shared helpers: images, the simulator, one client run)

START_BAUD = 115200
LATENCIES_MS = (0, 16)
# What the erase of the whole device takes in the simulator's flash model (100 ms a sector:
# 30 sectors on the LPC1768, 32 on the LPC824), the same on both paths.
ERASE_S = {"LPC1768": 3.0, "LPC824M201JHI33": 3.2}


def one(build, part, image_kb, latency_ms, command, fast, files, scratch):
    """One run of korrin COMMAND on a fresh real-time simulator; wall time, model time, ok."""
    folder = Path(tempfile.mkdtemp(prefix="fast-", dir=scratch))
    # verify finds the image already there; program finds an older one and erases it.
    flash = files["bin"] if command == "verify" else files["old"]
    sim, pty = run_bench.start_sim(build, run_bench.Part(part, image_kb, 0, 0), folder,
                                   {"old": flash},
                                   ["--realtime", "--latency-ms", str(latency_ms)])
    argv = [str(build / "tools/korrin/korrin"), command, str(files["hex"]), "--port", pty,
            "--baud", str(START_BAUD)]
    if command == "program":
        argv += ["--erase", "all"]
    if fast:
        argv += ["--fast"]
    try:
        code, wall, _cpu, _rss = run_bench.run_client(argv, folder)
    finally:
        run_bench.stop_sim(sim)
    model = 0.0
    accounting = folder / "dump/accounting.json"
    if accounting.exists():
        model = json.loads(accounting.read_text())["wire_and_flash_s"]
    log = (folder / "client.log").read_text(errors="replace")
    rate = ""
    for line in log.splitlines():
        if line.startswith("Fast path: the loader runs at "):
            rate = line.split()[-2]
    ok = code == 0
    if ok and command == "program":
        dump = folder / "dump/flash.bin"
        image = files["bin"].read_bytes()
        ok = dump.exists() and dump.read_bytes()[:len(image)] == image
    note = "" if ok else "failed (exit %d): %s" % (code, run_bench.last_line(folder /
                                                                             "client.log"))
    if ok:
        shutil.rmtree(folder, ignore_errors=True)
    else:
        print("  kept %s for a look" % folder, file=sys.stderr)
    return {"ok": ok, "wall_s": wall, "model_s": model, "rate": rate, "note": note}


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else 0.0


def figures(build, scratch, quick, runs):
    rows = []
    lpc1768_kb = 64 if quick else 512
    for seed, (part, image_kb, flash_kb) in enumerate(
            [("LPC1768", lpc1768_kb, 512), ("LPC824M201JHI33", 32, 32)]):
        folder = scratch / ("fast-" + part)
        folder.mkdir()
        image = run_bench.valid_image(image_kb * 1024, seed + 7)
        files = {"bin": folder / "image.bin", "hex": folder / "image.hex",
                 "old": folder / "old.bin"}
        files["bin"].write_bytes(image)
        files["hex"].write_text(run_bench.intel_hex(image))
        files["old"].write_bytes(run_bench.valid_image(flash_kb * 1024, seed + 70))
        commands = ["program", "verify"] if part == "LPC1768" else ["program"]
        for latency in LATENCIES_MS:
            for command in commands:
                cell = {"part": part, "image_kb": image_kb, "latency_ms": latency,
                        "command": command}
                for fast in (False, True):
                    print("bench: %s %s %s, %d ms%s" % (part, command, image_kb, latency,
                                                       " --fast" if fast else ""),
                          file=sys.stderr, flush=True)
                    got = [one(build, part, image_kb, latency, command, fast, files, scratch)
                           for _ in range(runs)]
                    key = "fast" if fast else "rom"
                    cell[key] = {"ok": all(g["ok"] for g in got),
                                 "wall_s": median([g["wall_s"] for g in got]),
                                 "model_s": median([g["model_s"] for g in got]),
                                 "rate": got[-1]["rate"],
                                 "note": "; ".join(g["note"] for g in got if g["note"])}
                rows.append(cell)
    return rows


def render(rows, runs):
    lines = ["", "## Fast path (--fast) against the ROM path", "",
             "Each row starts at %d baud on a real-time korrin-sim; median of %d run(s). "
             "\"model\" is the simulator's wire-and-flash time of the --fast run at the rate "
             "the loader reached; \"past the erase\" leaves out the whole-device erase both "
             "paths wait for alike (the simulator's 100 ms a sector)." % (START_BAUD, runs), "",
             "| part | image | latency | command | ROM path | --fast | rate | speed-up | "
             "past the erase | --fast / model | goal |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        rom, fast = r["rom"], r["fast"]
        speedup = rom["wall_s"] / fast["wall_s"] if fast["wall_s"] else 0.0
        to_model = fast["wall_s"] / fast["model_s"] if fast["model_s"] else 0.0
        if r["command"] == "verify":
            share = fast["wall_s"] / rom["wall_s"] if rom["wall_s"] else 0.0
            goal = "%.1f %% of read-back (< 5 %%)" % (100 * share)
        elif r["part"] == "LPC1768":
            goal = ">= 4x, <= 1.1x model"
        else:
            goal = ">= 3x"
        erase = ERASE_S.get(r["part"], 0.0) if r["command"] == "program" else 0.0
        past = "-"
        if erase and fast["wall_s"] > erase:
            past = "%.1fx" % ((rom["wall_s"] - erase) / (fast["wall_s"] - erase))
        fail = [n for n in (rom["note"], fast["note"]) if n]
        lines.append("| %s | %d KB | %d ms | %s | %.1f s | %.1f s | %s | %.1fx | %s | %.2fx | %s%s |"
                     % (r["part"], r["image_kb"], r["latency_ms"], r["command"], rom["wall_s"],
                        fast["wall_s"], fast["rate"] or "-", speedup, past, to_model, goal,
                        ("; " + "; ".join(fail)) if fail else ""))
    return "\n".join(lines) + "\n"


def section(build, scratch, quick):
    runs = int(os.environ.get("BENCH_RUNS_FAST", "1"))
    rows = figures(build, scratch, quick, runs)
    return rows, render(rows, runs)


def replace_section(report, text):
    """Puts text in place of the report's fast path section, or after the report."""
    heading = "## Fast path"
    old = report.read_text() if report.exists() else ""
    at = old.find("\n" + heading)
    if at < 0:
        new = old + text
    else:
        end = old.find("\n## ", at + 1)
        new = old[:at] + text + (old[end:] if end >= 0 else "")
    report.parent.mkdir(parents=True, exist_ok=True)
    report.write_text(new)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, report = Path(sys.argv[1]).resolve(), Path(sys.argv[2])
    quick = os.environ.get("BENCH_QUICK") == "1"
    started = time.time()
    scratch = Path(tempfile.mkdtemp(prefix="korrin-bench-fast-"))
    rows, text = section(build, scratch, quick)
    shutil.rmtree(scratch, ignore_errors=True)
    report.parent.mkdir(parents=True, exist_ok=True)
    report.with_suffix(".json").write_text(json.dumps({"fast": rows}, indent=1) + "\n")
    report.write_text("# Korrin benchmark: fast path rows only (%s, %.0f min)\n" % (
        time.strftime("%Y-%m-%d %H:%M"), (time.time() - started) / 60) + text)
    print("bench: wrote %s" % report, file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
