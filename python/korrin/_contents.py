"""What programming leaves on a part, worked out from its inputs by the library's rules: the
flash window starts erased (or filled), the HEX file and then the data are laid on in order,
the valid-code checksum word and the sector adjusters are set; RAM holds the span from the
lowest to the highest byte that is not erased. A check after programming compares whole
sectors with this, erased bytes included: a byte the line garbled where the image leaves 0xFF
is as wrong as one inside the image."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Iterable, Optional

from .catalogue import Bank, Device

ERASED = 0xFF
VECTOR_TABLE_BYTES = 32
SECTOR_SUM = 0xAB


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
                 fill: Optional[int] = None, adjusters: bool = False):
        self.memories = memories_of(device, bank)
        flash = next((m for m in self.memories if m.kind == "flash"), None)
        self.start = flash.first if flash else bank.start
        size = flash.last - flash.first + 1 if flash else 0
        self.flash = bytearray([ERASED if fill is None else fill]) * size
        self.bank = bank
        self.ranges: list[tuple[int, int]] = []  # the window's bytes the inputs place
        ram = bytearray([ERASED]) * device.ram_bytes
        for address, data in runs:
            for target, first in ((self.flash, self.start), (ram, device.ram_start)):
                a, b = max(address, first), min(address + len(data), first + len(target))
                if a < b:
                    target[a - first:b - first] = data[a - address:b - address]
                    if target is self.flash:
                        self.ranges.append((a, b - 1))
        self._checksum(device.checksum_if_blank, fill)
        if adjusters:
            self._adjusters()
        used = [i for i, byte in enumerate(ram) if byte != ERASED]
        if used:
            first, end = used[0] & ~3, min(len(ram), (used[-1] + 4) & ~3)
            self.ram_start, self.ram = device.ram_start + first, bytes(ram[first:end])
        else:
            self.ram_start, self.ram = device.ram_start, b""

    def _checksum(self, if_blank: bool, fill: Optional[int]) -> None:
        offset = self.bank.checksum_offset
        if len(self.flash) < VECTOR_TABLE_BYTES or offset + 4 > VECTOR_TABLE_BYTES:
            return
        used = [b != ERASED and b != fill for b in self.flash[:VECTOR_TABLE_BYTES]]
        if not any(used[:offset]) or (if_blank and any(used[offset:offset + 4])):
            return
        words = sum(int.from_bytes(self.flash[i:i + 4], "little")
                    for i in range(0, VECTOR_TABLE_BYTES, 4) if i != offset)
        self.flash[offset:offset + 4] = (-words & 0xFFFFFFFF).to_bytes(4, "little")

    def _adjusters(self) -> None:
        for first, last in self.bank.sectors:
            if not self.holds(first) or not self.holds(last):
                continue
            body = self.flash[first - self.start:last - self.start]
            if any(b != ERASED for b in body):
                self.flash[last - self.start] = (SECTOR_SUM - sum(body)) & 0xFF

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

    def expected(self, first: int, last: int) -> bytes:
        return bytes(self.flash[first - self.start:last - self.start + 1])

    def difference(self, first: int, have: bytes, skip_last: Optional[int] = None
                   ) -> Optional[int]:
        """The first address from first whose byte in have differs, None when none does; the
        words reads of the bank start leave out, and skip_last, are not compared."""
        want = self.expected(first, first + len(have) - 1)
        unreadable_end = self.bank.start + 4 * self.bank.read_skip_words
        for i, (a, b) in enumerate(zip(want, have)):
            address = first + i
            if a != b and not self.bank.start <= address < unreadable_end and address != skip_last:
                return address
        return None
