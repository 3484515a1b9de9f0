#!/usr/bin/env python3
"""Relays the simulated Windows probe driver (USBDriver.dll under Wine) to korrin-sim's probe
socket: a Windows program reaches the loopback address, not a Unix-domain socket.

    windows-probe-relay.py SOCKET_PATH

Listens on 127.0.0.1 at a port of the system's choice and prints the port. Every connection
there gets a connection of its own to SOCKET_PATH (SOCK_SEQPACKET); each frame that comes over
TCP (two bytes of length, little-endian, then the message) goes on as one message, and each
message that comes back goes out as one frame. Either side closing closes both.
"""
import select
import socket
import struct
import sys


def main():
    unix_path = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)

    partner = {}  # each socket to the one it relays to
    pending = {}  # TCP socket to the bytes of a frame not yet complete
    while True:
        ready, _, _ = select.select([listener] + list(partner), [], [])
        for s in ready:
            if s is listener:
                tcp, _ = listener.accept()
                tcp.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                unix = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
                try:
                    unix.connect(unix_path)
                except OSError:
                    tcp.close()
                    continue
                partner[tcp], partner[unix] = unix, tcp
                pending[tcp] = b""
                continue
            if s not in partner:
                continue  # closed with its partner in this round
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                other = partner.pop(s)
                partner.pop(other, None)
                pending.pop(s, None)
                pending.pop(other, None)
                s.close()
                other.close()
                continue
            if s.family == socket.AF_UNIX:
                partner[s].sendall(struct.pack("<H", len(data)) + data)
                continue
            buffer = pending[s] + data
            while len(buffer) >= 2:
                (length,) = struct.unpack("<H", buffer[:2])
                if len(buffer) < 2 + length:
                    break
                partner[s].send(buffer[2:2 + length])
                buffer = buffer[2 + length:]
            pending[s] = buffer


if __name__ == "__main__":
    main()
