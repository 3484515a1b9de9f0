"""A connected target and the operations a test station runs on it."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from enum import IntEnum
from typing import Callable, Iterable, Mapping, Optional, Union

from . import _checks as check
from ._contents import Contents, Memory, clipped, first_outside, memories_of, memories_text
from ._hexfile import TemporaryFile, hex_text
from ._images import FORMAT_NAMES, format_given, read_image
from ._library import (PROBE_SERIAL_FIELD, PORT_FIELD, PROGRESS, TASK_DATA_FIELD,
                       TASK_PATH_FIELD, ConnectParams, Library, ProductionTask, SectorCheck,
                       Status, library)
from .catalogue import PARTS_NOT_NUMBER, Bank, Catalogue, Device, load, with_id
from .errors import (VERIFY_DIFFERENCE, FailureKind, AlreadyConnectedError, CancelledError,
                     CatalogueNotFoundError, Error, NotConnectedError, OutsideMemoryError,
                     VerifyError, error_from_status)

PathLike = Union[str, bytes, "os.PathLike[str]"]
Image = Union[PathLike, bytes, bytearray, memoryview, None]
Progress = Callable[[int, Union[int, str], int], Optional[bool]]
Verify = Union[bool, str]


class Event(IntEnum):
    """Progress events, as the library numbers them (they compare equal to the plain ints)."""

    ERASE_SECTOR = 1      # value: sector number
    ERASE_DEVICE = 2      # value: 0
    PROGRAMMED = 3        # value: flash offset from the bank start, or RAM chunk address
    VERIFIED = 6          # value: as PROGRAMMED
    READ = 7              # value: address of the piece; extra: its size
    ERASE_PAGE = 8        # value: page number
    JIT_MESSAGE = 9       # value: the JIT module's message (str here, a pointer in C)


@dataclass(frozen=True)
class Info:
    """Who the target is (Target.info)."""

    part: str                      # the catalogue name of the part in use
    part_id: int                   # the part identification number
    boot_code: str                 # boot code version, "<major>.<minor>"
    serial_number: Optional[str]   # four words separated by spaces; None on parts without one
    crp: Optional[int]             # 0 none, 1 level 1, 2 level 2 or 3; None when not read


class UnknownPartError(Error):
    """connect() without device= could not tell the part from its identification number:
    none or several catalogued parts have it (candidates)."""

    def __init__(self, message: str, part_id: int, candidates: tuple[Device, ...]):
        super().__init__(message)
        self.part_id = part_id
        self.candidates = candidates


# Connected before the part is known: identification needs only the part-ID command, which
# works alike on every part, and LPC1768's record expects one identification line.
PROVISIONAL_PART = "LPC1768"
ERASE_WHOLE, ERASE_FILE = -3, -2
WHOLE_BANK_CRC = 0xFFFFFFFD
SECTOR_FLAGS, PAGE_FLAGS = 128, 2048
FAIM_BYTES = 32
LINEFEEDS = {"auto": 4, "crlf": 0, "cr": 3}
# Failed blocks or chunks one binary transfer sends or reads again, as the korrin tool asks.
LINE_RECOVERY_RETRIES = 10
READ_ATTEMPTS = 6

_open: Optional["Target"] = None


class _Callback:
    """A Python progress callable as the library calls it. An exception inside it cancels the
    operation and is raised again once the library has returned."""

    def __init__(self, progress: Optional[Progress]):
        self.progress = check.callback("progress", progress)
        self.error: Optional[BaseException] = None
        self.pointer = PROGRESS(self._call) if progress is not None else PROGRESS()

    def _call(self, event: int, value: int, extra: int, user: int) -> int:
        try:
            shown: Union[int, str] = value
            if event == Event.JIT_MESSAGE and value:
                shown = ctypes.string_at(value).decode("utf-8", "replace")
            try:
                event = Event(event)
            except ValueError:
                pass
            answer = self.progress(event, shown, extra)
        except BaseException as error:  # raised again after the call, not lost in C
            self.error = error
            return 0
        return 0 if answer is not None and not answer else 1


@dataclass(frozen=True)
class _Plan:
    """The inputs of one programming run as the library gets them, and what they leave."""

    hex_file: Optional[bytes]  # the image file as given, of any format
    file_runs: list[tuple[int, bytes]]
    # The file is not Intel HEX, or had data outside: a HEX copy of file_runs is programmed.
    rewrite: bool
    pieces: list[tuple[str, int, bytes]]
    contents: Contents


def _report(callback: _Callback, event: Event, value: int) -> None:
    if callback.progress is not None:
        answer = callback.progress(event, value, 0)
        if answer is not None and not answer:
            raise CancelledError("The operation was cancelled.", -20)


def _difference(address: int) -> Error:
    return error_from_status(VERIFY_DIFFERENCE, "Error verifying. There is a difference in the "
                             f"Hex file value and the stored value. (address 0x{address:08X})",
                             address=address)


class Target:
    """A target connected through its bootloader; use korrin.connect() to make one.

    A context manager: leaving the with block disconnects. Every method raises korrin.Error
    (or a subclass) when the library reports a failure, and NotConnectedError once the
    connection is closed."""

    def __init__(self, lib: Library, catalogue: Optional[Catalogue], port: str,
                 device: Optional[Device], device_id: int, bank: int, baud: int):
        self._lib = lib
        self._catalogue = catalogue
        self.port = port
        self.device = device
        self.device_id = device_id
        self.bank_index = bank
        self.baud = baud
        self.part_id: Optional[int] = None
        self._named: tuple[int, ...] = ()
        self.identified = False
        self.fast = False  # the library takes the RAM loader's path where it can
        self._connected = True

    # ---- connection ---------------------------------------------------------------------

    @property
    def connected(self) -> bool:
        return self._connected

    def disconnect(self) -> None:
        """Closes the port (with hwconfig 1 or 2 the target is reset into its application,
        unless reset() left it running). Calling it again does nothing."""
        global _open
        if self._connected:
            self._connected = False
            if _open is self:
                _open = None
            self._lib.call_unchecked("kr_disconnect")

    close = disconnect

    def __enter__(self) -> "Target":
        return self

    def __exit__(self, *exc) -> None:
        self.disconnect()

    def __repr__(self) -> str:
        state = "connected" if self._connected else "closed"
        name = self.device.name if self.device else f"device {self.device_id}"
        return f"<korrin.Target {name} on {self.port} ({state})>"

    def _call(self, name: str, *arguments, progress: Optional[_Callback] = None) -> Status:
        if not self._connected:
            raise NotConnectedError(f"the connection to {self.port} is closed")
        status = self._lib.call_unchecked(name, *arguments)
        if progress is not None and progress.error is not None:
            raise progress.error
        if status.status <= 0:
            raise self._lib.error(status, name)
        return status

    # ---- identification -----------------------------------------------------------------

    def _read_part_id(self) -> int:
        """Reads the part identification number; the catalogue numbers of the parts the
        library's table names for it go to self._named."""
        if self._catalogue is None:
            # A library older than its part list answers "J" as text only.
            text = self._call("kr_read_signature").message.strip()
            try:
                self.part_id = int(text) & 0xFFFFFFFF  # a few bootloaders print it signed
            except ValueError:
                raise Error(f"the part identification {text!r} is not a number") from None
            return self.part_id
        ids = (ctypes.c_int * 16)()
        status = self._call("kr_parts_identify", ids, len(ids))
        if status.status == PARTS_NOT_NUMBER:
            raise Error(f"the part identification {status.message.strip()!r} is not a number")
        self.part_id = status.word(1)
        if status.word(0) > len(ids):
            self._named = with_id(self._lib, self.part_id)[1]
        else:
            self._named = tuple(ids[:status.word(0)])
        return self.part_id

    def _identify(self) -> None:
        catalogue = self._catalogue
        assert catalogue is not None
        value = self._read_part_id()
        two_lines = False
        if value == 0:
            # Some LPC18xx/43xx give 0 as the first word and the number as the second, which
            # only a two-line record reads.
            record = next(d for d in catalogue.devices if d.part_id_words == 2)
            self._call("kr_select_device", record.device_id, self.bank_index)
            value = self._read_part_id()
            two_lines = True
        candidates = tuple(catalogue.find(device_id) for device_id in self._named)
        if len(candidates) != 1:
            names = ", ".join(d.name for d in candidates)
            why = (f"fits several parts: {names}; choose one with device=" if candidates else
                   "is not one korrin knows; name the part with device=")
            raise UnknownPartError(f"part identification {value:#010x} ({value}) {why}", value,
                                   candidates)
        self.device = candidates[0]
        self.device_id = self.device.device_id
        self.identified = True
        self._call("kr_select_device", self.device_id, self.bank_index)
        if self.device.part_id_words > 1 and not two_lines:
            # The provisional record read one identification line; reading the number again
            # with the right record takes the second off the line.
            self._read_part_id()

    def info(self) -> Info:
        """The part, its identification number, boot code version, serial number and code read
        protection level. The serial number and the level are None on a part that refuses
        them; the rest raise on failure."""
        part_id = self._read_part_id()
        boot = self._call("kr_bootloader_version").message.strip()
        serial = self._lib.call_unchecked("kr_serial_number")
        crp = self._lib.call_unchecked("kr_read_security_bits")
        name = self.device.name if self.device else str(self.device_id)
        return Info(name, part_id, boot, serial.message.strip() if serial.status == 1 else None,
                    crp.result_data[0] if crp.status == 1 else None)

    # ---- flash layout -------------------------------------------------------------------

    def _bank(self) -> Bank:
        bank = self.device.bank(self.bank_index) if self.device else None
        if bank is None:
            raise ValueError("the part's flash layout is not known here: no flash, or no "
                             "catalogue (pass address= and sector numbers explicitly)")
        return bank

    def sectors(self) -> tuple[tuple[int, int], ...]:
        """The selected bank's sectors as (first, last) address pairs, numbered from 0."""
        return self._bank().sectors

    # ---- erase --------------------------------------------------------------------------

    def erase(self, sectors: Optional[Iterable[int]] = None, *, hex_file: Optional[PathLike] = None,
              pages: Optional[Iterable[int]] = None,
              progress: Optional[Progress] = None) -> Optional[list[int]]:
        """Erase flash of the selected bank (which programming needs first).

        erase()                    the whole device; progress event 2 once before it.
        erase(sectors=[0, 1])      those sectors, numbered from 0 at the bank's start;
                                   event 1 before each.
        erase(hex_file="app.hex")  the sectors the Intel HEX file touches; returns them.
        erase(pages=[0, 5])        those pages (parts with page erase); event 8 before each.
        Flash from the device's boot ROM on is never erased. Sectors erased before a failure
        or a cancel stay erased. progress(event, value, extra) returning False cancels
        (CancelledError). Raises Error -16 "(no flash memory)", -15 "Reselect the Hex file.",
        -18 "(Failed to erase block N.)", -16 "Not supported" (pages on a part without page
        erase)."""
        given = [x is not None for x in (sectors, hex_file, pages)]
        if sum(given) > 1:
            raise ValueError("give at most one of sectors, hex_file and pages")
        callback = _Callback(progress)
        # The library answers a number past the bank with a bare -16; the layout tells first.
        bank = self.device.bank(self.bank_index) if self.device else None
        name = self.device.name if self.device else ""
        if pages is not None:
            count = PAGE_FLAGS
            if bank is not None and self.device.page_size:
                count = min(count, (bank.end - bank.start + 1) // self.device.page_size)
            flags = self._flags("pages", pages, count, f"{name}'s bank" if bank else "")
            self._call("kr_erase_pages", flags, 0, callback.pointer, 0, progress=callback)
            return None
        if sectors is not None:
            count = min(SECTOR_FLAGS, len(bank.sectors)) if bank is not None else SECTOR_FLAGS
            flags = self._flags("sectors", sectors, count, f"{name}'s bank" if bank else "")
            self._call("kr_erase", 0, flags, 0, callback.pointer, 0, None, progress=callback)
            return None
        if hex_file is not None:
            name = check.path("hex_file", hex_file)
            flags = (ctypes.c_int * SECTOR_FLAGS)()
            self._call("kr_erase", ERASE_FILE, flags, 0, callback.pointer, 0, name,
                       progress=callback)
            return [n for n in range(SECTOR_FLAGS) if flags[n]]
        self._call("kr_erase", ERASE_WHOLE, None, 0, callback.pointer, 0, None,
                   progress=callback)
        return None

    @staticmethod
    def _flags(name: str, numbers: Iterable[int], count: int, holder: str = ""):
        """Flags for the numbers, each below count (the holder's, when known)."""
        if isinstance(numbers, (str, bytes)) or not isinstance(numbers, Iterable):
            raise TypeError(f"{name} must be an iterable of ints")
        size = SECTOR_FLAGS if name == "sectors" else PAGE_FLAGS
        flags = (ctypes.c_int * size)()
        for number in numbers:
            if holder and isinstance(number, int) and not isinstance(number, bool) and \
                    number >= count:
                raise ValueError(f"{name[:-1]} {number} is not one of {holder}: it has "
                                 f"{name} 0 to {count - 1}")
            flags[check.integer(f"{name} entry", number, 0, count - 1)] = 1
        return flags

    # ---- program and verify -------------------------------------------------------------

    def _pieces(self, image: Image, address: Optional[int],
                data: Optional[Mapping[int, bytes]]
                ) -> tuple[Optional[bytes], list[tuple[str, int, bytes]]]:
        """The image file's name and the (name, address, bytes) pieces an image and data
        make."""
        hex_file = None
        pieces: list[tuple[str, int, bytes]] = []
        if isinstance(image, (bytes, bytearray, memoryview)):
            start = self._bank().start if address is None else check.integer("address", address)
            if start + len(image) - 1 > check.U32_MAX:
                raise ValueError("the image runs past the end of the address space")
            pieces.append(("the image", start, bytes(image)))
        elif image is not None:
            hex_file = check.path("image", image)
            if address is not None:
                raise ValueError("address= places a bytes image; a file takes base= (a raw "
                                 "binary) or has its own addresses")
        if data is not None:
            if not isinstance(data, Mapping):
                raise TypeError("data must be a mapping of address to bytes")
            for at, content in data.items():
                check.integer("data address", at)
                content = check.data(f"data at {at:#x}", content)
                if not content:
                    raise ValueError(f"data at {at:#x} is empty")
                if at + len(content) - 1 > check.U32_MAX:
                    raise ValueError(f"data at {at:#x} runs past the end of the address space")
                pieces.append((f"data at {at:#x}", at, content))
        if hex_file is None and not pieces:
            raise ValueError("nothing to program: give an image (a file or bytes) or data")
        return hex_file, pieces

    def _file_runs(self, hex_file: Optional[bytes], format: Optional[str],
                   base: Optional[int]) -> tuple[str, list[tuple[int, bytes]]]:
        """The image file's format and segments; a raw binary lies from base (default: the
        bank's start)."""
        given = format_given(format)
        if base is not None:
            check.integer("base", base)
        if hex_file is None:
            if given is not None or base is not None:
                raise ValueError("format= and base= describe an image file; a bytes image "
                                 "takes address=")
            return "hex", []
        start = self._bank().start if base is None else base
        kind, runs = read_image(hex_file, given, start)
        if base is not None and kind != "bin":
            raise ValueError(f"base= places a raw binary; {os.fsdecode(hex_file)!r} is "
                             f"{FORMAT_NAMES[kind]}, which has its own addresses")
        return kind, runs

    def _plan(self, image: Image, address: Optional[int], data: Optional[Mapping[int, bytes]],
              fill: Optional[int], adjusters: bool, ignore_outside: bool,
              vector_checksum: bool = False, format: Optional[str] = None,
              base: Optional[int] = None) -> "_Plan":
        """What programming the inputs leaves, refused before anything is sent when an input
        has data outside the part's memories (unless ignore_outside)."""
        check.flag("ignore_outside", ignore_outside)
        if self.device is None:
            self._bank()  # raises: without the layout nothing can be checked
        assert self.device is not None
        hex_file, pieces = self._pieces(image, address, data)
        bank = self.device.bank(self.bank_index) or Bank(0, 0, ())
        memories = memories_of(self.device, bank)
        kind, file_runs = self._file_runs(hex_file, format, base)
        sources = [(f"the image file {os.fsdecode(hex_file)!r}", file_runs)] if hex_file else []
        sources += [(name, [(at, content)]) for name, at, content in pieces]
        clip = False
        for name, runs in sources:
            outside = first_outside(runs, memories)
            if outside is None:
                continue
            if not ignore_outside:
                text = memories_text(memories)
                raise OutsideMemoryError(
                    f"{name} has data at {outside:#010x}, outside the memories of "
                    f"{self.device.name} ({text}); nothing was erased. ignore_outside=True "
                    "leaves out what lies outside", outside, text)
            clip = True
        runs = [run for _, r in sources for run in r]
        if clip:
            file_runs = clipped(file_runs, memories)
            pieces = [(name, at, content) for name, at, content in pieces
                      for at, content in clipped([(at, content)], memories)]
            runs = clipped(runs, memories)
        contents = Contents(self.device, bank, runs, fill, adjusters, vector_checksum)
        return _Plan(hex_file, file_runs, clip or kind != "hex", pieces, contents)

    def program(self, image: Image = None, *, address: Optional[int] = None,
                base: Optional[int] = None, format: Optional[str] = None,
                data: Optional[Mapping[int, bytes]] = None, verify: Verify = "crc",
                erase: str = "auto", fill: Optional[int] = None, adjusters: bool = False,
                vector_checksum: bool = False, ignore_outside: bool = False,
                progress: Optional[Progress] = None) -> int:
        """Program the selected flash bank and RAM, then check them.

        image    an image file (path): Intel HEX, ELF (its loadable segments by physical
                 address), Motorola S-record, or a raw binary placed at base (default: the
                 bank's start); the format by the file's first bytes, else by its name's
                 suffix (.hex .ihex .ihx, .elf .axf .out, .srec .s19 .s28 .s37 .mot, .bin),
                 or as format= says ("hex", "elf", "srec", "bin"). Or bytes placed at address
                 (default: the bank's start), or None when data says everything.
        data     {address: bytes} written after the image, overwriting it where they meet
                 (production data such as serial numbers).
        erase    "auto" the sectors the image and data touch (everything when fill is given
                 and not 0xFF), "all" the whole device, "none" nothing (flash must be blank).
        fill     unused flash holds this byte (0-255) instead of the blank value.
        adjusters  every sector holding data gets a last byte that makes its bytes sum to
                 0xAB; vector_checksum: the first eight RAM words get a vector checksum.
        verify   the check afterwards of every sector the inputs touch against what
                 programming leaves there (see verify()): "crc" (the default) by the sectors'
                 CRCs where the part's bootloader has the CRC command or the fast path's loader
                 serves it (connect(fast=True)) and its code read protection allows it,
                 nothing elsewhere, as the korrin tool does; True by the
                 CRCs where the part has them, by reading back elsewhere; "readback" by reading
                 every sector back; False not at all.
        ignore_outside  leave out data outside the bank's flash and the device's RAM; without
                 it such data raises OutsideMemoryError before anything is erased.
        When the first 28 bytes of flash hold data, the word at 0x1C is set so that the first
        eight words sum to 0 (the valid-code checksum the boot ROM looks for). Only flash blocks
        and RAM chunks that hold data are written; flash written before a failure stays
        written.
        progress(event, value, extra): event 1 or 2 while erasing, 3 after each flash block
        (value: offset from the bank start) or RAM chunk (value: its address), 6 while
        verifying; returning False cancels (CancelledError).
        Returns the end of the RAM written (0 when none).
        Raises OutsideMemoryError, ImageFileError (an ELF, S-record or binary file that
        cannot be read or is not sound: the message names the file and the place), Error -15
        "Unable to open Hex file." (the file cannot be read, or is not sound Intel HEX: the
        detail names the line), -18 "(hex file prologue)" (the bootloader would not unlock),
        -18 "Nothing to program. ...", -2 CommunicationError, VerifyError, CancelledError."""
        if not isinstance(verify, bool) and verify not in ("crc", "readback"):
            raise ValueError(f"verify must be True, False, 'crc' or 'readback', not {verify!r}")
        check.flag("adjusters", adjusters)
        check.flag("vector_checksum", vector_checksum)
        if erase not in ("auto", "all", "none"):
            raise ValueError(f"erase must be 'auto', 'all' or 'none', not {erase!r}")
        if fill is not None:
            check.integer("fill", fill, 0, 0xFF)
        plan = self._plan(image, address, data, fill, adjusters, ignore_outside, vector_checksum,
                          format, base)
        callback = _Callback(progress)
        whole = fill is not None and fill != 0xFF

        tasks: list[ProductionTask] = []
        scratch: list[TemporaryFile] = []
        try:
            hex_file = plan.hex_file
            if hex_file and plan.rewrite:
                scratch.append(TemporaryFile(hex_text(plan.file_runs).encode(), ".hex"))
                hex_file = os.fsencode(scratch[-1].path)
            for _, at, content in plan.pieces:
                if len(content) <= TASK_DATA_FIELD:
                    task = ProductionTask(address=at, type=1, length=len(content))
                    ctypes.memmove(task.data, content, len(content))
                else:
                    binary = TemporaryFile(content, ".bin")
                    scratch.append(binary)
                    name = check.text("temporary file", binary.path, TASK_PATH_FIELD)
                    task = ProductionTask(address=at, type=3, path=name)
                tasks.append(task)
            if erase == "all" or (erase == "auto" and whole):
                self.erase(progress=progress)
            elif erase == "auto":
                touched = [n for n, _, _ in plan.contents.touched()]
                if touched:
                    self.erase(sectors=touched, progress=progress)
            array = (ProductionTask * max(len(tasks), 1))(*tasks)
            crc = self._check_after(verify)
            if self.fast:
                self._call("kr_fast_hold", 1)
            try:
                status = self._call("kr_program2", hex_file or b"", int(adjusters),
                                    int(fill is not None), fill or 0, 0, len(tasks), array, 0,
                                    2 if vector_checksum else 0, callback.pointer, 0,
                                    progress=callback)
                if crc is not None:
                    self._check(plan.contents, plan.contents.touched(whole), False, callback,
                                crc=crc)
            except BaseException:
                if self.fast and self._connected:
                    self._lib.call_unchecked("kr_fast_hold", 0)
                raise
            if self.fast:
                self._call("kr_fast_hold", 0)  # fails when the bootloader did not come back
        finally:
            for file in scratch:
                file.__exit__()
        return status.word(0)

    def _check_after(self, verify: Verify) -> Optional[bool]:
        """Whether programming is checked afterwards as verify= asks: None not at all, else
        whether the CRCs may judge. Asked before programming, as the korrin tool asks, so that
        with the fast path on one start of the loader programs and checks."""
        assert self.device is not None
        if verify is False:
            return None
        if verify == "crc":
            if not self.device.has_crc and not self.fast:
                return None
            # Under code read protection the check could read nothing back, which the
            # bootloader refuses: the tool leaves such a part unchecked too.
            crp = self._lib.call_unchecked("kr_read_security_bits")
            if crp.status == 1 and crp.result_data[0] != 0:
                return None
        return verify != "readback"

    def verify(self, image: Image = None, *, address: Optional[int] = None,
               base: Optional[int] = None, format: Optional[str] = None,
               data: Optional[Mapping[int, bytes]] = None, skip_adjusters: bool = False,
               fill: Optional[int] = None, adjusters: bool = False,
               ignore_outside: bool = False, progress: Optional[Progress] = None) -> None:
        """Check that the selected flash bank and the RAM hold what program() with the same
        arguments leaves (image, address, base and format as program() takes them).

        Every sector the inputs touch (every sector with a fill other than 0xFF) is compared
        whole: the inputs' bytes, the valid-code checksum word programming sets and, with
        adjusters, the sectors' last bytes; every other byte must be erased (or the fill). On
        parts with the CRC command a sector is checked by its CRC and read back only when that
        differs; elsewhere it is read back, never comparing the words reads of the bank start
        leave out nor, with skip_adjusters, the last byte of each sector. RAM is compared from
        the lowest to the highest byte the inputs place there that is not 0xFF. Data outside the
        part's memories raises OutsideMemoryError unless ignore_outside.
        Raises VerifyError with .address, the device address of the first difference.
        progress(event, value, extra): event 6 after each sector (value: its offset from the
        bank start) and after the RAM (value: the RAM's first address compared); False cancels.
        Raises also Error -18 "(reading data - security violation in device)" under code
        read protection, ImageFileError, CommunicationError, CancelledError."""
        check.flag("skip_adjusters", skip_adjusters)
        check.flag("adjusters", adjusters)
        if fill is not None:
            check.integer("fill", fill, 0, 0xFF)
        plan = self._plan(image, address, data, fill, adjusters, ignore_outside, format=format,
                          base=base)
        whole = fill is not None and fill != 0xFF
        self._check(plan.contents, plan.contents.touched(whole), skip_adjusters,
                    _Callback(progress))

    def _check(self, contents: Contents, sectors: list[tuple[int, int, int]],
               skip_adjusters: bool, callback: _Callback, crc: bool = True) -> None:
        if sectors:
            # Without crc every sector is read back (the library's KR_CHECK_READ_BACK_ONLY).
            self._check_sectors(contents, sectors, skip_adjusters, callback, 0 if crc else 8)
        if contents.ram:
            last = contents.ram_start + len(contents.ram) - 1
            have = self._read_back(contents.ram_start, last)
            at = next((contents.ram_start + i for i, (a, b) in
                       enumerate(zip(contents.ram, have)) if a != b), None)
            if at is not None:
                have = self._read_back(contents.ram_start, last)
                at = next((contents.ram_start + i for i, (a, b) in
                           enumerate(zip(contents.ram, have)) if a != b), None)
            if at is not None:
                raise _difference(at)
            _report(callback, Event.VERIFIED, contents.ram_start)

    def _check_sectors(self, contents: Contents, sectors: list[tuple[int, int, int]],
                       skip_adjusters: bool, callback: _Callback, options: int = 0) -> None:
        """The library's one chain of checks, each sector by the cheapest the part and the
        session allow: the fast path's loader's CRC, the bootloader's CRC, a read-back."""
        checks = (SectorCheck * len(sectors))()
        for entry, (number, _, _) in zip(checks, sectors):
            entry.sector = number
        sector_ends = dict((n, last) for n, (_, last) in enumerate(contents.bank.sectors))
        # The library tells each 512 bytes judged; the caller hears of each sector.
        last_blocks = {first + (last - first) // 512 * 512: first for _, first, last in sectors}

        def each_sector(event, value, extra):
            first = last_blocks.get(value) if isinstance(value, int) else None
            if first is None or callback.progress is None:
                return True
            return callback.progress(event, first - contents.bank.start, 0)

        forwarded = _Callback(each_sector)
        flash = (ctypes.c_uint8 * len(contents.flash)).from_buffer_copy(contents.flash)
        try:
            self._call("kr_image_check_sectors", flash, len(contents.flash), checks,
                       len(sectors), options, forwarded.pointer, 0, progress=forwarded)
        except VerifyError as error:
            # With skip_adjusters a sector whose first difference is its last byte (its
            # adjuster) holds everything else it must.
            found = [c.address for c, (number, _, last) in zip(checks, sectors)
                     if c.outcome == 2 and not (skip_adjusters and c.address == last
                                                and sector_ends[number] == last)]
            if not found:
                return
            if found[0] == error.address:
                raise
            raise _difference(found[0]) from None

    def _read_back(self, first: int, last: int) -> bytes:
        # A read that loses a byte on the line fails; it is asked for again, as the library's
        # own verification does.
        buffer = (ctypes.c_uint8 * (last - first + 1))()
        for attempt in range(READ_ATTEMPTS):
            try:
                self._call("kr_read_data_to_buffer", first, last, buffer, PROGRESS(), 0)
                return bytes(buffer)
            except (NotConnectedError, CancelledError):
                raise
            except Error:
                if attempt == READ_ATTEMPTS - 1:
                    raise
        raise AssertionError("unreachable")

    def line_recoveries(self) -> int:
        """The transfers' failures the line recovery got past since connect()."""
        return self._call("kr_recovery_report").word(0)

    # ---- read, blank check, CRC ---------------------------------------------------------

    def _readable(self) -> list[Memory]:
        """Every flash bank below the boot ROM and the RAM: what the library reads."""
        assert self.device is not None
        memories = [m for bank in self.device.banks
                    for m in memories_of(self.device, bank) if m.kind == "flash"]
        boot = self.device.bootrom_address
        memories = [m for m in memories if not boot or m.first < boot]
        if self.device.ram_bytes:
            memories += [m for m in memories_of(self.device, None)]
        return memories

    def read(self, start: int, end: int, *, progress: Optional[Progress] = None) -> bytes:
        """The bytes of device memory from start up to, not including, end (as a Python slice:
        read(0, 0x8000) is 32 KiB). The part's flash and RAM can be read, and other memory its
        bootloader reads; nothing is read from the boot ROM on (outside the RAM), which raises
        Error -18 naming the range. A range that starts in the flash or RAM and runs past its
        end raises OutsideMemoryError before anything is sent.
        progress(event, value, extra): event 7 after each 512-byte piece (value: its address,
        extra 512). Raises Error -18 on a part with code read protection."""
        check.integer("start", start)
        check.integer("end", end, 0, check.U32_MAX + 1)
        if end <= start:
            raise ValueError(f"end {end:#x} must be above start {start:#x}")
        memories = self._readable() if self.device is not None else []
        text = memories_text(memories)
        last = end - 1
        holder = next((m for m in memories if m.first <= start <= m.last), None)
        if holder is not None and last > holder.last:
            raise OutsideMemoryError(
                f"{start:#010x} to {last:#010x} runs past the end of the {holder} of "
                f"{self.device.name} (its memories: {text}); nothing was read",
                holder.last + 1, text)
        callback = _Callback(progress)
        buffer = (ctypes.c_uint8 * (end - start))()
        try:
            self._call("kr_read_data_to_buffer", start, last, buffer, callback.pointer, 0,
                       progress=callback)
        except Error as error:
            # The bootloader refuses memory that is not there without saying so.
            refused = error.failure is not None and error.failure.kind == FailureKind.REFUSED
            if not refused or holder is not None or not memories:
                raise
            raise error_from_status(error.code, f"{error.message} {start:#010x} to "
                                    f"{last:#010x} lies outside the memories of "
                                    f"{self.device.name} ({text})", error.failure) from None
        return bytes(buffer)

    def blank_check(self, sectors: Union[int, Iterable[int], None] = None
                    ) -> dict[int, Optional[int]]:
        """For each sector (default: every sector of the bank): None when blank, else the
        first programmed address. A sector holding the start of the boot ROM always reports
        its own start."""
        all_sectors = self._bank().sectors
        if sectors is None:
            numbers = list(range(len(all_sectors)))
        elif isinstance(sectors, int) and not isinstance(sectors, bool):
            numbers = [sectors]
        else:
            numbers = list(sectors)
        result: dict[int, Optional[int]] = {}
        for n in numbers:
            first, last = all_sectors[check.integer("sector", n, 0, len(all_sectors) - 1)]
            status = self._call("kr_blank_check", first, last)
            blank = status.status == 2
            result[n] = None if blank else int.from_bytes(status.result_data[:3], "big")
        return result

    def crc(self, sector: Optional[int] = None) -> int:
        """The CRC-32 (zlib's) of one sector, or of the whole bank for None; only parts with
        the CRC command."""
        block = WHOLE_BANK_CRC if sector is None else check.integer("sector", sector, 0, 127)
        return self._call("kr_read_crc", block).word(0)

    # ---- start the application ----------------------------------------------------------

    def reset(self, address: Optional[int] = None, *, vector_table: bool = False,
              wait_ms: int = 0) -> None:
        """Start the application at address (default: the bank's start) in Thumb mode, or,
        with vector_table, load the stack pointer and entry from the vector table there as a
        hardware reset does. The bootloader no longer answers afterwards, so the connection is
        closed, leaving the application running."""
        check.flag("vector_table", vector_table)
        wait_ms = check.integer("wait_ms", wait_ms, 0, 0xFFFF)
        start = self._bank().start if address is None else check.integer("address", address)
        self._call("kr_reset", 1, start, 1 | (2 if vector_table else 0) | wait_ms << 16)
        self.disconnect()

    # ---- EEPROM and FAIM ----------------------------------------------------------------

    def read_eeprom(self, address: int, size: int) -> bytes:
        """size bytes of EEPROM from address (parts with EEPROM)."""
        check.integer("address", address)
        check.integer("size", size, 1, check.U32_MAX - address + 1)
        buffer = (ctypes.c_uint8 * size)()
        self._call("kr_read_eeprom_to_buffer", buffer, address, size)
        return bytes(buffer)

    def write_eeprom(self, address: int, data: bytes) -> None:
        """Write data to EEPROM from address. A write failing inside the chip is not seen:
        read it back to be sure."""
        check.integer("address", address)
        content = check.data("data", data)
        if not content or address + len(content) - 1 > check.U32_MAX:
            raise ValueError("data must be non-empty and end within the address space")
        buffer = (ctypes.c_uint8 * len(content)).from_buffer_copy(content)
        self._call("kr_program_eeprom_from_buffer", buffer, address, len(content))

    def read_faim(self) -> bytes:
        """The FAIM's 32 bytes (LPC84x: eight words, bytes in memory order)."""
        buffer = (ctypes.c_uint8 * FAIM_BYTES)()
        self._call("kr_read_faim_to_buffer", buffer, FAIM_BYTES)
        return bytes(buffer)

    def write_faim(self, data: bytes) -> None:
        """Write FAIM words from data (a multiple of 4 bytes, at most 32, from word 0); only
        changed words are programmed. They take effect at the part's next reset."""
        content = check.data("data", data)
        if not content or len(content) % 4 or len(content) > FAIM_BYTES:
            raise ValueError(f"FAIM data must be 4 to {FAIM_BYTES} bytes in whole words")
        buffer = (ctypes.c_uint8 * len(content)).from_buffer_copy(content)
        self._call("kr_program_faim_from_buffer", buffer, len(content))


def _device_of(catalogue: Optional[Catalogue], device) -> tuple[Optional[Device], int]:
    if isinstance(device, Device):
        return device, device.device_id
    if isinstance(device, int) and not isinstance(device, bool):
        check.integer("device", device, 0, check.I32_MAX)
        return (catalogue.find(device) if catalogue else None), device
    if not isinstance(device, str):
        raise TypeError(f"device must be a part name, a catalogue number or None, "
                        f"not {type(device).__name__}")
    if catalogue is None:
        raise CatalogueNotFoundError("the part name needs the list of parts, which was not "
                                     "found; give the catalogue number instead")
    found = catalogue.find(device)
    if found is None:
        similar = [d.name for d in catalogue.devices if device.lower() in d.name.lower()][:8]
        raise ValueError(f"unknown device {device!r}" +
                         (f"; did you mean {', '.join(similar)}?" if similar else
                          "; korrin.devices() lists them"))
    return found, found.device_id


def connect(port: PathLike, device: Union[str, int, Device, None] = None, baud: int = 115200,
            osc_mhz: float = 12.0, hwconfig: int = 0, highspeed: bool = False, *,
            bank: int = 0, max_baud: int = 460800, half_duplex: bool = False, t1_ms: int = 120,
            t2_ms: int = 240, linefeeds: Union[str, int] = "auto", post_open_delay_ms: int = 0,
            probe: bool = False, probe_serial: str = "",
            line_recovery: int = LINE_RECOVERY_RETRIES, fast: bool = False) -> Target:
    """Open port, drive the target into its bootloader and synchronise; returns a Target
    (a context manager that disconnects on exit).

    port       serial port path (/dev/ttyUSB0) or name under /dev; unused with probe.
    device     part name ("LPC1768"), catalogue number or Device; None identifies the part
               from its part identification number, as the korrin tool does (UnknownPartError
               when no single part has it).
    baud       the rate to synchronise at. osc_mhz: the crystal in MHz (whole MHz reach the
               bootloader); may be 0 unless highspeed.
    hwconfig   DTR (RST) and RTS (ISP) wiring: 0 lines released, no reset sequence; 1 reset
               into ISP at connect and into the application at close; 2 as 1 with ISP held
               while connected; 3 both asserted; 4 entry sequence at 57600 baud; 5 untouched.
    highspeed  after synchronising, switch to max_baud (at most 460800) when it is a standard
               rate above baud; needs osc_mhz.
    bank       flash bank to work on (parts with two). t1_ms, t2_ms: the waits of the reset
               sequence. linefeeds: "auto" (each part's convention), "crlf", "cr" or the
               library's flags 0-7. post_open_delay_ms: wait before synchronising.
    probe      use the USB probe link (interface type 7), probe_serial to choose one.
    line_recovery  how many failed blocks or chunks one binary transfer may send or read again
               on a noisy line (0 to 100; 0 turns the recovery off), as the korrin tool has it;
               it applies to the library, so to every later connection of this process.
    fast       program, read and check through a loader the library writes into the part's RAM,
               at a faster rate, where the part allows it (LPC17xx, LPC40xx, LPC11xx/LPC11Uxx,
               LPC13xx, LPC82x/83x/84x on a serial line; proven on the simulator, not yet on
               silicon), as korrin's --fast; program() then checks every part by default.
    The library holds one connection per process: a second connect() while one is open
    raises AlreadyConnectedError. A port that cannot be opened raises CommunicationError
    with the library's message."""
    global _open
    if _open is not None and _open.connected:
        raise AlreadyConnectedError(
            f"this process already has a connection open ({_open.port}); the library holds one "
            "connection per process: disconnect it first, or use one process per board")
    params = ConnectParams()
    params.port = check.text("port", port, PORT_FIELD)
    params.probe_serial = check.text("probe_serial", probe_serial, PROBE_SERIAL_FIELD)
    if not params.port and not check.flag("probe", probe):
        raise ValueError("port is empty")
    params.baud_rate = check.integer("baud", baud, 1, check.I32_MAX)
    params.osc_mhz = check.number("osc_mhz", osc_mhz, 0.0, 1000.0)
    params.hwconfig = check.integer("hwconfig", hwconfig, 0, 5)
    params.highspeed = int(check.flag("highspeed", highspeed))
    if highspeed and osc_mhz == 0:
        raise ValueError("highspeed needs the oscillator frequency (osc_mhz)")
    params.bank = check.integer("bank", bank, 0, check.I32_MAX)
    params.baud_rate_limit = check.integer("max_baud", max_baud, 1, check.I32_MAX)
    params.half_duplex = int(check.flag("half_duplex", half_duplex))
    params.t1_ms = check.integer("t1_ms", t1_ms, 0, check.I32_MAX)
    params.t2_ms = check.integer("t2_ms", t2_ms, 0, check.I32_MAX)
    if isinstance(linefeeds, str):
        if linefeeds not in LINEFEEDS:
            raise ValueError(f"linefeeds must be auto, crlf, cr or 0 to 7, not {linefeeds!r}")
        params.linefeed_flags = LINEFEEDS[linefeeds]
    else:
        params.linefeed_flags = check.integer("linefeeds", linefeeds, 0, 7)
    params.post_open_delay_ms = check.integer("post_open_delay_ms", post_open_delay_ms, 0,
                                              check.I32_MAX)
    params.interface_type = 7 if probe else 0
    retries = check.integer("line_recovery", line_recovery, 0, 100)
    check.flag("fast", fast)

    lib = library()
    lib.call("kr_recovery_configure", retries)
    lib.call("kr_fast_configure", int(fast), 0)
    try:
        catalogue: Optional[Catalogue] = load(lib)
    except CatalogueNotFoundError:
        if device is None:
            raise
        catalogue = None
    if device is None:
        assert catalogue is not None
        named, device_id = None, catalogue.find(PROVISIONAL_PART).device_id
    else:
        named, device_id = _device_of(catalogue, device)
    params.device_id = device_id

    status = lib.call("kr_connect", ctypes.byref(params), ctypes.sizeof(params))
    target = Target(lib, catalogue, os.fsdecode(params.port), named, device_id, bank,
                    status.word(0))
    target.fast = fast
    _open = target
    if device is None:
        try:
            target._identify()
        except BaseException:
            target.disconnect()
            raise
    return target


def devices() -> tuple[Device, ...]:
    """Every part the library knows, as korrin devices lists them."""
    return load(library()).devices
