"""The serial link in real time: bytes cross the UART at the module's line
rate both ways, and the receive ring fills until it is really full, so RTS
rises whenever the firmware falls behind the line, even while the main loop
is busy in a long handler."""

import shutil
import time

import pytest

from conftest import BANNER

pytestmark = pytest.mark.uart_pace(True)

# A world whose WPS walk finds no registrar: AT+WWPS=0 keeps the main loop
# busy for the walk time and reads no serial input meanwhile.
BUSY_WORLD = """[radio]
wps_walk_time_ms = 4000
[[ap]]
ssid = "Quiet"
bssid = "02:00:00:00:00:01"
channel = 1
security = "WPA2"
passphrase = "quietnet"
"""

# Printable bytes without CR, LF or "+": the command reader echoes them all.
TEXT = bytes(b for b in range(0x21, 0x7F) if b != ord("+"))


def pattern(length):
    return (TEXT * (length // len(TEXT) + 1))[:length]


def timed_reply(m, line, end=b"[OK]\r\n", timeout=20.0):
    """Sends a command; returns its reply and the time from its first to its last byte."""
    m.write(line + "\r")
    out = bytearray()
    first = None
    deadline = time.monotonic() + timeout
    while end not in out:
        assert time.monotonic() < deadline, f"no {end!r} after {line}: {bytes(out[-200:])!r}"
        chunk = m.read_some()
        if chunk and first is None:
            first = time.monotonic()
        out += chunk
    return bytes(out), time.monotonic() - first


def rts_level(m):
    return m.control("rts").split("=")[1]


def busy_module(make_module, uart_flash, tmp_path, args=()):
    world = tmp_path / "busy.toml"
    world.write_text(BUSY_WORLD)
    flash = tmp_path / "busy-flash.bin"
    shutil.copy(uart_flash, flash)
    m = make_module(flash=flash, args=["--world", str(world), *args], name="busy")
    m.read_until(BANNER)
    return m


def echo_after_status(m, count, timeout=20.0):
    """The echo that follows the busy handler's status line: count bytes, then silence."""
    out = bytearray()
    deadline = time.monotonic() + timeout
    while b"]\r\n" not in out or len(out) - out.rindex(b"]\r\n") - 3 < count:
        assert time.monotonic() < deadline, f"echo incomplete: {bytes(out[-200:])!r}"
        out += m.read_some()
    out += m.read_for(0.5)
    return bytes(out[out.rindex(b"]\r\n") + 3:])


def start_busy_handler(m):
    m.write("AT+WWPS=0\r")
    m.read_until(b"AT+WWPS=0\r\n")
    return time.monotonic()


def test_help_takes_its_line_time_at_115200_and_at_9600(module):
    reply, seconds = timed_reply(module, "AT+MHELP")
    assert len(reply) > 2000
    # 10 bits a byte at 115200 baud: about 0.2 s for the whole list.
    assert 0.1 < seconds < 0.9, seconds
    module.write("AT+USET=9600,N,8,1,N\r")
    module.read_until(b"[OK]\r\n")
    module.port.baudrate = 9600
    module.read_until(BANNER)
    reply, seconds = timed_reply(module, "AT+MHELP")
    assert len(reply) > 2000
    # The same bytes at 9600 baud take about 2.4 s.
    assert seconds > 2.0, seconds
    assert module.command("AT+USET=?").endswith(b"9600,N,8,1,N\r\n[OK]\r\n")


def test_busy_handler_raises_rts_and_loses_nothing(make_module, uart_flash, tmp_path):
    m = busy_module(make_module, uart_flash, tmp_path)
    start_busy_handler(m)
    sent = pattern(3000)
    m.write(sent)
    # 3000 bytes need about 0.26 s on the line; RTS rises once 2019 of them
    # wait in the ring, while the handler still walks.
    deadline = time.monotonic() + 3
    while rts_level(m) != "high":
        assert time.monotonic() < deadline, "RTS did not rise while the main loop was busy"
        time.sleep(0.02)
    assert echo_after_status(m, len(sent)) == sent, "host bytes were lost or reordered"
    assert rts_level(m) == "low"


def test_host_ignoring_rts_overwrites_the_oldest_bytes(make_module, uart_flash, tmp_path):
    m = busy_module(make_module, uart_flash, tmp_path, args=["--ignore-rts"])
    started = start_busy_handler(m)
    flood = pattern(4000)
    m.write(flood)
    m.port.flush()
    assert time.monotonic() - started < 3, "the flood did not fit in the busy time"
    echoed = echo_after_status(m, 4000 - 2048)
    # The ring holds 2048 bytes circularly: after 4000 bytes without a read
    # the write position has passed the read position once, and the reader
    # finds the newest 4000 - 2048 bytes.
    assert echoed == flood[2048:]
