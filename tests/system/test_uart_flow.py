"""Flow control on the host UART: a host that honours RTS loses nothing; a
host that ignores it overruns the receive ring, which keeps only the newest
bytes, and the module carries on."""

import threading
import time

import pytest

# Floods of 400 KB: the link runs unpaced (test_uart_timing.py covers the
# same rules at the line rate).
pytestmark = pytest.mark.uart_pace(False)

FLOOD = 400_000


def flood(m, size):
    writer = threading.Thread(target=m.write, args=(b"x" * size,))
    writer.start()
    return writer


def wait_rts(m, level, timeout=20.0):
    deadline = time.monotonic() + timeout
    while m.control("rts") != f"OK rts={level}":
        assert time.monotonic() < deadline, f"RTS never went {level}"
        time.sleep(0.02)


def drain(m, quiet=1.0):
    out = bytearray()
    while True:
        chunk = m.read_for(quiet)
        if not chunk:
            return bytes(out)
        out += chunk


def test_host_honouring_rts_loses_no_byte(module):
    writer = flood(module, FLOOD)
    # The module echoes every byte; with nobody reading the echo it stalls,
    # its ring fills and RTS rises.
    wait_rts(module, "high")
    echoed = drain(module)
    writer.join()
    echoed += drain(module)
    assert len(echoed) == FLOOD, f"{FLOOD - len(echoed)} bytes lost"
    assert echoed == b"x" * FLOOD
    wait_rts(module, "low")
    module.write("\rAT\r")
    assert module.read_until(b"AT\r\n[OK]\r\n")


def test_host_ignoring_rts_overruns_the_ring(make_module, uart_flash, tmp_path):
    import shutil
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    m = make_module(flash=flash, args=["--ignore-rts"])
    m.read_until(b"(Orvane Co.Ltd)\r\n")
    writer = flood(m, FLOOD)
    wait_rts(m, "high")
    echoed = drain(m)
    writer.join()
    echoed += drain(m)
    assert 0 < len(echoed) < FLOOD
    assert set(echoed) == {ord("x")}
    m.write("\rAT\r")
    assert m.read_until(b"AT\r\n[OK]\r\n")
