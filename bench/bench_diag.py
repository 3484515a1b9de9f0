#!/usr/bin/env python3
"""The rows of a real adapter's latency and of reading to Intel HEX, as a section of the report.

    BENCH_ONLY=diag bench/run_bench.py BUILD_DIR REPORT.md

Latency: `korrin program --erase all` of the LPC1768's 512 KB at 115200 baud behind a simulated
USB adapter whose latency timer is 16 ms, asking for low latency (korrin's default, which the
simulator answers with a 1 ms timer) and not (KORRIN_NO_LOW_LATENCY=1), against the same run
behind a 1 ms timer. Goal: with low latency within 1.1 x the 1 ms time.

Reading: `korrin read 0x8000 +0x8000` of the LPC1768 at 115200 baud into an Intel HEX file and
into a binary one (--bin), through the same simulator without latency. Goal: the HEX read takes
at most 1.05 x the binary read. Both files must hold the flash's bytes.

With BENCH_ONLY=diag the section replaces its earlier self in REPORT.md (or is added at its end)
and its figures go under "diag" in REPORT.json; the full run adds it to the report it writes.
"""
import concurrent.futures
import dataclasses
import json
import shutil
import sys
import tempfile
from pathlib import Path

import run_bench as rb

SECTION = "## Latency timer and reading to Intel HEX"
READ_START = 0x8000
READ_BYTES = 0x8000
LATENCY_GOAL = 1.1
READ_GOAL = 1.05


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else float("nan")


def one_ms_cell(build, files_of, runs, jobs, scratch, quick):
    """korrin as the adapter rows run it, behind a 1 ms timer: what low latency should reach."""
    part = rb.parts(quick)[0]
    cell = {"part": part.name, "baud": rb.ADAPTER_BAUD, "latency": 1, "client": "korrin",
            "missing": "", "runs": []}

    def one(repetition):
        run = rb.measure(build, part, rb.ADAPTER_BAUD, 1, "korrin", files_of[part.name], scratch,
                         adapter=True)
        print("run %d/%d adapter %s %d baud, 1 ms timer %7.2f s%s" %
              (repetition + 1, runs, part.name, rb.ADAPTER_BAUD, run.wall_s,
               "" if run.ok else "  " + run.note), flush=True, file=sys.stderr)
        return run

    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        cell["runs"] = [dataclasses.asdict(run) for run in pool.map(one, range(runs))]
    return cell


def read_once(build, files, scratch, form):
    """One `korrin read` into a file of form "hex" or "bin": (ok, wall s, note)."""
    part = rb.parts(False)[0]
    folder = Path(tempfile.mkdtemp(prefix="read-", dir=scratch))
    sim, pty = rb.start_sim(build, part, folder, files, ["--realtime"])
    out = folder / ("out." + form)
    try:
        argv = [str(build / "tools/korrin/korrin"), "read", hex(READ_START), "+%d" % READ_BYTES,
                "-o" if form == "hex" else "--bin", str(out), "--port", pty, "--hwconfig", "1"]
        code, wall, _, _ = rb.run_client(argv, folder, env=rb.adapter_environment(build, "korrin",
                                                                                  folder))
    finally:
        rb.stop_sim(sim)
    expected = files["old"].read_bytes()[READ_START:READ_START + READ_BYTES]
    if code != 0:
        return False, wall, "failed (exit %d): %s" % (code, rb.last_line(folder / "client.log"))
    got = out.read_bytes() if form == "bin" else hex_bytes(out.read_text(), READ_START, READ_BYTES)
    shutil.rmtree(folder, ignore_errors=True)
    return got == expected, wall, "" if got == expected else "the file differs from the flash"


def hex_bytes(text, start, size):
    """The bytes [start, start + size) of an Intel HEX text; None where a byte is missing."""
    memory = {}
    upper = 0
    for line in text.splitlines():
        record = bytes.fromhex(line[1:])
        count, offset, kind = record[0], int.from_bytes(record[1:3], "big"), record[3]
        if kind == 4:
            upper = int.from_bytes(record[4:6], "big") << 16
        elif kind == 0:
            for i in range(count):
                memory[upper + offset + i] = record[4 + i]
    if any(a not in memory for a in range(start, start + size)):
        return None
    return bytes(memory[a] for a in range(start, start + size))


def read_cells(build, files_of, runs, scratch):
    """HEX and binary reads taking turns, so that a change of load falls on both alike."""
    files = files_of[rb.parts(False)[0].name]
    cells = {form: {"form": form, "runs": []} for form in ("hex", "bin")}
    for repetition in range(runs):
        for form in ("hex", "bin"):
            ok, wall, note = read_once(build, files, scratch, form)
            cells[form]["runs"].append({"ok": ok, "wall_s": wall, "note": note})
            print("run %d/%d read to %s %7.2f s%s" % (repetition + 1, runs, form, wall,
                                                        "" if ok else "  " + note),
                  flush=True, file=sys.stderr)
    return list(cells.values())


def figures(build, files_of, runs, jobs, scratch, quick, adapter_cells=None):
    """Everything the section shows; adapter_cells are the full run's adapter rows when it has
    them already."""
    if adapter_cells is None:
        adapter_cells = rb.adapter_figures(build, files_of, runs, jobs, scratch, quick)
    return {"adapter": adapter_cells,
            "one_ms": one_ms_cell(build, files_of, runs, jobs, scratch, quick),
            "reads": read_cells(build, files_of, runs, scratch),
            "image_kb": rb.parts(quick)[0].image_kb, "runs": runs}


def good_walls(cell):
    return [r["wall_s"] for r in cell["runs"] if r["ok"]]


def verdict(value, goal):
    return "**met**" if value <= goal else "**missed**"


def section(diag):
    one_ms = median(good_walls(diag["one_ms"]))
    lines = ["", SECTION, "",
             "`korrin program --erase all`, %d KB on the LPC1768 at %d baud behind a simulated USB "
             "adapter (`korrin-sim --realtime --latency-ms L`): the timer holds the target's bytes "
             "L ms, 1 ms once the host asks for low latency. The median of %d runs." %
             (diag["image_kb"], rb.ADAPTER_BAUD, diag["runs"]), "",
             "| timer ms | low latency asked | wall s | x the 1 ms time | runs ok |",
             "|---|---|---|---|---|"]
    rows = [(rb.ADAPTER_TIMER_MS, cell) for cell in diag["adapter"]] + [(1, diag["one_ms"])]
    ratio_low = float("nan")
    for timer, cell in rows:
        wall = median(good_walls(cell))
        asked = "no" if cell["client"].endswith("no low latency") else "yes"
        if timer == rb.ADAPTER_TIMER_MS and asked == "yes":
            ratio_low = wall / one_ms
        lines.append("| %d | %s | %.2f | %.3f | %d/%d |" % (
            timer, asked, wall, wall / one_ms, len(good_walls(cell)), len(cell["runs"])))
    hex_wall = median(good_walls(diag["reads"][0]))
    bin_wall = median(good_walls(diag["reads"][1]))
    lines += ["",
              "`korrin read 0x%X +0x%X` (%d KB of the LPC1768's flash) at %d baud, no latency: "
              "into an Intel HEX file and into a binary one; both files checked against the "
              "flash." % (READ_START, READ_BYTES, READ_BYTES // 1024, rb.ADAPTER_BAUD), "",
              "| output | wall s | runs ok |", "|---|---|---|"]
    for cell in diag["reads"]:
        lines.append("| %s | %.2f | %d/%d |" % ("`-o out.hex`" if cell["form"] == "hex" else
                                                 "`--bin out.bin`", median(good_walls(cell)),
                                                 len(good_walls(cell)), len(cell["runs"])))
    lines += ["", "| goal | figure | verdict |", "|---|---|---|",
              "| 16 ms timer, low latency asked: at most %.2f x the 1 ms time | %.3f x | %s |" %
              (LATENCY_GOAL, ratio_low, verdict(ratio_low, LATENCY_GOAL)),
              "| read to HEX at most %.2f x the binary read | %.3f x | %s |" %
              (READ_GOAL, hex_wall / bin_wall, verdict(hex_wall / bin_wall, READ_GOAL))]
    return "\n".join(lines) + "\n"


def replace_section(report_text, text):
    """The report with its section of these rows replaced by text, or text added at its end."""
    at = report_text.find("\n" + SECTION + "\n")
    if at < 0:
        return report_text.rstrip("\n") + "\n" + text
    end = report_text.find("\n## ", at + len(SECTION) + 2)
    rest = report_text[end:] if end >= 0 else ""
    return report_text[:at].rstrip("\n") + "\n" + text + rest


def write_alone(report, diag):
    """BENCH_ONLY=diag: the section into an existing report, its figures into its JSON."""
    report.parent.mkdir(parents=True, exist_ok=True)
    old = report.read_text() if report.exists() else "# Korrin benchmarks\n"
    report.write_text(replace_section(old, section(diag)))
    figures_path = report.with_suffix(".json")
    data = json.loads(figures_path.read_text()) if figures_path.exists() else {}
    data["diag"] = diag
    figures_path.write_text(json.dumps(data, indent=1) + "\n")
