"""Inputs and ranges a part cannot hold are refused before anything is sent, naming the first
address outside and the part's memories."""

import random

import pytest

import korrin

LPC824 = "LPC824M201JHI33"
MEMORIES = "flash 0x00000000 to 0x00007fff, RAM 0x10000000 to 0x10001fff"
OLD = random.Random(3).randbytes(0x400)


@pytest.fixture
def lpc824(simulator):
    """A connected LPC824 whose first sector holds OLD (.before: as programmed), to show that
    nothing was erased."""
    sim = simulator(LPC824)
    with korrin.connect(sim.pty) as target:
        target.program(OLD)
        target.sim = sim
        target.before = sim.dump()[:len(OLD)]
        yield target


def hex_file(tmp_path, runs, name="image.hex"):
    path = tmp_path / name
    path.write_text(korrin._hexfile.hex_text(runs))
    return path


BIG = random.Random(4).randbytes(40 * 1024)


@pytest.mark.parametrize("inputs, named, first", [
    (lambda p: {"image": BIG}, "the image", 0x8000),
    (lambda p: {"image": hex_file(p, [(0, BIG)])}, "image.hex", 0x8000),
    (lambda p: {"image": OLD, "data": {0x7FFE: b"\x00\x11\x22\x33"}}, "data at 0x7ffe", 0x8000),
    (lambda p: {"data": {0x10001FFE: b"\xAA\xBB\xCC\xDD"}}, "data at 0x10001ffe", 0x10002000),
    (lambda p: {"data": {0x20000000: b"\x01"}}, "data at 0x20000000", 0x20000000),
])
@pytest.mark.parametrize("call", ["program", "verify"])
def test_data_outside_memory_is_refused_before_any_erase(lpc824, tmp_path, inputs, named, first,
                                                         call):
    with pytest.raises(korrin.OutsideMemoryError) as raised:
        getattr(lpc824, call)(**inputs(tmp_path), **({"verify": True} if call == "program" else {}))
    error = raised.value
    assert isinstance(error, korrin.Error) and error.address == first
    assert error.memories == MEMORIES
    assert named in error.message and f"{first:#010x}" in error.message
    assert MEMORIES in error.message and "nothing was erased" in error.message
    assert lpc824.sim.dump()[:len(OLD)] == lpc824.before


@pytest.mark.parametrize("as_file", [False, True])
def test_ignore_outside_programs_and_verifies_what_fits(lpc824, tmp_path, as_file):
    image = hex_file(tmp_path, [(0, BIG)]) if as_file else BIG
    serial = {0x7FFC: b"\x01\x02\x03\x04\x05\x06"}
    lpc824.program(image, data=serial, verify=True, ignore_outside=True)
    lpc824.verify(image, data=serial, ignore_outside=True)
    flash = lpc824.sim.dump()
    assert flash[0x20:0x7FFC] == BIG[0x20:0x7FFC] and flash[0x7FFC:0x8000] == b"\x01\x02\x03\x04"


def test_a_read_running_past_a_memory_names_the_range_and_the_memories(lpc824):
    with pytest.raises(korrin.OutsideMemoryError) as raised:
        lpc824.read(0x7FF0, 0x8010)
    assert raised.value.address == 0x8000
    assert "0x00007ff0 to 0x0000800f runs past the end of the flash" in raised.value.message
    assert MEMORIES in raised.value.message
    # A range wholly outside is left to the bootloader, whose refusal is explained.
    with pytest.raises(korrin.Error) as raised:
        lpc824.read(0x8000, 0x8010)
    assert raised.value.code == -18
    assert f"0x00008000 to 0x0000800f lies outside the memories of {LPC824}" in \
        raised.value.message
    assert lpc824.read(0x7FF0, 0x8000) == b"\xff" * 16


@pytest.mark.parametrize("call, message", [
    (lambda t: t.erase(sectors=[99]), "sector 99 is not one of LPC824M201JHI33's bank: it has "
                                      "sectors 0 to 31"),
    (lambda t: t.erase(sectors=[0, 32]), "sectors 0 to 31"),
])
def test_sector_and_page_numbers_are_checked_against_the_part(lpc824, call, message):
    with pytest.raises(ValueError, match=message):
        call(lpc824)
    assert lpc824.sim.dump()[:len(OLD)] == lpc824.before


@pytest.mark.parametrize("lines, line, why", [
    # A segment record whose data runs past offset 0xFFFF: wrapped or not, readers disagree.
    ([":020000020800F4", ":10FFF80000112233445566778899AABBCCDDEEFF01", ":00000001FF"], 2,
     "run past the end of their 64 KB segment"),
    ([":10000000000102030405060708090A0B0C0D0E0F00", ":00000001FF"], 1, "checksum 00"),
    ([":10000000000102030405060708090A0B0C0D0E0F78"], 1, "no end-of-file record"),
])
def test_a_hex_file_the_package_cannot_read_for_sure_is_refused(lpc824, tmp_path, lines, line,
                                                                why):
    path = tmp_path / "bad.hex"
    path.write_text("\n".join(lines) + "\n")
    with pytest.raises(korrin.Error) as raised:
        lpc824.program(path, verify=True)
    assert raised.value.code == -15
    # The library's reader words it: "line 2: ...", "no end-of-file record after line 1".
    assert f"line {line}" in raised.value.message and why in raised.value.message
    assert lpc824.sim.dump()[:len(OLD)] == lpc824.before


def test_a_segment_record_inside_its_segment_programs_where_it_says(lpc824, tmp_path):
    path = tmp_path / "segment.hex"
    # Segment 0x070F starts at 0x70F0.
    path.write_text(":02000002070FE6\n:04000000DEADBEEFC4\n:00000001FF\n")
    lpc824.program(path, verify=True)
    assert lpc824.sim.dump()[0x70F0:0x70F4] == bytes.fromhex("DEADBEEF")
