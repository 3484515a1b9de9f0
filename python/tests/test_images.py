"""Image files of every format korrin reads: programmed alike on simulated parts, refused in the
korrin tool's own words when malformed, and checked after programming by default."""

import json
import os
import random
import struct
import subprocess

import pytest

import korrin

LPC824 = "LPC824M201JHI33"
IMAGE = random.Random(29).randbytes(5000)
# The second half is initialised data: linked to run in RAM, loaded behind the code in flash.
SPLIT, RAM = 3000, 0x10000000
PT_LOAD, PT_NOTE = 1, 4


def elf(segments, machine=40, big=False, entry_size=32, cut=None):
    """A 32-bit ELF executable holding segments of (type, vaddr, paddr, bytes, memsz)."""
    order = ">" if big else "<"
    table = 52 if segments else 0
    data_at = 52 + len(segments) * 32
    header = b"\x7fELF" + bytes([1, 2 if big else 1, 1]) + bytes(9)
    header += struct.pack(order + "HHIIIIIHHHHHH", 2, machine, 1, 0, table, 0, 0, 52,
                          entry_size, len(segments), 40, 0, 0)
    programs, payload = b"", b""
    for kind, vaddr, paddr, content, memsz in segments:
        programs += struct.pack(order + "IIIIIIII", kind, data_at + len(payload), vaddr, paddr,
                                len(content), memsz, 5, 4)
        payload += content
    file = header + programs + payload
    return file[:cut] if cut is not None else file


def srec_record(kind, address, data=b""):
    width = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 7: 4, 8: 3, 9: 2}[kind]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + data
    return f"S{kind}{body.hex().upper()}{~sum(body) & 0xFF:02X}\n"


def srec_of(runs):
    """S0, the runs in S1, S2 and S3 records in turn, S5 and S9, with CRLF line ends."""
    records = [srec_record(0, 0, b"korrin")]
    for address, data in runs:
        for n, at in enumerate(range(0, len(data), 40)):
            records.append(srec_record(1 + n % 3, address + at, data[at:at + 40]))
    records += [srec_record(5, len(records) - 1), srec_record(9, 0)]
    return "".join(records).replace("\n", "\r\n").encode()


def image_file(tmp_path, kind):
    """The image in one format; the arguments program() needs besides the path."""
    if kind == "hex":
        return tmp_path / "app.hex", korrin._hexfile.hex_text([(0, IMAGE)]).encode(), {}
    if kind == "elf":
        # Besides code and data: .bss (nothing in the file) and a note, neither programmed.
        return tmp_path / "app.axf", elf([
            (PT_LOAD, 0, 0, IMAGE[:SPLIT], SPLIT),
            (PT_NOTE, 0, 0x6000, b"not loaded", 10),
            (PT_LOAD, RAM, SPLIT, IMAGE[SPLIT:], len(IMAGE) - SPLIT),
            (PT_LOAD, RAM + 0x800, RAM + 0x800, b"", 0x400)]), {}
    if kind == "srec":
        return tmp_path / "app.s37", srec_of([(SPLIT, IMAGE[SPLIT:]), (0, IMAGE[:SPLIT])]), {}
    if kind == "bin":
        return tmp_path / "app.bin", IMAGE, {}
    # A raw binary whose name says nothing, placed by base=.
    return tmp_path / "app.img", IMAGE, {"format": "bin", "base": 0x2000}


def without_checksum_word(flash):
    return flash[:0x1C] + flash[0x20:]


@pytest.mark.parametrize("kind", ["hex", "elf", "srec", "bin", "bin at a base"])
@pytest.mark.parametrize("target", ["LPC1768", LPC824], indirect=True)
def test_every_format_programs_the_same_image(target, tmp_path, kind):
    path, content, arguments = image_file(tmp_path, kind)
    path.write_bytes(content)
    events = []
    target.program(path, progress=lambda event, value, extra: events.append(event),
                   **arguments)
    start = arguments.get("base", 0)
    flash = target.sim.dump()
    placed = flash[start:start + len(IMAGE)]
    if start == 0:
        assert without_checksum_word(placed) == without_checksum_word(IMAGE)
        assert sum(struct.unpack("<8I", flash[:32])) % 2**32 == 0
    else:
        assert placed == IMAGE and flash[:start] == b"\xff" * start
    sector_end = next(last + 1 for _, last in target.sectors() if last >= start + len(IMAGE))
    assert flash[start + len(IMAGE):sector_end] == b"\xff" * (sector_end - start - len(IMAGE))
    # The check after programming is the CRC's, on the part whose bootloader has it.
    assert (korrin.Event.VERIFIED in events) == target.device.has_crc
    target.verify(path, **arguments)


def korrin_says(path, *arguments):
    """korrin image-info's refusal of the file, as its JSON error."""
    cli = os.environ.get("KORRIN_CLI")
    if not cli:
        pytest.skip("this build has no korrin tool to compare with")
    done = subprocess.run([cli, "--json", "image-info", str(path), *arguments],
                          capture_output=True, text=True)
    return json.loads(done.stdout.splitlines()[0]).get("error")


GOOD = [srec_record(1, 0x100, b"\x01\x02\x03\x04"), srec_record(9, 0)]
CODE = (PT_LOAD, 0, 0, b"\x00\x10\x00\x10" * 4, 16)

MALFORMED = {
    "srec checksum": (b"S0030000FC\n" + GOOD[0][:-3].encode() + b"00\n" + GOOD[1].encode(),
                      "line 2"),
    "srec byte count": (b"S1080000010203040A\n" + GOOD[1].encode(), "line 1"),
    "srec odd digits": (GOOD[0].encode() + b"S10400000\n", "line 2"),
    "srec not a digit": (b"\n\n" + GOOD[0][:6].encode() + b"x1" + GOOD[0][8:].encode(),
                         "line 3"),
    "srec record count": ((GOOD[0] + srec_record(5, 2) + GOOD[1]).encode(), "line 2"),
    "srec S4": (GOOD[0].encode() + b"S4030000FC\n", "line 2"),
    "srec no end": (GOOD[0].encode(), "line 1"),
    "srec overlap differs": ((GOOD[0] + srec_record(1, 0x102, b"\x03\x05") + GOOD[1]).encode(),
                             None),
    "elf cut short": (elf([CODE])[:40], "the header"),
    "elf machine": (elf([CODE], machine=62), "the header"),
    "elf big-endian": (elf([CODE], big=True), "the header"),
    "elf entry size": (elf([CODE], entry_size=56), "the header"),
    "elf no program headers": (elf([]), "the header"),
    "elf segment past the end": (elf([(PT_NOTE, 0, 0, b"n", 1), CODE], cut=-4), "segment 1"),
    "elf overlap differs": (elf([CODE, (PT_LOAD, 0, 8, b"\xff" * 4, 4)]), None),
}


@pytest.mark.parametrize("case", MALFORMED)
def test_a_malformed_file_raises_naming_the_file_and_the_place(case, tmp_path):
    content, place = MALFORMED[case]
    path = tmp_path / ("app.elf" if case.startswith("elf") else "app.srec")
    path.write_bytes(content)
    with pytest.raises(korrin.ImageFileError) as raised:
        korrin._images.read_image(os.fsencode(path), None, 0)
    assert raised.value.path == str(path) and raised.value.place == place
    assert raised.value.message == korrin_says(path) and str(path) in raised.value.message


def test_a_file_that_is_no_image_raises_before_anything_is_sent(tmp_path):
    named = tmp_path / "app.img"
    named.write_bytes(b"\x01\x02")
    with pytest.raises(korrin.ImageFileError) as raised:
        korrin._images.read_image(os.fsencode(named), None, 0)
    assert raised.value.message == korrin_says(named).replace("--format bin", "format='bin'")
    with pytest.raises(korrin.ImageFileError) as raised:
        korrin._images.read_image(os.fsencode(named), "elf", 0)
    assert raised.value.message == korrin_says(named, "--format", "elf")


# The first block written holds the image, a hole of erased bytes and the serial number: write
# byte 0x181 lands in the hole, where the image leaves 0xFF.
CHECKED = bytes(i & 0x7F for i in range(0x100))
SERIAL = {0x300: b"SERIAL-7"}


def test_the_default_crc_check_catches_a_byte_the_line_garbled(simulator):
    sim = simulator(LPC824, "--garble-write-byte", "385")
    with korrin.connect(sim.pty, line_recovery=0) as target:
        with pytest.raises(korrin.VerifyError) as raised:
            target.program(CHECKED, data=SERIAL)
        assert raised.value.address == 0x180
    assert sim.dump()[0x180] != 0xFF
    quiet = simulator(LPC824, "--garble-write-byte", "385")
    with korrin.connect(quiet.pty, line_recovery=0) as target:
        target.program(CHECKED, data=SERIAL, verify=False)
    assert quiet.dump()[0x180] != 0xFF


def test_readback_reads_what_the_crc_check_leaves_unread(simulator):
    # Without line recovery both readings of sector 0's first 512 bytes (the library reads
    # back in blocks of 512, and reads a block that differs once more) come back with byte 4
    # garbled: a check that reads the sector back sees a difference, the CRC's sees none.
    garbled = ("--garble-read-byte", "5", "--garble-read-byte", "517")
    sim = simulator(LPC824, *garbled)
    with korrin.connect(sim.pty, line_recovery=0) as target:
        with pytest.raises(korrin.VerifyError) as raised:
            target.program(CHECKED, verify="readback")
        assert raised.value.address == 0x4
        with pytest.raises(ValueError, match="verify must be"):
            target.program(CHECKED, verify="sometimes")
    sim = simulator(LPC824, *garbled)
    with korrin.connect(sim.pty, line_recovery=0) as target:
        target.program(CHECKED)
        target.program(CHECKED, verify=True)  # the CRCs first, where the part has them


def test_with_the_fast_path_a_part_without_the_crc_command_is_checked_too(simulator, tmp_path):
    sim = simulator("LPC1768")
    path, content, _ = image_file(tmp_path, "elf")
    path.write_bytes(content)
    events = []
    with korrin.connect(sim.pty, fast=True) as target:
        assert not target.device.has_crc
        target.program(path, progress=lambda event, value, extra: events.append(event))
        assert target._lib.call_unchecked("kr_fast_report").status == 1  # the loader ran
        assert korrin.Event.VERIFIED in events
        target.verify(path)
    flash = sim.dump()
    assert without_checksum_word(flash[:len(IMAGE)]) == without_checksum_word(IMAGE)
