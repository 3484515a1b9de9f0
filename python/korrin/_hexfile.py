"""Intel HEX both ways, by the library's own reader and writer: files read into (address,
bytes) runs, so the package knows before anything is erased what programming a file leaves, and
images held in Python written as the HEX text the library takes."""

from __future__ import annotations

import ctypes
import os
import tempfile
from typing import Iterable

from ._library import ImageSegment, library, segments_of


def read_hex(path: bytes) -> list[tuple[int, bytes]]:
    """The data records of an Intel HEX file as (address, bytes), in file order (a record that
    starts where the last ended joins its run), read and refused by the library's own reader
    (kr_image_read_hex) at its first fault, with the library's error."""
    lib = library()
    sizes = lib.call("kr_image_read_hex", path, None, 0, None, 0)
    count, size = sizes.word(0), sizes.word(1)
    segments = (ImageSegment * max(count, 1))()
    data = (ctypes.c_uint8 * max(size, 1))()
    lib.call("kr_image_read_hex", path, segments, count, data, size)
    base = ctypes.addressof(data)
    runs = []
    for segment in segments[:count]:
        at = ctypes.cast(segment.bytes, ctypes.c_void_p).value - base
        runs.append((segment.address, bytes(data[at:at + segment.length])))
    return runs


def hex_text(pieces: Iterable[tuple[int, bytes]]) -> str:
    """Intel HEX text by the library's writer (kr_image_write_hex): data records of at most 32
    bytes, an extended linear address record wherever the upper 16 bits change, and the
    end-of-file record. Later pieces overwrite earlier ones."""
    memory: dict[int, int] = {}
    for address, data in pieces:
        for offset, byte in enumerate(data):
            memory[address + offset] = byte
    runs: list[tuple[int, bytearray]] = []
    for address in sorted(memory):
        if runs and runs[-1][0] + len(runs[-1][1]) == address:
            runs[-1][1].append(memory[address])
        else:
            runs.append((address, bytearray([memory[address]])))
    segments, _buffers = segments_of(runs)
    lib = library()
    length = lib.call("kr_image_write_hex", segments, len(runs), None, 0).word(0)
    text = ctypes.create_string_buffer(length + 1)
    lib.call("kr_image_write_hex", segments, len(runs), text, length + 1)
    return text.value.decode("ascii")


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
