"""Loading libKorrinARMCortex and calling it: the records and signatures of its C interface.

Every call returns a pointer to the library's one status record, which the next call
overwrites; :func:`call` copies what the caller needs out of it at once.
"""

from __future__ import annotations

import ctypes
import os
import threading
from dataclasses import dataclass
from pathlib import Path
from typing import Optional

from .errors import (ConnectReport, ConnectResult, FailureReport, Handshake,
                     LibraryNotFoundError, error_from_status, failure_report)

# The SONAME of the interface this package speaks: layouts and calls hold within a major version.
LIBRARY_MAJOR = 8
LIBRARY_NAMES = (f"libKorrinARMCortex.so.{LIBRARY_MAJOR}", "libKorrinARMCortex.so")

PORT_FIELD = 50
PROBE_SERIAL_FIELD = 16
TASK_DATA_FIELD = 128
TASK_PATH_FIELD = 1024
CONNECT_PARAMS_SIZE = 1155
TASK_SIZE = 1164


class StatusRecord(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int32),
        ("result_data", ctypes.c_uint8 * 128),
        ("message", ctypes.c_char * 400),
    ]


class ConnectParams(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("osc_mhz", ctypes.c_double),
        ("port", ctypes.c_char * PORT_FIELD),
        ("baud_rate", ctypes.c_int32),
        ("device_id", ctypes.c_int32),
        ("highspeed", ctypes.c_int32),
        ("clocks", ctypes.c_int32),
        ("half_duplex", ctypes.c_int32),
        ("hwconfig", ctypes.c_int32),
        ("t1_ms", ctypes.c_int32),
        ("t2_ms", ctypes.c_int32),
        ("reserved1", ctypes.c_uint8),
        ("baud_rate_limit", ctypes.c_int32),
        ("use_icp", ctypes.c_int32),
        ("interface_type", ctypes.c_int32),
        ("reserved2", ctypes.c_uint8 * 1024),
        ("bank", ctypes.c_int32),
        ("linefeed_flags", ctypes.c_int32),
        ("post_open_delay_ms", ctypes.c_int32),
        ("probe_serial", ctypes.c_char * PROBE_SERIAL_FIELD),
    ]


class ProductionTask(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("address", ctypes.c_uint32),
        ("type", ctypes.c_uint32),
        ("length", ctypes.c_uint32),
        ("data", ctypes.c_uint8 * TASK_DATA_FIELD),
        ("path", ctypes.c_char * TASK_PATH_FIELD),
    ]


class FailureRecord(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int32),
        ("kind", ctypes.c_int32),
        ("return_code", ctypes.c_int32),
        ("has_address", ctypes.c_int32),
        ("address", ctypes.c_uint32),
        ("sectors_erased", ctypes.c_uint8 * 16),
        ("sectors_written", ctypes.c_uint8 * 16),
    ]


class ConnectRecord(ctypes.Structure):
    _fields_ = [
        ("result", ctypes.c_int32),
        ("status", ctypes.c_int32),
        ("handshake", ctypes.c_int32),
        ("baud_rate", ctypes.c_int32),
        ("refused_baud_rate", ctypes.c_int32),
        ("bytes_seen", ctypes.c_uint32),
        ("bytes", ctypes.c_uint8 * 256),
    ]


assert ctypes.sizeof(FailureRecord) == 52
assert ctypes.sizeof(ConnectRecord) == 280


class SectorCheck(ctypes.Structure):
    """One sector of kr_image_check_sectors: its number in, the chain's answer out."""
    _fields_ = [
        ("sector", ctypes.c_uint32),
        ("outcome", ctypes.c_int32),
        ("method", ctypes.c_int32),
        ("address", ctypes.c_uint32),
    ]


class ImageSegment(ctypes.Structure):
    _fields_ = [
        ("address", ctypes.c_uint32),
        ("length", ctypes.c_uint32),
        ("bytes", ctypes.POINTER(ctypes.c_uint8)),
    ]


def segments_of(runs) -> tuple[ctypes.Array, list]:
    """(address, bytes) runs as an array of segments, and the buffers it points into, which
    must live as long as the array is used."""
    buffers = [(ctypes.c_uint8 * len(data)).from_buffer_copy(data) for _, data in runs]
    array = (ImageSegment * max(len(buffers), 1))()
    for i, ((address, data), buffer) in enumerate(zip(runs, buffers)):
        array[i] = ImageSegment(address, len(data), ctypes.cast(buffer, _bytes))
    return array, buffers


assert ctypes.sizeof(StatusRecord) == 532
assert ctypes.sizeof(ConnectParams) == CONNECT_PARAMS_SIZE
assert ctypes.sizeof(ProductionTask) == TASK_SIZE

PROGRESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_int, ctypes.c_ssize_t, ctypes.c_int,
                            ctypes.c_ssize_t)

_status = ctypes.POINTER(StatusRecord)
_u32 = ctypes.c_uint32
_int = ctypes.c_int
_uint = ctypes.c_uint
_str = ctypes.c_char_p
_ptr = ctypes.c_void_p
_user = ctypes.c_ssize_t
_bytes = ctypes.POINTER(ctypes.c_uint8)

# name: argument types; every function here returns the status record.
_SIGNATURES = {
    "kr_version": [],
    "kr_longversion": [],
    "kr_connect": [ctypes.POINTER(ConnectParams), _int],
    "kr_disconnect": [],
    "kr_select_device": [_int, _uint],
    "kr_read_signature": [],
    "kr_bootloader_version": [],
    "kr_serial_number": [],
    "kr_read_security_bits": [],
    "kr_erase": [_int, ctypes.POINTER(_int), _int, PROGRESS, _user, _str],
    "kr_erase_pages": [ctypes.POINTER(_int), _int, PROGRESS, _user],
    "kr_blank_check": [_uint, _uint],
    "kr_read_crc": [_uint],
    "kr_program2": [_str, _int, _int, _int, _int, _int, ctypes.POINTER(ProductionTask), _int,
                    _int, PROGRESS, _user],
    "kr_verify": [_str, _int, PROGRESS, _user],
    "kr_read_data_to_buffer": [_u32, _u32, _bytes, PROGRESS, _user],
    "kr_reset": [_int, _u32, _u32],
    "kr_program_eeprom_from_buffer": [_bytes, _uint, _uint],
    "kr_read_eeprom_to_buffer": [_bytes, _uint, _uint],
    "kr_program_faim_from_buffer": [_bytes, _uint],
    "kr_read_faim_to_buffer": [_bytes, _uint],
    "kr_recovery_configure": [_int],
    "kr_recovery_report": [],
    "kr_fast_configure": [_int, _int],
    "kr_fast_hold": [_int],
    "kr_fast_report": [],
    "kr_image_layout": [],
    "kr_image_contents": [_str, ctypes.POINTER(ImageSegment), _int,
                          ctypes.POINTER(ProductionTask), _int, _int, _int, _int, _int, _bytes,
                          _u32, _bytes, _u32],
    "kr_image_read_hex": [_str, ctypes.POINTER(ImageSegment), _int, _bytes, _u32],
    "kr_image_write_hex": [ctypes.POINTER(ImageSegment), _int, ctypes.c_char_p, _u32],
    "kr_image_check_sectors": [_bytes, _u32, ctypes.POINTER(SectorCheck), _int, _int, PROGRESS,
                               _user],
}


@dataclass(frozen=True)
class Status:
    """What a call left in the status record, copied before the next call can change it."""

    status: int
    result_data: bytes
    message: str

    def word(self, index: int) -> int:
        """The 32-bit result word at index (stored most significant byte first)."""
        return int.from_bytes(self.result_data[4 * index:4 * index + 4], "big")


class Library:
    def __init__(self, handle: ctypes.CDLL, path: str):
        self.handle = handle
        self.path = path
        self.declare(_SIGNATURES)
        handle.kr_set_timeouts.argtypes = [_int, _int]
        handle.kr_set_timeouts.restype = None
        handle.kr_report_failure.argtypes = []
        handle.kr_report_failure.restype = ctypes.POINTER(FailureRecord)
        handle.kr_report_connect.argtypes = []
        handle.kr_report_connect.restype = ctypes.POINTER(ConnectRecord)
        handle.kr_image_crc32.argtypes = [_bytes, _u32, _u32]
        handle.kr_image_crc32.restype = _u32

    def failure(self) -> FailureReport:
        """The library's report of the last call that failed."""
        r = self.handle.kr_report_failure().contents
        return failure_report(r.status, r.kind, r.return_code, r.has_address, r.address,
                              bytes(r.sectors_erased), bytes(r.sectors_written))

    def connect_report(self) -> ConnectReport:
        """The library's report of the last connection attempt."""
        r = self.handle.kr_report_connect().contents
        kept = min(r.bytes_seen, len(r.bytes))

        def named(kind, value):
            try:
                return kind(value)
            except ValueError:
                return value
        return ConnectReport(named(ConnectResult, r.result), r.status,
                             named(Handshake, r.handshake), r.baud_rate, r.refused_baud_rate,
                             r.bytes_seen, bytes(r.bytes[:kept]))

    def error(self, status: "Status", name: str = "") -> Exception:
        """The exception for a failed call's status, with the library's reports."""
        connect = self.connect_report() if name == "kr_connect" else None
        return error_from_status(status.status, status.message, self.failure(), connect)

    def declare(self, signatures: dict[str, list]) -> None:
        """Gives each function its argument types; each returns the status record."""
        for name, argtypes in signatures.items():
            function = getattr(self.handle, name)
            function.argtypes = argtypes
            function.restype = _status

    def crc32(self, data: bytes) -> int:
        """The CRC-32 the bootloader's "S" command gives, by the library."""
        buffer = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
        return self.handle.kr_image_crc32(buffer, len(data), 0)

    def call(self, name: str, *arguments) -> Status:
        """Calls name and copies the status record; raises korrin.Error for a negative status."""
        status = self.call_unchecked(name, *arguments)
        if status.status <= 0:
            raise self.error(status, name)
        return status

    def call_unchecked(self, name: str, *arguments) -> Status:
        record = getattr(self.handle, name)(*arguments).contents
        return Status(record.status, bytes(record.result_data),
                      record.message.decode("utf-8", "replace"))


_loaded: Optional[Library] = None
_lock = threading.Lock()


def _candidates() -> tuple[list[str], bool]:
    """The files or names to try, and whether they came from KORRIN_LIBRARY."""
    given = os.environ.get("KORRIN_LIBRARY")
    if given:
        return [given], True
    here = Path(__file__).resolve().parent
    return [str(here / name) for name in LIBRARY_NAMES] + list(LIBRARY_NAMES), False


def _loaded_path(handle: ctypes.CDLL, fallback: str) -> str:
    """The file the loader took handle from (for a name found through its search path)."""

    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]

    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return fallback
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    info = DlInfo()
    address = ctypes.cast(handle.kr_version, ctypes.c_void_p)
    if dladdr(address, ctypes.byref(info)) and info.dli_fname:
        return os.path.realpath(os.fsdecode(info.dli_fname))
    return fallback


def library() -> Library:
    """The library, loaded on first use: KORRIN_LIBRARY when set (and only that), else a copy
    next to this package, else the system's loader (LD_LIBRARY_PATH, ldconfig's cache)."""
    global _loaded
    with _lock:
        if _loaded is None:
            candidates, from_environment = _candidates()
            reasons = []
            for candidate in candidates:
                if os.sep in candidate and not os.path.exists(candidate):
                    reasons.append(f"{candidate}: no such file")
                    continue
                try:
                    handle = ctypes.CDLL(candidate)
                except OSError as error:
                    reasons.append(str(error))
                    continue
                _loaded = Library(handle, _loaded_path(handle, candidate))
                break
            else:
                where = ("KORRIN_LIBRARY" if from_environment
                         else "next to the korrin package and through the system's loader")
                raise LibraryNotFoundError(
                    f"libKorrinARMCortex not found (looked {where}): " + "; ".join(reasons),
                    candidates)
        return _loaded
