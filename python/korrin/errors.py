"""The exceptions of the korrin package.

A failing call of the library raises :class:`Error` (or one of its subclasses) with the status
record's code, the code's text and the detail text that follows it. Which subclass, and the
address of a difference, come from the library's failure report (KorrinReport.h), never from the
text: the report is the exception's ``failure`` attribute, and a failed connection's connect
report its ``connect`` attribute.
"""

from __future__ import annotations

import enum
from dataclasses import dataclass
from typing import Optional, Sequence

# The library's text for each error code; on failure the message is this text, and for most
# failures one space and a detail text after it.
CODE_TEXTS = {
    -1: "An error occurred.",
    -2: "Unable to communicate.",
    -3: "Unable to connect at the specified baud rate. Try reducing the baud rate.",
    -5: "Invalid value or command sent. Please try the operation again.",
    -6: "Unrecognized device.",
    -7: "There is no connection to the device.",
    -9: "Error creating file.",
    -10: "Error programing the Hex file.",
    -11: "Checksum error in Hex file.",
    -12: "Error programming checksum adjuster byte.",
    -14: "Error filling memory.",
    -15: "Unable to open Hex file.",
    -16: "Device does not support operation.",
    -17: "Error verifying. There is a difference in the Hex file value and the stored value.",
    -18: "Operation Failed.",
    -19: "Failed to allocate memory.",
    -20: "The operation was cancelled.",
    -23: "Just In Time error.",
}

NOT_CONNECTED = -7
VERIFY_DIFFERENCE = -17
CANCELLED = -20
COMMUNICATION = (-2, -3)


class FailureKind(enum.IntEnum):
    """Why a call failed, as the library's failure report says (kr_failure_kind)."""

    NONE = 0
    LINE = 1            # the line lost or garbled an exchange: worth doing again
    REFUSED = 2         # the bootloader refused a command (return_code says why)
    BAD_INPUT = 3       # an argument or input file the library cannot use
    CANCELLED = 4
    SECURITY = 5        # the part's code read protection forbids it
    DIFFERENCE = 6      # a verification found a difference (address)
    UNSUPPORTED = 7
    NO_CONNECTION = 8
    NOTHING_TO_DO = 9   # the input holds nothing for the part's memories
    UNRESPONSIVE = 10   # the part answers nothing until it is reset into its bootloader
    PORT = 11           # the port could not be opened or set up
    OTHER = 12


class ConnectResult(enum.IntEnum):
    """How far a connection attempt came (kr_connect_result)."""

    NOT_TRIED = 0
    CONNECTED = 1
    INVALID_PARAMETERS = 2
    NO_DEVICE = 3
    PORT_SETUP_FAILED = 4
    OPEN_FAILED = 5
    NO_ANSWER = 6           # nothing usable came back to "?"
    NOT_SYNCHRONISED = 7
    LINE_FAILED = 8
    RATE_FAILED = 9


class Handshake(enum.IntEnum):
    """What answered a successful handshake (kr_handshake)."""

    NONE = 0
    SYNCHRONISED = 1
    IN_COMMAND_MODE = 2     # left synchronised by an earlier connection
    AT_OTHER_RATE = 3       # in command mode at the high rate an earlier connection left
    EXTERNAL_LOADER = 4


@dataclass(frozen=True)
class FailureReport:
    """The library's report of a failed call: return_code is the bootloader's code of the
    refused command, address the first difference; the sectors the call erased and wrote
    before it failed, in ascending order."""

    status: int
    kind: FailureKind
    return_code: Optional[int] = None
    address: Optional[int] = None
    sectors_erased: tuple[int, ...] = ()
    sectors_written: tuple[int, ...] = ()


@dataclass(frozen=True)
class ConnectReport:
    """The library's report of the last connection attempt: bytes holds (the first 256 of)
    the bytes_seen bytes the target sent during it."""

    result: ConnectResult
    status: int
    handshake: Handshake
    baud_rate: int
    refused_baud_rate: int
    bytes_seen: int
    bytes: bytes


class Error(Exception):
    """A failure the library reported, or one found on the Python side before any call.

    code     the library's status code (negative), or None when the library was not asked
    message  the whole message of the status record (or the Python side's text)
    detail   the part of the message after the code's own text ("" when there is none)
    failure  the library's FailureReport, or None when the library was not asked
    connect  the ConnectReport of a connection that failed, else None
    """

    def __init__(self, message: str, code: Optional[int] = None, detail: str = "",
                 failure: Optional[FailureReport] = None,
                 connect: Optional[ConnectReport] = None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.detail = detail
        self.failure = failure
        self.connect = connect


class NotConnectedError(Error):
    """No port or probe link is open (code -7)."""


class CommunicationError(Error):
    """The target did not answer, or not as the protocol expects (codes -2 and -3)."""


class VerifyError(Error):
    """Device memory differs from the image (code -17); address is the first difference, or
    None when the library did not name one."""

    def __init__(self, message: str, code: Optional[int] = VERIFY_DIFFERENCE, detail: str = "",
                 address: Optional[int] = None, failure: Optional[FailureReport] = None,
                 connect: Optional[ConnectReport] = None):
        super().__init__(message, code, detail, failure, connect)
        self.address = address


class RefusedError(Error):
    """The bootloader refused a command (code -18); return_code is its return code (as NXP's
    manuals number them: 17 INVALID_BAUD_RATE, 14 ADDR_NOT_MAPPED, ...)."""

    @property
    def return_code(self) -> Optional[int]:
        return self.failure.return_code if self.failure else None


class SecurityError(RefusedError):
    """The part's code read protection forbids the operation."""


class CancelledError(Error):
    """A progress callback returned False (code -20); what was done before stays done."""


class OutsideMemoryError(Error, ValueError):
    """Data or a range lies outside the part's memories, found before anything was sent:
    address is the first address outside, memories the part's as text ("flash 0x00000000 to
    0x00007FFF, RAM 0x10000000 to 0x10001FFF")."""

    def __init__(self, message: str, address: int, memories: str):
        super().__init__(message)
        self.address = address
        self.memories = memories


class ImageFileError(Error, ValueError):
    """An image file that cannot be read or is not sound, found before anything was sent: path
    is the file as given, place where in it the fault lies ("line 12", "segment 2", "the
    header"), or None when the fault is the whole file's (empty, unknown format, no data)."""

    def __init__(self, message: str, path: str, place: Optional[str] = None):
        super().__init__(message)
        self.path = path
        self.place = place


class AlreadyConnectedError(Error):
    """The library holds one connection per process and this process has one open."""


class LibraryNotFoundError(Error, OSError):
    """libKorrinARMCortex could not be loaded; searched lists where the package looked."""

    def __init__(self, message: str, searched: Sequence[str]):
        super().__init__(message)
        self.searched = list(searched)


class CatalogueNotFoundError(Error, OSError):
    """The list of parts installed with the library could not be found."""


def split_message(code: int, message: str) -> str:
    """The detail of a status message: what follows the code's text, without the space (the
    library writes the code's text first, then the detail)."""
    text = CODE_TEXTS.get(code)
    return message[len(text):].strip() if text is not None else message.strip()


def _bits(field: Sequence[int]) -> tuple[int, ...]:
    return tuple(n for n in range(8 * len(field)) if field[n // 8] >> (n % 8) & 1)


def failure_report(status: int, kind: int, return_code: int, has_address: int, address: int,
                   erased: Sequence[int], written: Sequence[int]) -> FailureReport:
    """The failure report from the fields of the library's record."""
    try:
        named = FailureKind(kind)
    except ValueError:
        named = FailureKind.OTHER
    return FailureReport(status, named, return_code if return_code >= 0 else None,
                         address if has_address else None, _bits(erased), _bits(written))


# The exception class for each kind of failure, where the kind decides it.
_KIND_CLASSES = {
    FailureKind.SECURITY: SecurityError,
    FailureKind.REFUSED: RefusedError,
    FailureKind.LINE: CommunicationError,
    FailureKind.CANCELLED: CancelledError,
    FailureKind.NO_CONNECTION: NotConnectedError,
}


def error_from_status(code: int, message: str, failure: Optional[FailureReport] = None,
                      connect: Optional[ConnectReport] = None,
                      address: Optional[int] = None) -> Error:
    """The exception for a failed call: its class by the failure report's kind (or by the code
    where there is no report of this failure), the address of a difference from the report."""
    detail = split_message(code, message)
    if failure is not None and failure.status != code:
        failure = None  # the report is of an earlier failure
    if code == VERIFY_DIFFERENCE:
        if address is None and failure is not None:
            address = failure.address
        return VerifyError(message, code, detail, address, failure, connect)
    kind = _KIND_CLASSES.get(failure.kind) if failure is not None else None
    if kind is None:
        kind = {NOT_CONNECTED: NotConnectedError, CANCELLED: CancelledError}.get(code)
    if kind is None:
        kind = CommunicationError if code in COMMUNICATION else Error
    return kind(message, code, detail, failure, connect)
