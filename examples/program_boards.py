#!/usr/bin/env python3
"""Program several boards at once, one process per board, one JSON line per board.

    examples/program_boards.py app.hex /dev/ttyUSB0 /dev/ttyUSB1 --hwconfig 1 --serial 0x7F00

The library holds one connection per process, so each board gets a process of its own
(multiprocessing, started fresh rather than forked). Each line on standard output is one
board's result, written as soon as that board is done:

    {"port": "/dev/ttyUSB0", "ok": true, "part": "LPC1768", "part_id": 637615927, ...}
    {"port": "/dev/ttyUSB1", "ok": false, "error": "...", "code": -2, "detail": "..."}

With --serial ADDRESS each board gets a 32-bit number at ADDRESS (little-endian), counting up
from --first-serial in the order the ports are given. The exit code is 0 when every board
passed, 1 otherwise. A board whose run failed (on a noisy line, or with a verify that found
the flash wrong) is connected and programmed again, up to --retries times (2 by default).
"""

from __future__ import annotations

import argparse
import json
import multiprocessing
import sys
import time
from typing import Optional

import korrin


def program_board(port: str, image: str, options: dict, serial: Optional[tuple[int, int]]) -> dict:
    started = time.monotonic()
    result: dict = {"port": port, "attempts": 0}
    # A noisy line can fail a run part-way, or garble what it wrote (the verify sees that):
    # the board is connected and programmed again from the start, up to --retries times.
    while True:
        result["attempts"] += 1
        try:
            with korrin.connect(port, device=options["device"], baud=options["baud"],
                                hwconfig=options["hwconfig"]) as target:
                info = target.info()
                result.update(part=info.part, part_id=info.part_id,
                              serial_number=info.serial_number)
                data = None
                if serial is not None:
                    address, number = serial
                    data = {address: number.to_bytes(4, "little")}
                    result["board_serial"] = number
                target.program(image, data=data, verify=True)
                result["line_recoveries"] = target.line_recoveries()
                if options["reset"]:
                    target.reset()
            for key in ("error", "code", "detail", "address"):
                result.pop(key, None)  # an earlier attempt's
            result["ok"] = True
            break
        except korrin.Error as error:
            result.update(ok=False, error=error.message, code=error.code, detail=error.detail)
            if isinstance(error, korrin.VerifyError):
                result["address"] = error.address
            # What the inputs or the port are is not the line's doing: trying again cannot help.
            final = isinstance(error, (korrin.OutsideMemoryError, korrin.CancelledError)) or \
                error.code == -2 and "open" in error.detail.lower()
            if final or result["attempts"] > options["retries"]:
                break
    result["seconds"] = round(time.monotonic() - started, 3)
    return result


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image", help="Intel HEX file to program")
    parser.add_argument("ports", nargs="+", help="serial ports, one per board")
    parser.add_argument("--device", help="part name (default: identified from its part ID)")
    parser.add_argument("--baud", type=int, default=115200)
    parser.add_argument("--hwconfig", type=int, default=0,
                        help="DTR/RTS wiring (1: reset into the bootloader and out of it)")
    parser.add_argument("--reset", action="store_true", help="start the application afterwards")
    parser.add_argument("--serial", type=lambda s: int(s, 0), metavar="ADDRESS",
                        help="write a per-board serial number at ADDRESS")
    parser.add_argument("--first-serial", type=lambda s: int(s, 0), default=1)
    parser.add_argument("--retries", type=int, default=2,
                        help="program a board that failed on the line again, up to this often")
    args = parser.parse_args()

    options = {"device": args.device, "baud": args.baud, "hwconfig": args.hwconfig,
               "reset": args.reset, "retries": args.retries}
    jobs = []
    for index, port in enumerate(args.ports):
        serial = None if args.serial is None else (args.serial, args.first_serial + index)
        jobs.append((port, args.image, options, serial))

    context = multiprocessing.get_context("spawn")
    all_ok = True
    with context.Pool(len(jobs)) as pool:
        for result in pool.imap_unordered(_run, jobs):
            print(json.dumps(result), flush=True)
            all_ok = all_ok and result["ok"]
    return 0 if all_ok else 1


def _run(job: tuple) -> dict:
    return program_board(*job)


if __name__ == "__main__":
    sys.exit(main())
