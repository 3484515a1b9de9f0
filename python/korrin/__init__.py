"""korrin: in-system programming of NXP LPC ARM Cortex-M microcontrollers from Python.

A thin layer over libKorrinARMCortex (through ctypes; no compiled extension)::

    import korrin

    with korrin.connect("/dev/ttyUSB0", hwconfig=1) as target:
        print(target.info())
        target.program("app.hex", verify=True, data={0x7F00: b"\\x42\\x00\\x00\\x00"})
        target.reset()

The library is found through the KORRIN_LIBRARY environment variable (a file), else next to
this package, else through the system's loader. It holds one connection per process: to work
on several boards at once, use one process per board. Call it from one thread at a time.
Long operations run on the calling thread and call the progress callback there; an exception
raised in the callback (Ctrl-C too) cancels the operation and is raised again once it ended.
"""

from ._library import LIBRARY_MAJOR
from .catalogue import Bank, Device
from .errors import (AlreadyConnectedError, CancelledError, CatalogueNotFoundError,
                     CommunicationError, ConnectReport, ConnectResult, Error, FailureKind,
                     FailureReport, Handshake, ImageFileError, LibraryNotFoundError,
                     NotConnectedError, OutsideMemoryError, RefusedError, SecurityError,
                     VerifyError)
from .target import Event, Info, Target, UnknownPartError, connect, devices

__version__ = "8.19.4884"

__all__ = [
    "AlreadyConnectedError", "Bank", "CancelledError", "CatalogueNotFoundError",
    "CommunicationError", "ConnectReport", "ConnectResult", "Device", "Error", "Event",
    "FailureKind", "FailureReport", "Handshake", "ImageFileError", "Info",
    "LibraryNotFoundError", "NotConnectedError", "OutsideMemoryError", "RefusedError",
    "SecurityError", "Target", "UnknownPartError", "VerifyError",
    "connect", "devices",
    "library_path", "library_version", "LIBRARY_MAJOR",
]


def library_version() -> str:
    """The loaded library's version text, e.g. "8.19.4884"."""
    from ._library import library

    return library().call("kr_version").message


def library_path() -> str:
    """The file the library was loaded from."""
    from ._library import library

    return library().path
