"""The parts the library knows and the part identification numbers that name them.

The list is generated from the library's catalogue and the korrin tool's table of NXP's part
identification numbers when the library is built, and installed beside the library as
``korrin/catalogue.json`` (or shipped inside this package).
"""

from __future__ import annotations

import json
import os
from dataclasses import dataclass
from pathlib import Path
from typing import Optional, Sequence

from .errors import CatalogueNotFoundError

CATALOGUE_NAME = "catalogue.json"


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
    path: str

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


def _parse(path: Path) -> Catalogue:
    with open(path, encoding="utf-8") as file:
        raw = json.load(file)
    devices = []
    for d in raw["devices"]:
        # A list written before the checksum and read-skip fields has the values most parts have.
        banks = tuple(Bank(b["start"], b["end"], tuple((s[0], s[1]) for s in b["sectors"]),
                           b.get("checksum_offset", 0x1C), b.get("read_skip_words", 0))
                      for b in d["banks"])
        devices.append(Device(d["name"], d["device_id"], d["flash_bytes"], d["ram_start"],
                              d["ram_bytes"], d["has_eeprom"], d["has_faim"], d["has_crc"],
                              d["part_id_words"], d["page_size"], d["bootrom_address"], banks,
                              d.get("crp_offset", 0x2FC), d.get("checksum_if_blank", False)))
    by_name = {d.name: d for d in devices}
    part_ids: dict[int, tuple[tuple[Device, ...], str]] = {}
    for number, name, manual in raw["part_ids"]:
        found, _ = part_ids.get(number, ((), manual))
        part_ids[number] = (found + (by_name[name],), manual)
    return Catalogue(tuple(devices), part_ids, str(path))


def search_paths(library_path: Optional[str]) -> list[Path]:
    """Where the catalogue may be: inside this package, then beside the library."""
    places = [Path(__file__).resolve().parent / CATALOGUE_NAME]
    if library_path and os.sep in library_path:
        places.append(Path(library_path).resolve().parent / "korrin" / CATALOGUE_NAME)
    return places


_cache: dict[str, Catalogue] = {}


def load(library_path: Optional[str]) -> Catalogue:
    places: Sequence[Path] = search_paths(library_path)
    for place in places:
        if place.is_file():
            key = str(place)
            if key not in _cache:
                _cache[key] = _parse(place)
            return _cache[key]
    raise CatalogueNotFoundError(
        "the list of parts (" + CATALOGUE_NAME + ") was not found; looked at " +
        ", ".join(str(p) for p in places) + "; give the part as a catalogue number (device=N)")
