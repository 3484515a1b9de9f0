"""Intel HEX both ways: files read into (address, bytes) runs by the library's rules, so the
package knows before anything is erased what programming a file leaves, and images held in
Python written as the HEX text the library takes."""

from __future__ import annotations

import os
import tempfile
from typing import Iterable

from .errors import error_from_status

HEX_FILE_ERROR = -15
_HEX_DIGITS = frozenset(b"0123456789abcdefABCDEF")


def _refuse(line: int, why: str) -> Exception:
    return error_from_status(HEX_FILE_ERROR,
                             f"Unable to open Hex file. Invalid Hex file: line {line}: {why}.")


def read_hex(path: bytes) -> list[tuple[int, bytes]]:
    """The data records of an Intel HEX file as (address, bytes), in file order, refused as
    the library refuses it at its first fault. A segment (type 02) record whose data runs past
    offset 0xFFFF is refused too: readers disagree on whether it wraps inside the segment or
    goes on past it, so what it programs is not known."""
    try:
        with open(path, "rb") as file:
            text = file.read()
    except OSError as error:
        raise error_from_status(HEX_FILE_ERROR, "Unable to open Hex file. Reselect the Hex "
                                f"file. ({os.fsdecode(path)}: {error.strerror})") from None
    runs: list[tuple[int, bytes]] = []
    base, segmented, number, records = 0, False, 0, 0
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.rstrip(b" \t")
        if not line:
            continue
        records += 1
        if line[:1] != b":":
            raise _refuse(number, "no ':' at the start of the record")
        bad = next((i for i, c in enumerate(line[1:], 2) if c not in _HEX_DIGITS), None)
        if bad is not None:
            raise _refuse(number, f"character {line[bad - 1:bad]!r} in column {bad} is no hex "
                                  "digit")
        if len(line) % 2 == 0:
            raise _refuse(number, "an odd number of digits")
        body = bytes.fromhex(line[1:].decode())
        if len(body) < 5:
            raise _refuse(number, "too short for a record")
        count, offset, kind = body[0], int.from_bytes(body[1:3], "big"), body[3]
        data = body[4:-1]
        if len(data) != count:
            raise _refuse(number, f"{len(data)} data bytes where the record says {count}")
        if sum(body) & 0xFF:
            raise _refuse(number, f"checksum {body[-1]:02X}, the record's bytes need "
                                  f"{(body[-1] - sum(body)) & 0xFF:02X}")
        if kind == 0:
            if segmented and offset + count > 0x10000:
                raise _refuse(number, f"the record at offset {offset:#06x} runs past the end of "
                                      "its 64 KiB segment (wrap or not: readers disagree)")
            if count:
                runs.append((base + offset, data))
        elif kind == 1:
            if count:
                raise _refuse(number, f"type 01 takes 0 data bytes, not {count}")
            return runs
        elif kind in (2, 4):
            if count != 2:
                raise _refuse(number, f"type {kind:02X} takes 2 data bytes, not {count}")
            value = int.from_bytes(data, "big")
            base, segmented = (value << 4, True) if kind == 2 else (value << 16, False)
        elif kind in (3, 5):
            if count != 4:
                raise _refuse(number, f"type {kind:02X} takes 4 data bytes, not {count}")
        else:
            raise _refuse(number, f"unknown record type {kind:02X}")
    raise _refuse(number, "no end-of-file record" if records else "no records")


def _record(kind: int, address: int, payload: bytes) -> str:
    body = bytes([len(payload), address >> 8 & 0xFF, address & 0xFF, kind]) + payload
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"


def hex_text(pieces: Iterable[tuple[int, bytes]]) -> str:
    """Data records (32 bytes each), an extended linear address record wherever the upper 16
    bits change, and the end-of-file record. Later pieces overwrite earlier ones."""
    memory: dict[int, int] = {}
    for address, data in pieces:
        for offset, byte in enumerate(data):
            memory[address + offset] = byte
    lines = []
    upper = None
    addresses = sorted(memory)
    i = 0
    while i < len(addresses):
        start = addresses[i]
        run = bytearray([memory[start]])
        i += 1
        # A record stays within one 64 KiB segment and holds contiguous bytes.
        while (i < len(addresses) and addresses[i] == start + len(run) and len(run) < 32 and
               (addresses[i] >> 16) == (start >> 16)):
            run.append(memory[addresses[i]])
            i += 1
        if start >> 16 != upper:
            upper = start >> 16
            lines.append(_record(4, 0, upper.to_bytes(2, "big")))
        lines.append(_record(0, start & 0xFFFF, bytes(run)))
    lines.append(_record(1, 0, b""))
    return "".join(lines)


class TemporaryFile:
    """A file holding content, removed on exit."""

    def __init__(self, content: bytes, suffix: str):
        handle, self.path = tempfile.mkstemp(prefix="korrin-", suffix=suffix)
        with os.fdopen(handle, "wb") as file:
            file.write(content)

    def __enter__(self) -> str:
        return self.path

    def __exit__(self, *exc) -> None:
        try:
            os.unlink(self.path)
        except OSError:
            pass
