"""What programming leaves on a part, as the library builds it from the inputs
(kr_image_contents: the routine its programming writes with): the flash window, erased (or
filled) where no input places a byte, with the valid-code checksum word and the sector
adjusters; RAM holds the span from the lowest to the highest byte that is not erased. A check
after programming compares whole sectors with this, erased bytes included: a byte the line
garbled where the image leaves 0xFF is as wrong as one inside the image."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Iterable, Optional

from ._library import library, segments_of
from .catalogue import Bank, Device

ERASED = 0xFF


@dataclass(frozen=True)
class Memory:
    kind: str   # "flash" or "RAM"
    first: int
    last: int   # inclusive

    def __str__(self) -> str:
        return f"{self.kind} {self.first:#010x} to {self.last:#010x}"


def memories_of(device: Device, bank: Optional[Bank]) -> list[Memory]:
    """The memories programming covers: the bank's flash (below the boot code where that keeps
    the bank's top) and the RAM."""
    memories = []
    if bank is not None and bank.end > bank.start:
        boot = device.bootrom_address
        last = boot - 1 if bank.start < boot <= bank.end else bank.end
        memories.append(Memory("flash", bank.start, last))
    if device.ram_bytes:
        memories.append(Memory("RAM", device.ram_start, device.ram_start + device.ram_bytes - 1))
    return memories


def memories_text(memories: Iterable[Memory]) -> str:
    return ", ".join(map(str, memories)) or "no memory korrin programs"


def first_outside(runs: Iterable[tuple[int, bytes]], memories: list[Memory]) -> Optional[int]:
    """The lowest address of the runs that no memory holds; None when they all fit."""
    lowest = None
    for address, data in runs:
        at, end = address, address + len(data)
        while at < end:
            holder = next((m for m in memories if m.first <= at <= m.last), None)
            if holder is None:
                lowest = at if lowest is None else min(lowest, at)
                break
            at = holder.last + 1
    return lowest


def clipped(runs: Iterable[tuple[int, bytes]], memories: list[Memory]) -> list[tuple[int, bytes]]:
    """The runs without what lies outside the memories."""
    kept = []
    for address, data in runs:
        for m in memories:
            a, b = max(address, m.first), min(address + len(data) - 1, m.last)
            if a <= b:
                kept.append((a, data[a - address:b - address + 1]))
    return kept


class Contents:
    """The flash window and the RAM as programming leaves them."""

    def __init__(self, device: Device, bank: Bank, runs: Iterable[tuple[int, bytes]],
                 fill: Optional[int] = None, adjusters: bool = False,
                 vector_checksum: bool = False):
        runs = list(runs)
        self.memories = memories_of(device, bank)
        self.bank = bank
        lib = library()
        index = device.banks.index(bank) if bank in device.banks else 0
        lib.call("kr_select_device", device.device_id, index)
        layout = lib.call("kr_image_layout")
        self.start, size = layout.word(0), layout.word(1)
        ram_first = layout.word(2)
        flash = (ctypes.c_uint8 * max(size, 1))()
        ram = (ctypes.c_uint8 * max(layout.word(3), 1))()
        segments, _buffers = segments_of(runs)
        made = lib.call("kr_image_contents", None, segments, len(runs), None, 0, int(adjusters),
                        int(fill is not None), fill or 0, 2 if vector_checksum else 0, flash,
                        size, ram, layout.word(3))
        self.flash = bytearray(flash)[:size]
        self.ranges: list[tuple[int, int]] = []  # the window's bytes the inputs place
        for address, data in runs:
            a, b = max(address, self.start), min(address + len(data), self.start + size)
            if a < b:
                self.ranges.append((a, b - 1))
        first, end = made.word(2), made.word(3)
        if end > first:
            self.ram_start, self.ram = first, bytes(ram[first - ram_first:end - ram_first])
        else:
            self.ram_start, self.ram = device.ram_start, b""

    def holds(self, address: int) -> bool:
        """True when address lies in the flash window."""
        return 0 <= address - self.start < len(self.flash)

    def window_sectors(self) -> list[tuple[int, int, int]]:
        """The bank's sectors in the window as (number, first, last), last clipped to it."""
        return [(n, first, min(last, self.start + len(self.flash) - 1))
                for n, (first, last) in enumerate(self.bank.sectors) if self.holds(first)]

    def touched(self, whole: bool = False) -> list[tuple[int, int, int]]:
        """The sectors the inputs place bytes in (every one in the window with whole)."""
        return [s for s in self.window_sectors()
                if whole or any(a <= s[2] and b >= s[1] for a, b in self.ranges)]
