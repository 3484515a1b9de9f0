#!/usr/bin/env bash
# The main job: program and verify an image on a simulated chip. Until the command-line tool and
# the simulator are built, it shows the library's version through its public interface.
set -euo pipefail
build=${1:-build}
python3 - "$build/libKorrinARMCortex.so" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
class Status(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int32), ("result_data", ctypes.c_uint8 * 128),
                ("message", ctypes.c_char * 400)]
lib.kr_longversion.restype = ctypes.POINTER(Status)
print(lib.kr_longversion().contents.message.decode())
PY
