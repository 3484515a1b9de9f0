"""Image files of every format the korrin tool reads, turned into the (address, bytes) segments
the library's expected contents and programming take, by the tool's rules: the format from the
file's first bytes, else from its name's suffix; ELF's loadable segments that hold bytes in the
file, placed by their physical addresses; S-record data records with their checksums checked;
a raw binary placed at a base address. Intel HEX is left to the library's own reader.

A fault raises ImageFileError naming the file and the place, in the tool's words."""

from __future__ import annotations

import bisect
import os
import stat
from typing import Optional

from ._hexfile import read_hex
from .errors import ImageFileError

U32_MAX = 0xFFFFFFFF

FORMAT_NAMES = {"hex": "Intel HEX", "elf": "ELF", "srec": "S-record", "bin": "binary"}
_GIVEN = {"hex": "hex", "ihex": "hex", "elf": "elf", "srec": "srec", "bin": "bin"}
_SUFFIXES = {".hex": "hex", ".ihex": "hex", ".ihx": "hex", ".elf": "elf", ".axf": "elf",
             ".out": "elf", ".srec": "srec", ".s19": "srec", ".s28": "srec", ".s37": "srec",
             ".mot": "srec", ".bin": "bin"}

Runs = list[tuple[int, bytes]]


def format_given(value: Optional[str]) -> Optional[str]:
    """The format a caller's format= names (None: tell it from the file)."""
    if value is None:
        return None
    if not isinstance(value, str):
        raise TypeError(f"format must be a str or None, not {type(value).__name__}")
    try:
        return _GIVEN[value.lower()]
    except KeyError:
        raise ValueError(f"format must be 'hex', 'elf', 'srec' or 'bin', not {value!r}") from None


def _refuse(path: str, problem: str, place: Optional[str] = None) -> ImageFileError:
    return ImageFileError(f'"{path}" {problem}', path, place)


def _bytes_of(path: str) -> bytes:
    try:
        with open(path, "rb") as file:
            return file.read()
    except IsADirectoryError:
        raise _refuse(path, "is a directory, not an image file") from None
    except OSError as error:
        raise ImageFileError(f'cannot read the image file "{path}": {error.strerror}',
                             path) from None


def format_of(path: str, given: Optional[str]) -> str:
    """The file's format: given, else by its first bytes, else by its name's suffix."""
    if os.path.isdir(path):
        raise _refuse(path, "is a directory, not an image file")
    try:
        with open(path, "rb") as file:
            if given is not None:
                return given
            start = file.read(512)
    except OSError as error:
        raise ImageFileError(f'cannot read the image file "{path}": {error.strerror}',
                             path) from None
    if not start:
        raise _refuse(path, "is empty")
    # The file is read more than once (and the library reads a HEX file again): a pipe would
    # be empty the second time.
    if not stat.S_ISREG(os.stat(path).st_mode):
        raise _refuse(path, "is not a regular file")
    if start.startswith(b"\x7fELF"):
        return "elf"
    text = start.lstrip(b" \t\r\n")
    if text[:1] == b":":
        return "hex"
    if text[:1] == b"S" and text[1:2].isdigit():
        return "srec"
    named = _SUFFIXES.get(os.path.splitext(path)[1].lower())
    if named is not None:
        return named
    raise _refuse(path, "is not Intel HEX, ELF or S-record, by its first bytes; a raw binary "
                  "is read when its name ends in .bin or with format='bin'")


class _Image:
    """Segments in address order; data that meets a segment joins it, and overlapping data
    must agree with what is there."""

    def __init__(self, path: str):
        self.path = path
        self.starts: list[int] = []
        self.segments: list[bytearray] = []

    def add(self, address: int, data: bytes) -> None:
        if not data:
            return
        if address + len(data) - 1 > U32_MAX:
            raise _refuse(self.path, f"has data from 0x{address:08X} that runs past the "
                          "32-bit address space")
        starts, segments = self.starts, self.segments
        if starts and starts[-1] + len(segments[-1]) == address:
            segments[-1].extend(data)  # records mostly follow one another
            return
        last = address + len(data) - 1
        # The segments this one overlaps or touches: from the last that starts at address or
        # below, when it reaches address, to the last that starts at last + 1 or below.
        first = bisect.bisect_right(starts, address)
        if first and starts[first - 1] + len(segments[first - 1]) >= address:
            first -= 1
        end = bisect.bisect_right(starts, last + 1)
        for i in range(first, end):
            at, held = starts[i], segments[i]
            for a in range(max(at, address), min(at + len(held) - 1, last) + 1):
                if held[a - at] != data[a - address]:
                    raise _refuse(self.path, f"has overlapping data that differs at 0x{a:08X}")
        if first == end:
            starts.insert(first, address)
            segments.insert(first, bytearray(data))
            return
        start = min(starts[first], address)
        joined = bytearray(max(starts[end - 1] + len(segments[end - 1]) - 1, last) - start + 1)
        for i in range(first, end):
            joined[starts[i] - start:starts[i] - start + len(segments[i])] = segments[i]
        joined[address - start:address - start + len(data)] = data
        starts[first:end] = [start]
        segments[first:end] = [joined]

    def runs(self) -> Runs:
        return [(at, bytes(held)) for at, held in zip(self.starts, self.segments)]


# ---- S-record -------------------------------------------------------------------------------

_LONGEST_SREC = 2 + 2 * 256          # "S", the type digit and the digits of 255 bytes
_ADDRESS_BYTES = (2, 2, 3, 4, 0, 2, 3, 4, 3, 2)
_HEX_DIGITS = "0123456789abcdefABCDEF"


def _srec(path: str, content: bytes) -> Runs:
    image = _Image(path)
    text = content.decode("latin-1")
    number = 0
    records = False
    data_records = 0

    def fault(problem: str) -> ImageFileError:
        return _refuse(path, f"is not a valid S-record file: line {number}: {problem}",
                       f"line {number}")

    at = 0
    while at < len(text):
        ends = [i for i in (text.find("\r", at), text.find("\n", at)) if i >= 0]
        end = min(ends) if ends else len(text)
        line = text[at:end].rstrip(" \t")
        at = end + 2 if text.startswith("\r\n", end) else end + 1
        number += 1
        if not line:
            continue
        if len(line) > _LONGEST_SREC:
            raise fault(f"longer than the longest record ({_LONGEST_SREC} characters)")
        if line[0] != "S" or len(line) < 2 or not "0" <= line[1] <= "9":
            raise fault("does not start with 'S' and a record type digit")
        kind = int(line[1])
        if kind == 4:
            raise fault("unknown record type S4")
        records = True
        values = bytearray()
        for i in range(2, len(line), 2):
            pair = line[i:i + 2]
            bad = next((i + j for j, c in enumerate(pair) if c not in _HEX_DIGITS), None)
            if bad is not None:
                c = ord(line[bad])
                shown = f"'{line[bad]}'" if 0x20 < c < 0x7F else f"character 0x{c:02X}"
                raise fault(f"{shown} at column {bad + 1} is not a hex digit")
            if len(pair) < 2:
                raise fault("an odd number of hex digits")
            values.append(int(pair, 16))
        takes = _ADDRESS_BYTES[kind]
        if len(values) < 2 + takes:
            raise fault(f"too short for an S{kind} record")
        if values[0] + 1 != len(values):
            raise fault(f"byte count {values[0]:02X}, but {len(values) - 1} bytes follow it")
        needed = ~sum(values[:-1]) & 0xFF
        if values[-1] != needed:
            raise fault(f"checksum {values[-1]:02X}, the record's bytes need {needed:02X}")
        address = int.from_bytes(values[1:1 + takes], "big")
        if 1 <= kind <= 3:
            image.add(address, bytes(values[1 + takes:-1]))
            data_records += 1
        elif kind in (5, 6):
            if address != data_records & (0xFFFF if kind == 5 else 0xFFFFFF):
                raise fault(f"record count {address}, but {data_records} data records before it")
        elif kind >= 7:
            return image.runs()
    if not records:
        raise _refuse(path, "is not a valid S-record file: no records")
    raise _refuse(path, "is not a valid S-record file: no end record (S7, S8 or S9) after line "
                  f"{number}", f"line {number}")


# ---- ELF ------------------------------------------------------------------------------------

EM_ARM = 40
PT_LOAD = "PT_LOAD"


def _elf(path: str, content: bytes) -> Runs:
    try:
        from elftools.common.utils import struct_parse
        from elftools.elf.structs import ELFStructs
    except ImportError:
        raise ImageFileError(f'"{path}" is an ELF file, which korrin reads through pyelftools '
                             "(Debian's python3-pyelftools), not installed here", path) from None
    import io

    def refuse(problem: str, place: Optional[str] = None) -> ImageFileError:
        return _refuse(path, f"is not a valid ELF file: {problem}", place)

    wide = len(content) > 4 and content[4] == 2
    header_size = 64 if wide else 52
    if len(content) < header_size:
        raise refuse(f"cut short, {len(content)} bytes where its header takes {header_size}",
                     "the header")
    if not content.startswith(b"\x7fELF"):
        raise refuse("no ELF header", "the header")
    if content[4] not in (1, 2):
        raise refuse(f"the header is cut short or damaged (unknown class {content[4]})",
                     "the header")
    if content[5] not in (1, 2):
        raise refuse(f"the header is cut short or damaged (unknown byte order {content[5]})",
                     "the header")
    little = content[5] == 1
    structs = ELFStructs(little_endian=little, elfclass=64 if wide else 32)
    structs.create_basic_structs()
    stream = io.BytesIO(content)
    header = struct_parse(structs.Elf_Ehdr, stream, 0)
    machine = int.from_bytes(content[18:20], "little" if little else "big")
    if machine != EM_ARM:
        raise refuse(f"it is for machine {machine}, not for ARM ({EM_ARM})", "the header")
    # The LPC parts' Cortex-M cores fetch little-endian code and data only.
    if not little:
        raise ImageFileError(
            f'"{path}" is a big-endian ELF file (ELFDATA2MSB); the LPC parts run little-endian '
            "code only: build it for a little-endian target (thumbv7m, not thumbebv7m; "
            "-mlittle-endian)", path, "the header")
    structs.create_advanced_structs(header["e_type"], header["e_machine"],
                                    header["e_ident"]["EI_OSABI"])
    entry_size = structs.Elf_Phdr.sizeof()
    count, table = header["e_phnum"], header["e_phoff"]
    if count and header["e_phentsize"] != entry_size:
        raise refuse(f"program header entries of {header['e_phentsize']} bytes, where its "
                     f"class takes {entry_size}", "the header")
    if count == 0:
        raise refuse("no program headers (a relocatable object, not a linked program)",
                     "the header")
    if table > len(content) or count * entry_size > len(content) - table:
        raise refuse(f"program header {max(0, (len(content) - table) // entry_size)} cannot be "
                     "read (the table runs past the end of the file)", "the program headers")
    image = _Image(path)
    for i in range(count):
        segment = struct_parse(structs.Elf_Phdr, stream, table + i * entry_size)
        size, offset = segment["p_filesz"], segment["p_offset"]
        if segment["p_type"] != PT_LOAD or size == 0:
            continue
        if offset > len(content) or size > len(content) - offset:
            raise refuse(f"segment {i} runs past the end of the file ({len(content)} bytes): "
                         "the file is cut short", f"segment {i}")
        if segment["p_paddr"] > U32_MAX:
            raise refuse(f"segment {i} lies above the 32-bit address space", f"segment {i}")
        image.add(segment["p_paddr"], content[offset:offset + size])
    return image.runs()


# ---- every format ---------------------------------------------------------------------------

def read_image(name: bytes, given: Optional[str], base: int) -> tuple[str, Runs]:
    """The file's format and its segments; a binary is placed at base."""
    path = os.fsdecode(name)
    kind = format_of(path, given)
    if kind == "hex":
        return kind, read_hex(name)
    content = _bytes_of(path)
    if kind == "bin":
        if not content:
            raise _refuse(path, "is empty")
        image = _Image(path)
        image.add(base, content)
        runs = image.runs()
    else:
        runs = (_elf if kind == "elf" else _srec)(path, content)
    if not runs:
        raise _refuse(path, f"holds no data ({FORMAT_NAMES[kind]})")
    return kind, runs
