#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed is a short, well-formed conversation or file that takes the target down one main path,
so that fuzzing starts from inputs that reach deep. The layouts are those described at the top of
each target's source. Run it again after changing a layout; the seeds are kept in the repository.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# Catalogue indexes (records in catalogue order) of the parts the seeds use.
LPC1768 = 45     # UUencoded transfers, CR line ends
LPC1343 = 71
LPC54018 = 104   # no flash
LPC824 = 217     # binary transfers, CR LF line ends
LPC845 = 225     # binary, FAIM, page erase
MFA100 = 232     # EEPROM


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def hex_record(address, rtype, data):
    body = bytes([len(data), address >> 8 & 0xFF, address & 0xFF, rtype]) + data
    checksum = (-sum(body)) & 0xFF
    return (":" + (body + bytes([checksum])).hex().upper()).encode()


def uu_line(data):
    def char(v):
        return "`" if v == 0 else chr(v + 32)
    out = char(len(data))
    padded = data + bytes((3 - len(data) % 3) % 3)
    for i in range(0, len(padded), 3):
        b0, b1, b2 = padded[i:i + 3]
        out += char(b0 >> 2) + char((b0 << 4 | b1 >> 4) & 0x3F)
        out += char((b1 << 2 | b2 >> 6) & 0x3F) + char(b2 & 0x3F)
    return out.encode()


def uu_answer(data):
    """A "R" chunk as the bootloader sends it: the lines, then the checksum line."""
    lines = b"".join(uu_line(data[i:i + 45]) + b"\r\n" for i in range(0, len(data), 45))
    return lines + str(sum(data)).encode() + b"\r\n"


def report(kind, payload):
    """A 64-byte report of the USB probe link: type, payload length, payload, zeros."""
    return (bytes([kind, len(payload)]) + payload).ljust(64, b"\0")


def segments(*parts):
    """The target's answers, one per host write; "|" separates them and so appears in none."""
    assert all(b"|" not in p for p in parts)
    return b"|".join(parts)


def hex_seeds():
    eof = hex_record(0, 1, b"") + b"\r\n"
    ram = hex_record(0, 4, b"\x10\x00") + b"\r\n" + hex_record(0, 0, bytes(range(16))) + b"\r\n"
    flash = hex_record(0, 0, bytes(range(32))) + b"\n" + hex_record(0x20, 0, b"\xaa" * 16) + b"\n"
    longest = hex_record(0x100, 0, bytes(range(255))) + b"  \t\n"
    too_long = hex_record(0x200, 0, bytes(255)) + b"00\n"
    segment = hex_record(0, 2, b"\x10\x00") + b"\r" + hex_record(0x10, 0, b"\x55" * 4) + b"\r"
    start = hex_record(0, 3, b"\x00\x00\x10\x00") + b"\n" + hex_record(0, 5, b"\x00\x00\x01\x01")
    cut = hex_record(0x40, 0, b"\x11" * 8)[:-4] + b"\r\n" + hex_record(0x60, 0, b"\x22" * 4)
    top = hex_record(0x7FF8, 0, b"\x33" * 16) + b"\n"  # runs past the end of a 32 KB bank
    bad_checksum = hex_record(0x80, 0, b"\x44" * 4)[:-2] + b"00\n"
    after_end = eof + b"; not read\n" + bad_checksum
    for target in ("hex_text", "hex_file"):
        write(target, "ram_records", bytes([LPC1768, 0, 0, 0xFF]) + ram + eof)
        write(target, "flash_lower_case", bytes([LPC1768, 0, 0, 0xFF]) + flash.lower() + eof)
        write(target, "longest_records", bytes([LPC1768, 0, 0, 0x00]) + longest + eof)
        write(target, "record_too_long", bytes([LPC1768, 0, 0, 0x00]) + flash + too_long + eof)
        write(target, "no_flash_part", bytes([LPC54018, 0, 0, 0xFF]) + ram + flash + eof)
        write(target, "segment_base_and_start_records",
              bytes([LPC824, 0, 0, 0xFF]) + segment + start + b"\n\n" + eof)
        write(target, "cut_record", bytes([LPC824, 0, 0, 0xFF]) + segment + cut + eof)
        write(target, "record_past_window", bytes([LPC1343, 0, 1, 0xFF]) + top + eof)
        write(target, "bad_checksum", bytes([LPC1768, 0, 0, 0xFF]) + ram + bad_checksum + eof)
        write(target, "after_end_of_file", bytes([LPC1768, 0, 0, 0xFF]) + flash + after_end)
        write(target, "no_end_of_file", bytes([LPC1768, 0, 0, 0xFF]) + flash + b"\n")
    write("hex_file", "nul_inside", bytes([LPC1768, 0, 0, 0xFF]) + flash + b"\0" + ram + eof)
    # More than one read block of the file reader (4096 bytes), records running across the ends.
    many = b"".join(hex_record(0x20 * i, 0, bytes([i]) * 32) + b"\r\n" for i in range(80))
    write("hex_file", "records_across_read_blocks", bytes([LPC1768, 0, 0, 0xFF]) + many + eof)


def uu_seeds():
    write("uu_decode", "zeros", bytes([3, 3]) + uu_line(bytes(3)))
    write("uu_decode", "full_line", bytes([45, 45]) + uu_line(bytes(range(45))))
    write("uu_decode", "short_room", bytes([45, 10]) + uu_line(bytes(range(100, 145))))
    write("uu_decode", "nul_in_group", bytes([6, 6]) + uu_line(b"abcdef")[:3] + b"\0ab")
    write("uu_decode", "zero_length", bytes([0, 0]) + b"`")


def reply_line_seeds():
    def seed(flags, lf, size, steps, text, answers):
        program = sum(s << (2 * i) for i, s in enumerate(steps))
        return (bytes([flags, lf, LPC1768, size - 1, program & 0xFF, program >> 8, len(text)])
                + text + answers)
    # steps: 0 read a reply line, 1 "J" with echo, 2 the text with echo, 3 "J" without echo
    write("reply_line", "echo_and_codes",
          seed(1, 0, 100, [1, 0, 0, 2, 0, 3, 0, 0], b"W 268435456 4",
               segments(b"0\r\n638664503\r\n", b"19\r\n", b"OK\r\nRESEND\r\n")))
    write("reply_line", "missing_line_feeds",
          seed(0, 2, 60, [1, 0, 0, 0, 0, 0, 0, 0], b"",
               b"J\r\n0\r1\r\nSynchronized\r\r\n"))
    write("reply_line", "half_duplex_crlf",
          seed(1 | 2, 0, 100, [1, 0, 2, 0, 0, 0, 0, 0], b"A 0", segments(b"", b"", b"0\r\n")))
    write("reply_line", "small_buffer",
          seed(4, 3, 4, [0, 0, 0, 0, 0, 0, 0, 0], b"", b"12345678\r\n0\r\nOK\r\n"))
    write("reply_line", "echo_cr_without_lf",
          seed(0, 0, 100, [1, 1, 0, 0, 0, 0, 0, 0], b"", b"J\rX\r\n0\r\n"))


def commands_seeds():
    def seed(op, device, flags, a, b, answers, file=b"", lf=0, write_limit=0, cancel=0, bank=0):
        return (bytes([op, device, bank, flags, lf, write_limit, cancel])
                + struct.pack("<IIH", a, b, len(file)) + file + answers)
    echo = 1
    ok = b"0\r\n"
    write("commands", "read_signature", seed(0, LPC1768, echo, 0, 0, ok + b"637615927\r\n"))
    write("commands", "bootloader_version", seed(1, LPC1768, echo, 0, 0, ok + b"2\r\n4\r\n"))
    write("commands", "serial_number",
          seed(2, LPC1768, echo, 0, 0, ok + b"1\r\n2\r\n3\r\n4\r\n"))
    write("commands", "blank_check_not_blank",
          seed(3, LPC1768, echo, 0x1000, 0x1FFF, b"8\r\n4\r\n255\r\n"))
    write("commands", "crc_binary_part", seed(4, LPC824, echo, 1, 0, ok + b"305419896\r\n"))
    ram = bytes(b for b in range(256) if b != ord("|")) * 3
    ram = ram[:512]
    write("commands", "read_buffer_uuencoded",
          seed(5, LPC1768, echo, 0x10000000, 511, segments(ok + uu_answer(ram), b"")))
    write("commands", "read_buffer_binary",
          seed(5, LPC824, echo, 0x10000000, 511, segments(ok + ram)))
    write("commands", "read_file_resend",
          seed(6, LPC1768, echo, 0x10000000, 44,
               segments(ok + uu_answer(bytes(range(45)))[:-3] + b"9\r\n",
                        uu_answer(bytes(range(45))), b"", b"")))
    write("commands", "erase_whole_device",
          seed(7, LPC1768, echo, 0, 0, segments(ok, ok, ok, ok, ok)))
    write("commands", "erase_flagged_sectors",
          seed(8, LPC1768, echo, 0b1011, 0, segments(*[ok] * 12)))
    write("commands", "erase_by_hex_file",
          seed(9, LPC1768, echo, 0, 0, segments(ok, ok, ok, ok),
               file=hex_record(0x3000, 0, b"\x01" * 16) + b"\r\n" + hex_record(0, 1, b"")))
    write("commands", "erase_pages",
          seed(10, LPC845, echo, 3, 0, segments(*[ok] * 8), lf=0))
    write("commands", "read_security_bits",
          seed(11, LPC1768, echo, 0, 0, segments(ok + uu_answer(bytes(4)), b"", ok)))
    write("commands", "faim_read",
          seed(15, LPC845, echo, 0, 32, segments(ok, ok, ok, ok + bytes(32), ok)))
    write("commands", "eeprom_read",
          seed(13, MFA100, echo, 0, 64,
               segments(ok, b"OK\r\n", ok, ok, ok, ok + uu_answer(bytes(64)), b"", ok)))
    write("commands", "activate_bank", seed(17, LPC1768, echo, 1, 0, ok))
    write("commands", "reset_thumb", seed(18, LPC1768, echo, 1, 0, segments(ok, ok, ok)))
    write("commands", "verify_file",
          seed(20, LPC1768, echo, 0, 0, segments(ok + uu_answer(bytes(range(16))), b""),
               file=hex_record(0, 4, b"\x10\x00") + b"\n" + hex_record(0, 0, bytes(range(16)))
               + b"\n" + hex_record(0, 1, b"")))
    write("commands", "raw_terminal", seed(22, LPC1768, 0, 1, 16, b"hello, terminal\r\n",
                                           file=b"ping\r\n"))
    write("commands", "read_memory_unaligned",
          seed(23, LPC1768, echo, 0x10000102, 3, segments(ok + uu_answer(bytes(range(8))), b"")))
    write("commands", "write_ram_uuencoded",
          seed(24, LPC1768, echo, 0x10000000, 0, segments(ok, b"OK\r\n"), file=bytes(range(40))))
    write("commands", "write_ram_binary",
          seed(24, LPC824, echo, 0x10000000, 0, segments(ok, ok, b"", ok), file=bytes(range(40))))
    write("commands", "probe_read_signature",
          seed(0, LPC1768, echo | 32, 0, 0, segments(ok + b"637615927\r\n")))
    write("commands", "probe_raw_reports_read",
          seed(23, LPC824, 32 | 64, 0x10000000, 15,
               segments(report(1, b"probe says hello\0")
                        + report(0, b"R 268435456 16\r\n0\r\n") + report(0, bytes(range(16))))))
    write("commands", "write_fails_midway",
          seed(24, LPC1768, echo, 0x10000000, 0, segments(ok, b"RESEND\r\n", b"OK\r\n"),
               file=bytes(range(40)), write_limit=3))


def connect_record(device_id, highspeed=0, half_duplex=0, linefeed_flags=0, port=b"fuzz",
                   osc=12.0, baud=115200, limit=460800, hwconfig=0, interface=0):
    record = struct.pack("<d50siiiiiiiiBiii1024siii16s", osc, port, baud, device_id, highspeed,
                         0, half_duplex, hwconfig, 10, 20, 0, limit, 0, interface, bytes(1024), 0,
                         linefeed_flags, 0, b"")
    assert len(record) == 1155
    return record


def connect_seeds():
    sync = segments(b"Synchronized\r\n", b"Synchronized\r\nOK\r\n", b"12000\r\nOK\r\n")
    write("connect", "synchronise", connect_record(2008) + bytes([0, 0]) + sync)
    write("connect", "high_speed_switch",
          connect_record(2008, highspeed=1, limit=230400) + bytes([0, 0])
          + sync + b"|" + b"B 230400 1\r\n0\r\n")
    write("connect", "already_in_command_mode", connect_record(2008) + bytes([0, 1]) + b"")
    write("connect", "external_flash",
          connect_record(2008, hwconfig=1) + bytes([0, 0]) + b"VSNORDAKIT\r\n")
    write("connect", "half_duplex_crlf_part",
          connect_record(20007, half_duplex=1, linefeed_flags=4) + bytes([0, 0])
          + segments(b"Synchronized\r\n", b"S", b"y", b"n", b"c", b"h", b"r", b"o", b"n", b"i",
                     b"z", b"e", b"d", b"\r", b"\n", b"OK\r\n"))
    write("connect", "wrong_size", connect_record(2008) + bytes([1, 0]))
    write("connect", "probe_synchronise", connect_record(2008, interface=7) + bytes([0, 0]) + sync)
    write("connect", "probe_raw_reports",
          connect_record(20007, interface=8) + bytes([0, 4])
          + segments(report(0, b"Synchronized\r\n"),
                     report(0, b"Synchronized\r\n") + report(1, b"VUZEDIZ2 ready")
                     + report(0, b"OK\r\n"),
                     report(0, b"12000\r\nOK\r\n")))
    unterminated = connect_record(2008, port=b"x" * 50)
    write("connect", "unterminated_port", unterminated + bytes([0, 0]) + sync)


def program_seeds():
    def task(task_type, address=0, data=b"", path=b""):
        return struct.pack("<III128s1024s", address, task_type, len(data), data, path)

    def seed(device, flags, tasks, answers, hex_file=b"", binary=b"", generator=b"", fill=0xFF,
             cancel=0, link=0, jit_flags=0, jit_exit=1, jit_timeout=5, jit_module=b"",
             jit_arguments=b"", jit_data=b"", jit_message=b""):
        out = bytes([device, 0, flags, fill, len(tasks), cancel, link, jit_flags, jit_exit,
                     jit_timeout])
        for part in (hex_file, binary, generator, jit_module, jit_arguments, jit_data,
                     jit_message):
            out += struct.pack("<H", len(part)) + part
        return out + b"".join(tasks) + answers
    echo = 1
    ok = b"0\r\n"
    eof = hex_record(0, 1, b"")
    ram_hex = (hex_record(0, 4, b"\x10\x00") + b"\n" + hex_record(0x100, 0, bytes(range(16)))
               + b"\n" + eof)
    write("program_tasks", "ram_from_all_sources",
          seed(LPC1768, echo, [task(1, 0x10000010, b"\x01\x02\x03\x04"),
                               task(3, 0x10000020, path=b"data.bin"),
                               task(2, path=b"image.hex"),
                               task(4, path=b"generate --serial 7")],
               segments(ok, b"OK\r\n"), hex_file=ram_hex, binary=bytes(range(8)),
               generator=hex_record(0, 4, b"\x10\x00") + b"\n" + hex_record(0x30, 0, b"\x42" * 4)
               + b"\n" + eof))
    write("program_tasks", "flash_block_with_checksum",
          seed(LPC1768, echo | 16, [task(1, 0, bytes(range(1, 33)))],
               segments(ok, *[ok, b"OK\r\n", ok, b"OK\r\n", ok, ok] * 2)))
    write("program_tasks", "binary_part_flash",
          seed(LPC824, echo, [task(1, 0x100, b"\xAA" * 8)],
               segments(*[ok] * 7)))
    write("program_tasks", "direct_entry_without_data",
          seed(LPC1768, echo | 128, [task(1, 0x10000000)], b""))
    write("program_tasks", "missing_files_and_silent_generator",
          seed(LPC1768, echo | 128, [task(2, path=b"nothing.hex"), task(4, path=b"gen")], b""))
    write("program_tasks", "unterminated_path",
          seed(LPC1768, echo | 128, [task(3, 0x10000000, path=b"d" * 1024)], b""))
    write("program_tasks", "probe_ram",
          seed(LPC1768, echo, [task(1, 0x10001000, b"\x01\x02\x03\x04")],
               segments(ok, ok, ok, b""), link=1))
    jit_hex = (hex_record(0, 4, b"\x10\x00") + b"\n" + hex_record(0x1000, 0, b"\x5a" * 8) + b"\n"
               + eof)
    write("program_tasks", "jit_module_data_and_message",
          seed(LPC1768, echo | 128, [], segments(ok, b"OK\r\n"), jit_flags=1,
               jit_module=b"serializer --site 3", jit_arguments=b"lot 42  board%d",
               jit_data=jit_hex, jit_message=b"Serial 0042\n"))
    write("program_tasks", "jit_module_fails",
          seed(LPC1768, echo | 128, [], b"", jit_flags=1, jit_exit=0, jit_module=b"serializer",
               jit_message=b"out of serial numbers\n"))
    write("program_tasks", "jit_module_times_out",
          seed(LPC1768, echo | 128, [], b"", jit_flags=1 | 4, jit_module=b"slow"))
    write("program_tasks", "jit_message_cancels",
          seed(LPC1768, echo | 128, [], b"", jit_flags=1, cancel=1, jit_module=b"serializer",
               jit_data=jit_hex, jit_message=b"x" * 2500))
    write("program_tasks", "malformed_hex_file",
          seed(LPC1768, echo, [task(2, path=b"image.hex")], segments(ok, b"OK\r\n"),
               hex_file=ram_hex.replace(b"00010203", b"00010204")))
    write("program_tasks", "fill_and_cancel",
          seed(LPC1343, echo | 32, [], segments(ok, ok, b"OK\r\n", ok, b"OK\r\n", ok, ok),
               fill=0x00, cancel=1))


def start_bootloader_seeds():
    def seed(flags, text, answers, baud=9600):
        return bytes([flags]) + struct.pack("<i", baud) + text + b"|" + answers
    write("start_bootloader", "letters_and_wait", seed(1, b"ISP$05", b"."))
    write("start_bootloader", "escape_byte_echo_off", seed(0, b"%1B&02ABC", b"\x1b|."))
    write("start_bootloader", "per_char", seed(1 | 2, b"AB$01CD", b"."))
    write("start_bootloader", "break_only", seed(4, b"", b""))
    write("start_bootloader", "probe", seed(1 | 16, b"ISP%0D", b"."))
    write("start_bootloader", "probe_raw_reports",
          seed(16 | 32, b"&02GO", report(1, b"app") + report(0, b".")))
    write("start_bootloader", "trailing_escape", seed(1, b"GO$0", b"x"))
    write("start_bootloader", "long_run_and_controls",
          seed(1, b"A" * 150 + b"%41" * 30 + b"&00&03&07$", b"."))


def srec_record(rtype, address, data=b""):
    width = {0: 2, 1: 2, 2: 3, 3: 4, 5: 2, 6: 3, 7: 4, 8: 3, 9: 2}[rtype]
    body = bytes([width + len(data) + 1]) + address.to_bytes(width, "big") + data
    checksum = ~sum(body) & 0xFF
    return ("S%d" % rtype + (body + bytes([checksum])).hex().upper() + "\n").encode()


def srec_seeds():
    code = bytes(range(0x20, 0x60))
    header = srec_record(0, 0, b"seed")
    write("srec_file", "s1_s5_s9", header + srec_record(1, 0x0000, code[:32]) +
          srec_record(1, 0x0020, code[32:]) + srec_record(5, 2) + srec_record(9, 0))
    write("srec_file", "s2_s8", srec_record(2, 0x01FFF0, code[:32]) + srec_record(8, 0))
    write("srec_file", "s3_s7_high", header + srec_record(3, 0x1A000000, code) +
          srec_record(3, 0x10000000, code[:4]) + srec_record(7, 0x1A000000))
    write("srec_file", "crlf_and_blank_lines",
          (header + srec_record(1, 0x100, code[:16]) + b"\n" + srec_record(9, 0)).replace(
              b"\n", b"\r\n"))
    write("srec_file", "same_bytes_twice", srec_record(1, 0, code[:16]) +
          srec_record(1, 8, code[8:24]) + srec_record(9, 0))
    write("srec_file", "s6_count", srec_record(1, 0, code[:4]) + srec_record(6, 1) +
          srec_record(9, 0))
    write("srec_file", "records_after_end", srec_record(1, 0, code[:4]) + srec_record(9, 0) +
          srec_record(1, 0x40, code[:4]))
    write("srec_file", "differing_overlap", srec_record(1, 0, code[:8]) +
          srec_record(1, 4, code[:8]) + srec_record(9, 0))


if __name__ == "__main__":
    hex_seeds()
    uu_seeds()
    reply_line_seeds()
    commands_seeds()
    connect_seeds()
    program_seeds()
    start_bootloader_seeds()
    srec_seeds()
