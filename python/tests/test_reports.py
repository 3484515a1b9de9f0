"""The library's connect and failure reports on the exceptions: the class of a failure and what
the handshake saw come from the reports, not from the message."""

import pytest

import korrin
from korrin._library import PROGRESS, library


@pytest.fixture
def quick_autobaud():
    """A few short tries at "?" where nothing sensible will answer; the library's defaults
    after."""
    library().handle.kr_set_autobaud_configuration(100, 150, 3)
    yield
    library().handle.kr_set_autobaud_configuration(400, 150, 20)


@pytest.mark.parametrize("sim_arguments, connect_arguments, error, result, bytes_start, code", [
    (("--silent",), {}, korrin.CommunicationError, korrin.ConnectResult.NO_ANSWER, None, None),
    (("--refuse-baud", "230400"), {"highspeed": True, "max_baud": 230400}, korrin.RefusedError,
     korrin.ConnectResult.RATE_FAILED, b"Synchronized", 17),  # INVALID_BAUD_RATE
])
def test_a_failed_connection_carries_what_the_handshake_saw(
        simulator, quick_autobaud, sim_arguments, connect_arguments, error, result, bytes_start,
        code):
    sim = simulator("LPC1768", *sim_arguments)
    with pytest.raises(error) as raised:
        korrin.connect(sim.pty, device="LPC1768", **connect_arguments)
    report = raised.value.connect
    assert report is not None and report.result == result
    assert report.status == raised.value.code
    if bytes_start is None:
        assert report.bytes_seen == 0 and report.bytes == b""
    else:
        assert report.bytes.startswith(bytes_start)
    if code is not None:
        assert raised.value.return_code == code
        assert report.refused_baud_rate == 230400


def test_a_protected_part_refuses_reads_as_a_security_error(simulator):
    sim = simulator("LPC1768", "--crp", "2")
    with korrin.connect(sim.pty, device="LPC1768") as target:
        with pytest.raises(korrin.SecurityError) as raised:
            target.read(0, 16)
        assert isinstance(raised.value, korrin.RefusedError)
        assert raised.value.code == -18 and raised.value.return_code == 19
        assert raised.value.failure.kind == korrin.FailureKind.SECURITY
        assert raised.value.connect is None


def test_a_difference_found_by_the_library_has_its_address_from_the_report(target, tmp_path):
    image = bytes(range(256)) * 16
    target.program(image)
    changed = bytearray(image)
    changed[0x0123] ^= 0x5A
    path = tmp_path / "changed.hex"
    lines = []
    for at in range(0, len(changed), 16):
        record = bytes([16, at >> 8, at & 0xFF, 0]) + bytes(changed[at:at + 16])
        lines.append(":" + record.hex().upper() + f"{-sum(record) & 0xFF:02X}")
    path.write_text("\n".join(lines + [":00000001FF"]) + "\n")
    with pytest.raises(korrin.VerifyError) as raised:
        target._call("kr_verify", str(path).encode(), 0, PROGRESS(), 0)
    assert raised.value.address == 0x0123
    assert raised.value.failure.kind == korrin.FailureKind.DIFFERENCE
    assert raised.value.failure.address == 0x0123
