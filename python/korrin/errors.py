"""The exceptions of the korrin package.

A failing call of the library raises :class:`Error` (or one of its subclasses) with the status
record's code, the code's text and the detail text that follows it.
"""

from __future__ import annotations

import re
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


class Error(Exception):
    """A failure the library reported, or one found on the Python side before any call.

    code     the library's status code (negative), or None when the library was not asked
    message  the whole message of the status record (or the Python side's text)
    detail   the part of the message after the code's own text ("" when there is none)
    """

    def __init__(self, message: str, code: Optional[int] = None, detail: str = ""):
        super().__init__(message)
        self.code = code
        self.message = message
        self.detail = detail


class NotConnectedError(Error):
    """No port or probe link is open (code -7)."""


class CommunicationError(Error):
    """The target did not answer, or not as the protocol expects (codes -2 and -3)."""


class VerifyError(Error):
    """Device memory differs from the image (code -17); address is the first difference, or
    None when the library did not name one."""

    def __init__(self, message: str, code: Optional[int] = VERIFY_DIFFERENCE, detail: str = "",
                 address: Optional[int] = None):
        super().__init__(message, code, detail)
        self.address = address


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


class AlreadyConnectedError(Error):
    """The library holds one connection per process and this process has one open."""


class LibraryNotFoundError(Error, OSError):
    """libKorrinARMCortex could not be loaded; searched lists where the package looked."""

    def __init__(self, message: str, searched: Sequence[str]):
        super().__init__(message)
        self.searched = list(searched)


class CatalogueNotFoundError(Error, OSError):
    """The list of parts installed with the library could not be found."""


_ADDRESS = re.compile(r"address 0x([0-9A-Fa-f]{1,8})")


def split_message(code: int, message: str) -> str:
    """The detail of a status message: what follows the code's text, without the space."""
    text = CODE_TEXTS.get(code)
    if text and message.startswith(text):
        return message[len(text):].strip()
    return message.strip() if text is None else ""


def error_from_status(code: int, message: str) -> Error:
    detail = split_message(code, message)
    if code == VERIFY_DIFFERENCE:
        found = _ADDRESS.search(detail)
        return VerifyError(message, code, detail, int(found.group(1), 16) if found else None)
    kind = {NOT_CONNECTED: NotConnectedError, CANCELLED: CancelledError}.get(code)
    if kind is None:
        kind = CommunicationError if code in COMMUNICATION else Error
    return kind(message, code, detail)
