"""The parts the library knows and the part identification numbers that name them.

The list comes from the library itself (the calls of KorrinParts.h, through ctypes), read once
per library when it is first needed, so the package can never disagree with the library it
loads.
"""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Optional

from .errors import CatalogueNotFoundError

# KorrinParts.h: the flags of kr_part_facts, and the statuses of kr_parts_with_id.
PART_HAS_EEPROM = 0x1
PART_HAS_FAIM = 0x2
PART_HAS_CRC = 0x4
PART_CHECKSUM_IF_BLANK = 0x8
PARTS_ONE, PARTS_SEVERAL, PARTS_UNKNOWN, PARTS_NOT_NUMBER = 1, 2, 3, 4


class PartFacts(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char * 32)] + [(name, ctypes.c_uint32) for name in (
        "device_id", "flash_bytes", "banks", "ram_start", "ram_bytes", "ram_isp_offset",
        "page_size", "pages", "part_id_words", "bootrom_address", "crp_offset", "eeprom_bytes",
        "max_isp_baud", "copy_block_size", "ram_chunk_size", "flags")]


assert ctypes.sizeof(PartFacts) == 96

_int_array = ctypes.POINTER(ctypes.c_int)
_u32_array = ctypes.POINTER(ctypes.c_uint32)
# name: argument types; each returns the status record.
PARTS_SIGNATURES = {
    "kr_parts_count": [],
    "kr_parts_describe": [ctypes.c_int, ctypes.POINTER(PartFacts), ctypes.c_int],
    "kr_parts_sectors": [ctypes.c_int, ctypes.c_int, _u32_array, ctypes.c_int],
    "kr_parts_ids_of": [ctypes.c_int, _u32_array, ctypes.c_int],
    "kr_parts_with_id": [ctypes.c_uint32, _int_array, ctypes.c_int],
    "kr_parts_identify": [_int_array, ctypes.c_int],
}


@dataclass(frozen=True)
class Bank:
    """One flash bank: its first and last address, and its sectors as (first, last) pairs,
    numbered from 0 as the bootloader numbers them. checksum_offset: the valid-code checksum
    word, from start; read_skip_words: words at start that reads of the bank leave out."""

    start: int
    end: int
    sectors: tuple[tuple[int, int], ...]
    checksum_offset: int = 0x1C
    read_skip_words: int = 0

    def sector_of(self, address: int) -> Optional[int]:
        """The number of the sector holding address, or None outside the bank."""
        for number, (first, last) in enumerate(self.sectors):
            if first <= address <= last:
                return number
        return None


@dataclass(frozen=True)
class Device:
    """A catalogued part, as ``korrin devices`` lists it."""

    name: str
    device_id: int
    flash_bytes: int
    ram_start: int
    ram_bytes: int
    has_eeprom: bool
    has_faim: bool
    has_crc: bool
    part_id_words: int
    page_size: int
    bootrom_address: int
    banks: tuple[Bank, ...]
    crp_offset: int = 0x2FC
    checksum_if_blank: bool = False  # the checksum word is set only where the image leaves it

    def bank(self, index: int) -> Optional[Bank]:
        """The bank the library works on for index (clamped to the last, as it does)."""
        if not self.banks:
            return None
        return self.banks[min(max(index, 0), len(self.banks) - 1)]


@dataclass(frozen=True)
class Catalogue:
    devices: tuple[Device, ...]
    part_ids: dict[int, tuple[tuple[Device, ...], str]]
    path: str  # the library the list was read from

    def find(self, text: str | int) -> Optional[Device]:
        """The part named text (case-insensitive) or with catalogue number text."""
        if isinstance(text, int):
            return next((d for d in self.devices if d.device_id == text), None)
        wanted = text.strip().lower()
        number = int(wanted) if wanted.isdigit() else None
        return next((d for d in self.devices
                     if d.name.lower() == wanted or d.device_id == number), None)

    def with_part_id(self, part_id: int) -> tuple[tuple[Device, ...], Optional[str]]:
        """The parts a part identification number names and the manual it comes from."""
        return self.part_ids.get(part_id, ((), None))


def declare(lib) -> None:
    """Gives the library's part-list calls their signatures; CatalogueNotFoundError when the
    library is older than them."""
    missing = [name for name in PARTS_SIGNATURES if not hasattr(lib.handle, name)]
    if missing:
        raise CatalogueNotFoundError(
            f"the library {lib.path} cannot list its parts (it has no {missing[0]}); give the "
            "part as a catalogue number (device=N)")
    lib.declare(PARTS_SIGNATURES)


def with_id(lib, part_id: int) -> tuple[int, tuple[int, ...], str]:
    """What kr_parts_with_id answers for part_id: its status, the catalogue numbers of the
    parts the number names and the manual it comes from."""
    count = lib.call("kr_parts_with_id", part_id, None, 0).word(0)
    ids = (ctypes.c_int * max(count, 1))()
    status = lib.call("kr_parts_with_id", part_id, ids, count)
    return status.status, tuple(ids[:count]), status.message


def _sectors(lib, device_id: int, bank: int) -> Bank:
    count = lib.call("kr_parts_sectors", device_id, bank, None, 0).word(0)
    words = (ctypes.c_uint32 * (2 * max(count, 1)))()
    status = lib.call("kr_parts_sectors", device_id, bank, words, count)
    return Bank(status.word(1), status.word(2),
                tuple((words[2 * i], words[2 * i + 1]) for i in range(count)),
                status.word(3), status.word(4))


def _read(lib) -> Catalogue:
    declare(lib)
    devices = []
    numbers: dict[int, None] = {}
    for index in range(lib.call("kr_parts_count").word(0)):
        facts = PartFacts()
        lib.call("kr_parts_describe", index, ctypes.byref(facts), ctypes.sizeof(facts))
        banks = tuple(_sectors(lib, facts.device_id, b) for b in range(facts.banks))
        devices.append(Device(facts.name.decode("ascii"), facts.device_id, facts.flash_bytes,
                              facts.ram_start, facts.ram_bytes,
                              bool(facts.flags & PART_HAS_EEPROM),
                              bool(facts.flags & PART_HAS_FAIM), bool(facts.flags & PART_HAS_CRC),
                              facts.part_id_words, facts.page_size, facts.bootrom_address, banks,
                              facts.crp_offset, bool(facts.flags & PART_CHECKSUM_IF_BLANK)))
        count = lib.call("kr_parts_ids_of", facts.device_id, None, 0).word(0)
        ids = (ctypes.c_uint32 * max(count, 1))()
        lib.call("kr_parts_ids_of", facts.device_id, ids, count)
        numbers.update((number, None) for number in ids[:count])
    by_id = {d.device_id: d for d in devices}
    part_ids: dict[int, tuple[tuple[Device, ...], str]] = {}
    for number in numbers:
        _, named, manual = with_id(lib, number)
        part_ids[number] = (tuple(by_id[i] for i in named), manual)
    return Catalogue(tuple(devices), part_ids, lib.path)


_cache: dict[str, Catalogue] = {}


def load(lib) -> Catalogue:
    """The library's parts, read from it on first use."""
    if lib.path not in _cache:
        _cache[lib.path] = _read(lib)
    return _cache[lib.path]
