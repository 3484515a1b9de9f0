"""korrin station's figures: a gang of 16 simulated boards through one station against `korrin
program` with 16 -p, the page's update delay, and the station's CPU use while idle.

    BENCH_ONLY=station bench/run_bench.py BUILD_DIR REPORT.md

writes (or replaces) its section "Production station" in REPORT.md.

- Gang: 16 `korrin-sim --realtime` LPC1768 boards at 115200 baud, a 32 KB image. `korrin program`
  with 16 -p is timed from its start to its end; the station (started with --hold, every board
  waiting) from the POST /api/start to the last row's finish time. BENCH_RUNS repetitions
  (default 3), the median.
- Update delay: the operator page's browser test (ctest's station_page) measures, for every
  event the page receives, the time from the station's change to the page's tile being drawn;
  the bench runs it and reports its median and 95th percentile.
- Idle CPU: a station whose ports are empty, its user and system time from /proc/PID/stat over
  10 s, as a share of one core.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time
import urllib.request
from datetime import datetime, timezone
from pathlib import Path

import bench_progflow
import run_bench

BOARDS = 16
IMAGE_KB = 32
IDLE_S = 10
SECTION = "## Production station"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def api(port, path, method="GET"):
    request = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                     data=b"{}" if method == "POST" else None,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=10) as reply:
        return json.loads(reply.read())


def sims(build, count, links=None):
    """count paced simulators; with links, each reached through a link in that folder."""
    started = []
    for i in range(count):
        argv = [str(build / "tools/korrin-sim/korrin-sim"), "--part", "LPC1768", "--realtime"]
        if links:
            argv += ["--link", str(links / ("board-%02d" % i))]
        sim = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        sim.pty = sim.stdout.readline().strip()
        started.append(sim)
    return started


def start_station(build, job, db, extra=()):
    port = free_port()
    station = subprocess.Popen([str(build / "tools/korrin/korrin"), "station", str(job), "--db",
                                str(db), "--listen", "127.0.0.1:%d" % port] + list(extra),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    end = time.monotonic() + 15
    while time.monotonic() < end:
        try:
            api(port, "/api/ports")
            return station, port
        except OSError:
            time.sleep(0.05)
    station.kill()
    raise RuntimeError("the station did not start")


def stop_station(station):
    station.terminate()
    try:
        station.wait(timeout=30)
    except subprocess.TimeoutExpired:
        station.kill()
        station.wait()


def utc_seconds(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=timezone.utc).timestamp()


def write_job(folder, image, links):
    job = folder / "job.toml"
    job.write_text('name = "bench"\nimage = "%s"\ndevice = "LPC1768"\nports = ["%s/*"]\n'
                   % (image, links))
    return job


def program_time(build, image, folder):
    boards = sims(build, BOARDS)
    argv = [str(build / "tools/korrin/korrin"), "program", str(image), "--device", "LPC1768"]
    for sim in boards:
        argv += ["-p", sim.pty]
    started = time.monotonic()
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=900)
    seconds = time.monotonic() - started
    for sim in boards:
        run_bench.stop_sim(sim)
    if done.returncode != 0:
        raise RuntimeError("korrin program failed: %s" % done.stderr.decode()[-400:])
    return seconds


def station_time(build, image, folder):
    links = folder / "links"
    links.mkdir()
    station, port = start_station(build, write_job(folder, image, links), folder / "r.db",
                                  ["--hold"])
    boards = sims(build, BOARDS, links)
    try:
        end = time.monotonic() + 30
        while sum(t["state"] == "waiting" for t in api(port, "/api/ports")["ports"]) < BOARDS:
            if time.monotonic() > end:
                raise RuntimeError("the boards did not all appear")
            time.sleep(0.05)
        started = time.time()
        api(port, "/api/start", "POST")
        end = time.monotonic() + 900
        while len(rows := api(port, "/api/records")) < BOARDS:
            if time.monotonic() > end:
                raise RuntimeError("the station did not finish the boards")
            time.sleep(0.05)
        if any(r["result"] != "pass" for r in rows):
            raise RuntimeError("a board failed: %s" % [r["cause"] for r in rows])
        return max(utc_seconds(r["finished"]) for r in rows) - started
    finally:
        stop_station(station)
        for sim in boards:
            run_bench.stop_sim(sim)


def idle_cpu(build, image, folder):
    links = folder / "idle-links"
    links.mkdir()
    station, _port = start_station(build, write_job(folder, image, links), folder / "idle.db")
    try:
        time.sleep(2)
        tick = os.sysconf("SC_CLK_TCK")

        def cpu():
            fields = Path("/proc/%d/stat" % station.pid).read_text().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / tick  # utime, stime

        before, started = cpu(), time.monotonic()
        time.sleep(IDLE_S)
        return (cpu() - before) / (time.monotonic() - started)
    finally:
        stop_station(station)


def page_delay(build):
    figures = build / "tests/station/page-figures.json"
    if figures.exists():
        figures.unlink()
    subprocess.run(["ctest", "--test-dir", str(build), "-R", "^station_page$"],
                   stdin=subprocess.DEVNULL, capture_output=True, timeout=600)
    return json.loads(figures.read_text()) if figures.exists() else None


def main(build, report):
    runs = int(os.environ.get("BENCH_RUNS", "3"))
    scratch = Path(tempfile.mkdtemp(prefix="korrin-station-bench-"))
    try:
        image = scratch / "image.hex"
        image.write_text(run_bench.intel_hex(run_bench.valid_image(IMAGE_KB * 1024, 7)))
        program, station = [], []
        for run in range(runs):
            program.append(program_time(build, image, scratch))
            folder = scratch / ("station-%d" % run)
            folder.mkdir()
            station.append(station_time(build, image, folder))
        cpu = idle_cpu(build, image, scratch)
        delay = page_delay(build)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    p, s = statistics.median(program), statistics.median(station)
    lines = [SECTION, "",
             "%d `korrin-sim --realtime` LPC1768 boards at 115200 baud, a %d KB image; median of "
             "%d run(s) (bench/bench_station.py). %s" % (BOARDS, IMAGE_KB, runs,
                                                        bench_progflow.measured_on()), "",
             "| measure | figure | goal |", "|---|---|---|",
             "| `korrin program` with %d -p | %.2f s | |" % (BOARDS, p),
             "| `korrin station`, Start to the last row | %.2f s (%.3f x) | within 1.05 x |"
             % (s, s / p),
             "| station's CPU while idle (%d s, /proc/PID/stat) | %.2f %% of one core | < 1 %% |"
             % (IDLE_S, cpu * 100)]
    if delay:
        lines.append("| page update delay after a change (%d updates in the browser test) | "
                     "median %s ms, 95th percentile %s ms | < 250 ms at the 95th |"
                     % (delay["updates"], delay["median_ms"], delay["p95_ms"]))
    else:
        lines.append("| page update delay | not measured: the browser test did not run | |")
    lines.append("")
    bench_progflow.write_section(report, "\n".join(lines), SECTION)
    print("\n".join(lines))
    return 0
