"""With the adjuster sum planted at 0xAC in the library alone, `korrin program --adjusters`,
`korrin verify --adjusters` and Python's program/verify all follow it on a simulated LPC824:
every sector the image touches sums to 0xAC, and both verifies pass. A client that kept the
sum (or any rule of what programming leaves) for itself would write or expect 0xAB."""

from __future__ import annotations

import json
import os
import subprocess
from pathlib import Path

import pytest

import korrin
from korrin import _library
from simulator import Simulator

PLANTED = 0xAC
SECTOR = 1024  # LPC824's sectors
PART = "LPC824"


def hex_file(folder: Path) -> Path:
    """Code across sectors 0 to 2, the last one partly."""
    lines = []
    for at in range(0, 0x0A00, 16):
        body = bytes([16, at >> 8 & 0xFF, at & 0xFF, 0]) + bytes((at + i * 7) & 0xFF
                                                                  for i in range(16))
        lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
    lines.append(":00000001FF")
    path = folder / "image.hex"
    path.write_text("\n".join(lines) + "\n")
    return path


def sums(flash: bytes, sectors: int) -> list[int]:
    return [sum(flash[n * SECTOR:(n + 1) * SECTOR]) & 0xFF for n in range(sectors)]


@pytest.fixture
def simulated():
    started = []

    def start() -> Simulator:
        started.append(Simulator(os.environ["KORRIN_SIM"], PART))
        return started[-1]

    yield start
    for sim in started:
        sim.stop()


def korrin_cli(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([os.environ["KORRIN_CLI"], *arguments], capture_output=True,
                          text=True, timeout=120)


def test_the_variant_is_the_library_both_clients_load():
    planted = Path(os.environ["KORRIN_LIBRARY"]).resolve()
    assert _library.library().path == str(planted)
    ldd = subprocess.run(["ldd", os.environ["KORRIN_CLI"]], capture_output=True, text=True)
    assert str(planted.parent) in ldd.stdout, ldd.stdout


def test_korrin_programs_and_verifies_the_planted_sum(simulated, tmp_path):
    image = hex_file(tmp_path)
    sim = simulated()
    # program checks every sector it wrote by its CRC against what it expects there.
    done = korrin_cli("program", str(image), "--adjusters", "--json", "--port", sim.pty)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["verified"] is True
    assert sums(sim.dump(), 3) == [PLANTED] * 3
    # verify expects the adjusters it does not compare byte by byte (--skip-adjusters) by CRC.
    checked = korrin_cli("verify", str(image), "--skip-adjusters", "--port", sim.pty)
    assert checked.returncode == 0, checked.stderr


def test_python_programs_and_verifies_the_planted_sum(simulated, tmp_path):
    image = hex_file(tmp_path)
    sim = simulated()
    with korrin.connect(sim.pty) as target:
        target.program(str(image), adjusters=True, verify=True)
        assert sums(sim.dump(), 3) == [PLANTED] * 3
        target.verify(str(image), adjusters=True)
