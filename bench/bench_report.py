#!/usr/bin/env python3
"""Writes the benchmark report from the figures run_bench.py measured.

    bench/bench_report.py FIGURES.json REPORT.md

The figures file keeps every run; this script takes the medians, checks the targets and lays out
one table per figure. Running it again on the same figures gives the same report.
"""
import json
import statistics
import sys
from pathlib import Path

CLIENTS = ("korrin", "korrin --verify", "lpc21isp", "lpcprog")
OWN_HEADER = ["wall s", "modelled wire+flash s", "host think s", "think % of exchange",
              "wall / modelled", "CPU % of wall", "turnarounds"]
PEER_VERIFY_NOTE = ("Neither peer verifies here: lpc21isp's -verify compares sector 0 through "
                    "address 0, where the LPC17xx shows its boot ROM (and it does not know the "
                    "LPC82x); lpcprog has no verify command.\n")


# ---- Figures of one run -----------------------------------------------------------------------

def think_share(r):
    exchange = r["wire_s"] + r["think_s"]
    return 100.0 * r["think_s"] / exchange if exchange > 0 else 0.0


def wall_per_model(r):
    return r["wall_s"] / r["wire_s"] if r["wire_s"] > 0 else float("inf")


def cpu_share(r):
    return 100.0 * r["cpu_s"] / r["wall_s"]


def wall(r):
    return r["wall_s"]


# ---- Medians over the runs of one client in one setting -----------------------------------------

class Cells:
    def __init__(self, figures):
        self.cells = {(c["part"], c["baud"], c["latency"], c["client"]): c
                      for c in figures["cells"]}
        self.bauds = figures["bauds"]
        self.latencies = figures["latencies"]

    def cell(self, part, baud, latency, client):
        return self.cells[(part, baud, latency, client)]

    def median(self, cell, what):
        values = [what(r) for r in cell["runs"] if r["ok"]]
        return statistics.median(values) if values else None

    def settings(self):
        return [(b, l) for b in self.bauds for l in self.latencies]

    def worst(self, part, client, what):
        values = [self.median(self.cell(part, b, l, client), what) for b, l in self.settings()]
        values = [v for v in values if v is not None]
        return max(values) if values else None


def failure(cell):
    notes = [r["note"] for r in cell["runs"] if not r["ok"]]
    return "failed: " + (notes[0] if notes else "no run")


def fmt(value, form="%.2f"):
    return "n/a" if value is None else form % value


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines) + "\n"


def own_columns(cells, cell):
    if cell["missing"]:
        return [cell["missing"]] + [""] * (len(OWN_HEADER) - 1)
    if not any(r["ok"] for r in cell["runs"]):
        return [failure(cell)] + [""] * (len(OWN_HEADER) - 1)
    m = lambda what, form="%.2f": fmt(cells.median(cell, what), form)
    return [m(wall), m(lambda r: r["wire_s"], "%.3f"), m(lambda r: r["think_s"], "%.3f"),
            m(think_share), m(wall_per_model, "%.3f"), m(cpu_share),
            m(lambda r: r["turnarounds"], "%.0f")]


def versus(cells, ours, cell):
    if cell["missing"]:
        return cell["missing"]
    theirs = cells.median(cell, wall)
    if theirs is None:
        return failure(cell)
    return "%.2f s (ours / theirs %.2f)" % (theirs, ours / theirs) if ours else "%.2f s" % theirs


# ---- Sections -----------------------------------------------------------------------------------

def programming_report(figures, cells):
    out = []
    for part in figures["parts"]:
        name = part["name"]
        out.append("### %s, %d KB random image (%s transfers)\n" %
                   (name, part["image_kb"], part["transfer"]))
        for client in ("korrin", "korrin --verify"):
            rows = []
            for baud, latency in cells.settings():
                cell = cells.cell(name, baud, latency, client)
                row = [baud, latency] + own_columns(cells, cell)
                if client == "korrin":
                    ours = cells.median(cell, wall)
                    row += [versus(cells, ours, cells.cell(name, baud, latency, peer))
                            for peer in ("lpc21isp", "lpcprog")]
                rows.append(row)
            header = ["baud", "latency ms"] + OWN_HEADER
            if client == "korrin":
                header += ["lpc21isp", "lpcprog flash"]
            title = "`korrin program --erase all%s`" % (" --verify" if "verify" in client else "")
            out.append(title + "\n\n" + table(header, rows))
        out.append(PEER_VERIFY_NOTE)
        rows = [[peer, baud, latency] + own_columns(cells, cells.cell(name, baud, latency, peer))
                for peer in ("lpc21isp", "lpcprog") for baud, latency in cells.settings()
                if not cells.cell(name, baud, latency, peer)["missing"]]
        if rows:
            out.append("The peers' own figures against the same simulator\n\n" +
                       table(["client", "baud", "latency ms"] + OWN_HEADER, rows))
    return "\n".join(out)


def verdict(value, limit):
    return "n/a" if value is None else ("**met**" if value <= limit else "**missed**")


def targets_report(figures, cells):
    rows = []
    for part in figures["parts"]:
        for client in ("korrin", "korrin --verify"):
            label = "%s (%s), `program%s`" % (part["name"], part["transfer"],
                                             " --verify" if "verify" in client else "")
            for target, what, limit, form in (
                    ("host think time at most 2 % of the exchange", think_share, 2.0, "%.2f %%"),
                    ("wall time at most 1.05 x modelled time", wall_per_model, 1.05, "%.3f"),
                    ("host CPU time at most 2 % of wall time", cpu_share, 2.0, "%.2f %%")):
                value = cells.worst(part["name"], client, what)
                rows.append([target, label, fmt(value, form), verdict(value, limit)])
    throughput = figures["throughput"]
    if throughput:
        ours = throughput["medians"].get("hex_read_file/real_time")
        theirs = throughput["medians"].get("srec_cat_hex_to_binary/real_time")
        ratio = ours / theirs if ours and theirs else None
        rows.append(["HEX reading at least 5 x srec_cat", "16 MB file", fmt(ratio, "%.2f x"),
                     "n/a" if ratio is None else ("**met**" if ratio >= 5 else "**missed**")])
    else:
        rows.append(["HEX reading at least 5 x srec_cat", "Google Benchmark missing", "n/a",
                     "n/a"])
    memory = figures["memory"]
    rss_mb = memory["rss_kb"] / 1024
    rows.append(["peak memory at most 2 x (flash + RAM) + 8 MB",
                 "LPC1768, 512 KB image: limit %.2f MB" % (memory["limit_kb"] / 1024),
                 "%.2f MB" % rss_mb,
                 verdict(None if memory["code"] != 0 else rss_mb, memory["limit_kb"] / 1024)])
    return ("Programming figures: the worst of the four settings (two rates, two latencies), "
            "each the median of its runs.\n\n" +
            table(["target", "where", "figure", "verdict"], rows))


def throughput_report(throughput):
    if not throughput:
        return ("korrin_host_throughput was not built: Google Benchmark (libbenchmark-dev) is "
                "missing.\n")
    medians = throughput["medians"]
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
        ratio = ("%.2f" % (value / srec)) if value and srec and "hex_read" in key else ""
        rows.append([label, fmt(value, "%.1f"), ratio])
    return ("Google Benchmark, median of %d repetitions; the HEX file is %.1f MB of 16-byte "
            "records of random data.\n\n" % (throughput["repetitions"],
                                              throughput["hex_file_bytes"] / (1 << 20)) +
            table(["what", "MB/s", "x srec_cat"], rows))


def memory_report(figures, cells):
    memory = figures["memory"]
    rows = [["`korrin program --erase all --verify`, 512 KB image, LPC1768 (simulator not "
             "paced)", "%.2f MB%s" % (memory["rss_kb"] / 1024, "" if memory["code"] == 0 else
                                      " (korrin failed, exit %d)" % memory["code"]),
             "%.2f MB" % (memory["limit_kb"] / 1024)]]
    for part in figures["parts"]:
        limit = 2 * (part["flash_kb"] + part["ram_kb"]) / 1024 + 8
        for client in ("korrin", "korrin --verify"):
            rss = cells.worst(part["name"], client, lambda r: r["max_rss_kb"] / 1024)
            rows.append(["`korrin program --erase all%s`, %s, %d KB image, the largest median "
                         "of the paced settings" % (" --verify" if "verify" in client else "",
                                                    part["name"], part["image_kb"]),
                         fmt(rss, "%.2f MB"), "%.2f MB" % limit])
    return ("Peak resident memory of the korrin process, from GNU time's getrusage of it.\n\n" +
            table(["what", "peak resident memory", "limit"], rows))


METHOD = (
    "korrin-sim --realtime paces every byte at the baud rate and waits out its flash model "
    "(sector erase 100 ms, copy 1 ms per 256 bytes, LPC8xx per 64 bytes); with latency every "
    "byte from the target reaches the host that much later. *Modelled* is the time the exchange "
    "needs at those figures, *host think* the simulator's measure of the gaps in which it "
    "waited for the host (see the simulator's accounting); *exchange* is the two together. "
    "Wall and CPU time are those of the whole client process (start-up, reading the image, "
    "opening the port included); *turnarounds* are the times the target had answered and "
    "waited for the host. Every run gets a fresh simulator whose flash holds an older image, "
    "so every client erases and no one needs a reset over DTR and RTS. lpc21isp runs without "
    "-wipe: it erases each sector before writing it (its one-command erase of the whole "
    "LPC1768 is answered after 3 s on the model, when lpc21isp has given up on it). lpcprog "
    "erases the sectors it writes.")


def render(figures):
    cells = Cells(figures)
    runs = figures["runs"]
    quick_note = (" Quick mode: the 64 KB LPC1768 image fills 16 of its 30 sectors; `--erase "
                  "all` erases all 30, the peers only those 16." if figures["quick"] else "")
    text = [
        "# Korrin benchmarks\n",
        "Written by `make bench` on %s in %.0f minutes%s: %s per figure, %s. Release build "
        "(%s)." % (figures["written"], figures["minutes"],
                   " (quick mode: BENCH_QUICK=1)" if figures["quick"] else "",
                   "the median of %d runs" % runs if runs > 1 else "one run",
                   "one run at a time" if figures["jobs"] == 1 else
                   "%d runs at a time (BENCH_JOBS)" % figures["jobs"], figures["build"]),
        "Machine: %s, %d CPUs usable; load average %s at the start, %s at the end (other work "
        "shares the machine)." % (figures["machine"], figures["cpus"], figures["load_before"],
                                  figures["load_after"]),
        "Peers: %s. Reference: %s. Where the time goes: [notes.md](notes.md).\n" %
        ("; ".join(figures["versions"]["peers"]), figures["versions"]["srec_cat"]),
        "## Targets\n", targets_report(figures, cells),
        "## 1. Programming and verifying\n", METHOD + quick_note + "\n",
        programming_report(figures, cells),
        "For reference, the leanest host there is (bench/raw_host_baseline.cpp: \"W\" blocks of "
        "UU lines, each line's echo read before the next line goes out, no library), 64 KB "
        "against the same real-time LPC1768, once:\n",
        "\n".join("    " + line for line in figures["baseline"]) + "\n",
        "## 2. Host-side throughput\n", throughput_report(figures["throughput"]),
        "## 3. Memory\n", memory_report(figures, cells),
    ]
    return "\n".join(text)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    figures = json.loads(Path(sys.argv[1]).read_text())
    Path(sys.argv[2]).write_text(render(figures))
    return 0


if __name__ == "__main__":
    sys.exit(main())
