"""What a check after programming must see: whole sectors as programming leaves them, erased
bytes included, on a line that garbles a byte on its way to flash."""

import pytest

import korrin

LPC824 = "LPC824M201JHI33"
IMAGE = bytes(i & 0x7F for i in range(0x100))
SERIAL = {0x300: b"SERIAL-7"}
# The first block written holds the image, a hole of erased bytes and the serial number: write
# byte 0x181 lands in the hole, where the image leaves 0xFF.
HOLE_BYTE = "385"


def expected_flash(flash_size):
    want = bytearray(b"\xff" * flash_size)
    want[:len(IMAGE)] = IMAGE
    want[0x300:0x308] = SERIAL[0x300]
    words = sum(int.from_bytes(want[i:i + 4], "little") for i in range(0, 0x1C, 4))
    want[0x1C:0x20] = (-words & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(want)


@pytest.mark.parametrize("part", ["LPC1768", LPC824])
def test_a_clean_board_passes_with_the_flash_programming_leaves(simulator, part):
    sim = simulator(part)
    with korrin.connect(sim.pty) as target:
        target.program(IMAGE, data=SERIAL, verify=True)
        target.verify(IMAGE, data=SERIAL)
    flash = sim.dump()
    assert flash == expected_flash(len(flash))


def test_a_byte_garbled_where_the_image_leaves_0xff_fails_the_verify(simulator):
    sim = simulator(LPC824, "--garble-write-byte", HOLE_BYTE)
    with korrin.connect(sim.pty, line_recovery=0) as target:
        with pytest.raises(korrin.VerifyError) as raised:
            target.program(IMAGE, data=SERIAL, verify=True)
        assert raised.value.address == 0x180
        # verify() on its own sees it too, and by the same rule.
        with pytest.raises(korrin.VerifyError) as again:
            target.verify(IMAGE, data=SERIAL)
        assert again.value.address == 0x180
    assert sim.dump()[0x180] != 0xFF


def test_line_recovery_is_on_by_default_and_puts_the_block_right(simulator):
    sim = simulator(LPC824, "--garble-write-byte", HOLE_BYTE)
    with korrin.connect(sim.pty) as target:
        target.program(IMAGE, data=SERIAL, verify=True)
        assert target.line_recoveries() >= 1
    flash = sim.dump()
    assert flash == expected_flash(len(flash))


def test_a_stray_byte_in_a_touched_sector_fails_the_verify(simulator):
    sim = simulator(LPC824)
    with korrin.connect(sim.pty) as target:
        target.program(IMAGE + b"\xff" * 0x200 + b"\x00", address=0x1000)  # 0x1300: stray
        with pytest.raises(korrin.VerifyError) as raised:
            target.verify(IMAGE, address=0x1000)
        assert raised.value.address == 0x1300
        target.verify(IMAGE, address=0x1000, data={0x1300: b"\x00"})


def test_skip_adjusters_passes_over_each_sectors_last_byte_alone(simulator):
    sim = simulator(LPC824)
    image = bytes((i * 7 + 1) % 255 for i in range(0x900))  # sectors 0 and 1 whole, 2 in part
    with korrin.connect(sim.pty) as target:
        target.program(image, adjusters=True)
        with pytest.raises(korrin.VerifyError) as raised:
            target.verify(image)
        assert raised.value.address == 0x3FF
        events = []
        target.verify(image, skip_adjusters=True,
                      progress=lambda event, value, extra: events.append((event, value)))
        assert events == [(korrin.Event.VERIFIED, offset) for offset in (0, 0x400, 0x800)]
        changed = bytearray(image)
        changed[0x7FE] ^= 0x01  # beside sector 1's adjuster: still compared
        with pytest.raises(korrin.VerifyError) as raised:
            target.verify(bytes(changed), skip_adjusters=True)
        assert raised.value.address == 0x7FE
