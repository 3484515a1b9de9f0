#!/usr/bin/env python3
"""The fast path against the ROM path, side by side: korrin program and verify with and without
--fast on korrin-sim in real-time mode, and the simulator's wire-and-flash model of each run.

    bench/bench_fast.py BUILD_DIR REPORT.md     (run_bench.py calls section() for its report)

Rows: the LPC1768 with a 512 KB random image and the LPC824 with 32 KB, both starting at
115200 baud, directly and behind a USB adapter whose latency timer is 16 ms (korrin-sim
--latency-ms 16). Every client runs through the pins library, so that one that asks the port's
driver for low latency gets it, as from a real adapter's driver, with --hwconfig 1 (DTR to RST,
RTS to ISP) as the README recommends. program runs with --erase all;
verify reads back (ROM path) or compares sector CRCs computed on the part (--fast). The fast
path's rate is the highest the loader reaches within 2 % under --fast-max-baud (default 921600)
and the family's cap. Every run's model is the simulator's own accounting, printed on exit: the
wire time of every byte at the rates used plus the flash operations' time; the host's think time
is the rest. Environment: BENCH_QUICK=1 (64 KB on the LPC1768), BENCH_RUNS_FAST (repetitions,
default 1).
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
# What --hwconfig 1 waits on the lines, on both paths, while the wire is idle and the simulator's
# accounting counts nothing: into the bootloader T1 + T2 + 350 ms, out to the application T1 +
# T2 + 300 ms, at korrin's default T1 120 ms and T2 240 ms (src/transport/line_helpers.cpp). The
# wiring fixes them, so each path's model adds them to its wire and flash time.
RESET_WAITS_S = (0.120 + 0.240 + 0.350) + (0.120 + 0.240 + 0.300)


def one(build, part, image_kb, latency_ms, command, fast, files, scratch):
    """One run of korrin COMMAND on a fresh real-time simulator; wall time, model time, ok."""
    folder = Path(tempfile.mkdtemp(prefix="fast-", dir=scratch))
    # verify finds the image already there; program finds an older one and erases it.
    flash = files["bin"] if command == "verify" else files["old"]
    sim, pty = run_bench.start_sim(build, run_bench.Part(part, image_kb, 0, 0), folder,
                                   {"old": flash},
                                   ["--realtime", "--latency-ms", str(latency_ms)])
    # The pins library carries the lines to the simulator, and the flash holds valid code:
    # --hwconfig 1 resets the part into its bootloader, as on a board wired the README's way.
    argv = [str(build / "tools/korrin/korrin"), command, str(files["hex"]), "--port", pty,
            "--baud", str(START_BAUD), "--hwconfig", "1"]
    if command == "program":
        argv += ["--erase", "all"]
    if fast:
        argv += ["--fast"]
    try:
        code, wall, _cpu, _rss = run_bench.run_client(
            argv, folder, env=run_bench.adapter_environment(build, "korrin", folder))
    finally:
        run_bench.stop_sim(sim)
    model, think, flash_s, low_latency = 0.0, 0.0, 0.0, False
    accounting = folder / "dump/accounting.json"
    if accounting.exists():
        figures = json.loads(accounting.read_text())
        model, think, flash_s = (figures["wire_and_flash_s"], figures["think_s"],
                                 figures["flash_s"])
        low_latency = figures.get("low_latency", False)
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
    return {"ok": ok, "wall_s": wall, "model_s": model, "think_s": think, "flash_s": flash_s,
            "low_latency": low_latency, "rate": rate, "note": note}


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
                                 "think_s": median([g["think_s"] for g in got]),
                                 "flash_s": median([g["flash_s"] for g in got]),
                                 "low_latency": any(g["low_latency"] for g in got),
                                 "rate": got[-1]["rate"],
                                 "note": "; ".join(g["note"] for g in got if g["note"])}
                rows.append(cell)
    return rows


def render(rows, runs):
    lines = ["", "## Fast path (--fast) against the ROM path", "",
             "Each row starts at %d baud on a real-time korrin-sim with its strict rules (the "
             "defaults: LPC17xx's UART on PCLK, the cores timed by ARM's cycle counts, LPC8xx's "
             "one-byte RXDAT); median of %d run(s). \"16 ms\" is an adapter whose latency timer "
             "is 16 ms until the host asks for low latency (every client runs through the pins "
             "library, so korrin's request is granted: 1 ms). Each path's model is wire + flash + "
             "reset waits: the simulator's accounting of the bytes on the wire at the rates used "
             "and of the flash operations, plus the %.2f s that --hwconfig 1, the wiring every "
             "row uses, waits on its lines going into the bootloader and out to the application "
             "(T1 and T2 twice, and the boot waits), with the wire idle. \"think\" is the "
             "simulator's sum of the gaps in which the part had sent everything and waited for "
             "the host. \"without the reset waits\" sets --fast's time less those waits against "
             "its wire + flash alone. \"past the erase\" leaves out the whole-device erase both "
             "paths wait for alike (100 ms a sector). Goals: --fast within 1.1 x its model; "
             "against the ROM path >= 5 x on the LPC1768's program, a verify under 5 %% of the "
             "read-back's time." % (START_BAUD, runs, RESET_WAITS_S),
             "",
             "| part | image | adapter | command | ROM path (model) | --fast (model) | --fast "
             "model: wire + flash + reset waits | rate | --fast think | --fast / model | without "
             "the reset waits | speed-up | past the erase | goals |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        rom, fast = r["rom"], r["fast"]
        rom_model = rom["model_s"] + RESET_WAITS_S if rom["model_s"] else 0.0
        fast_model = fast["model_s"] + RESET_WAITS_S if fast["model_s"] else 0.0
        speedup = rom["wall_s"] / fast["wall_s"] if fast["wall_s"] else 0.0
        to_model = fast["wall_s"] / fast_model if fast_model else 0.0
        without_resets = ((fast["wall_s"] - RESET_WAITS_S) / fast["model_s"]
                          if fast["model_s"] else 0.0)
        goals = ["model %s" % ("met" if 0 < to_model <= 1.1 else "missed")]
        if r["command"] == "verify":
            share = fast["wall_s"] / rom["wall_s"] if rom["wall_s"] else 0.0
            goals.append("%.1f %% of read-back %s" % (100 * share,
                                                     "met" if share < 0.05 else "missed"))
        elif r["part"] == "LPC1768":
            goals.append(">= 5x %s" % ("met" if speedup >= 5 else "missed"))
        erase = ERASE_S.get(r["part"], 0.0) if r["command"] == "program" else 0.0
        past = "-"
        if erase and fast["wall_s"] > erase:
            past = "%.1fx" % ((rom["wall_s"] - erase) / (fast["wall_s"] - erase))
        fail = [n for n in (rom["note"], fast["note"]) if n]
        adapter = "16 ms%s" % (", low latency" if fast["low_latency"] else "") \
            if r["latency_ms"] else "direct"
        lines.append("| %s | %d KB | %s | %s | %.1f s (%.1f s) | %.1f s (%.1f s) | "
                     "%.1f + %.1f + %.2f | %s | %.2f s | %.2fx | %.2fx | %.1fx | %s | %s%s |"
                     % (r["part"], r["image_kb"], adapter, r["command"], rom["wall_s"],
                        rom_model, fast["wall_s"], fast_model,
                        fast["model_s"] - fast["flash_s"], fast["flash_s"], RESET_WAITS_S,
                        fast["rate"] or "-", fast["think_s"], to_model, without_resets, speedup,
                        past, ", ".join(goals), ("; " + "; ".join(fail)) if fail else ""))
    lines += ["", WHERE_THE_TIME_GOES]
    return "\n".join(lines) + "\n"


# Measured once with strace on the LPC824 row (the clock_nanosleep calls of korrin's main thread)
# and read off the simulator's accounting; it holds for every row, since the waits are fixed.
WHERE_THE_TIME_GOES = (
    "Where --fast's time past its wire and flash goes: 1.37 s are --hwconfig 1's reset waits, "
    "in each path's model, both paths alike; 0.1 s after the loader's run is the bootloader's "
    "parser reset (ESC, then 100 ms), once a command, since program's check after the writes "
    "goes through the loader that wrote them (kr_fast_hold); the rest, about 0.2 s, is the "
    "host's turnarounds between frames and the rate change's settling. On the LPC1768's "
    "verify the wire and flash are only 0.5 s (a CRC a sector), so these fixed waits leave it "
    "above its model, and 1.5 to 1.7 x its wire and flash without the reset waits: its goal is "
    "missed by fixed waits, not by the wire. On the LPC824 the speed-up is small because its "
    "time is flash work that both paths wait for alike (3.7 s, of which the whole-device erase "
    "is 3.2 s), while the wire takes under 1 s; 921600 baud is the default --fast-max-baud, "
    "under the family's 1000000 cap.")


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
