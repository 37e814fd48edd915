"""Line settings at both ends of the PTY: the board compares the host's
settings with the module's, logs when they fall out of and back into
agreement, and with --uart-strict garbles bytes between disagreeing ends."""

import re
import shutil
import time

import pytest

from conftest import BANNER

pytestmark = pytest.mark.uart_pace(True)


def wait_log(m, pattern, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not re.search(pattern, m.log()):
        assert time.monotonic() < deadline, f"no {pattern!r} in the board log:\n{m.log()}"
        time.sleep(0.05)


def move_to_9600(m):
    m.write("AT+USET=9600,N,8,1,N\r")
    m.read_until(b"[OK]\r\n")


def strict_module(make_module, uart_flash, tmp_path):
    flash = tmp_path / "strict-flash.bin"
    shutil.copy(uart_flash, flash)
    m = make_module(flash=flash, args=["--uart-strict"], name="strict")
    m.read_until(BANNER)
    return m


def test_host_left_at_the_old_rate_is_logged_and_still_served(module):
    move_to_9600(module)
    # The restarted module's banner makes the board look at both ends.
    wait_log(module, r"uart: host 115200 8N1, module 9600 8N1")
    module.read_until(BANNER)  # not strict: bytes still pass cleanly
    assert module.command("AT") == b"AT\r\n[OK]\r\n"
    module.port.baudrate = 9600
    assert module.command("AT") == b"AT\r\n[OK]\r\n"
    wait_log(module, r"uart: host and module agree \(9600 8N1\)")
    assert module.log().count("uart: host 115200 8N1, module 9600 8N1") == 1


def test_strict_line_answers_cleanly_only_once_the_host_follows(make_module, uart_flash, tmp_path):
    m = strict_module(make_module, uart_flash, tmp_path)
    move_to_9600(m)
    wait_log(m, r"uart: host 115200 8N1, module 9600 8N1")
    garbled = m.read_for(1.0)
    assert BANNER not in garbled
    m.write("\rAT\r")
    garbled = m.read_for(1.5)
    assert b"[OK]" not in garbled and b"AT" not in garbled
    m.port.baudrate = 9600
    m.write("\rAT\r")
    assert m.read_until(b"AT\r\n[OK]\r\n", timeout=10)


def test_stop_bits_and_rates_the_divider_cannot_make(make_module, uart_flash, tmp_path):
    m = strict_module(make_module, uart_flash, tmp_path)
    m.port.stopbits = 2
    m.write("AT\r")
    wait_log(m, r"uart: host 115200 8N2, module 115200 8N1")
    m.port.stopbits = 1
    m.read_for(0.5)
    # 300 baud overflows the UART's divider: the line runs at another rate,
    # so a host at 300 baud disagrees with it.
    m.write("\rAT+USET=300,N,8,1,N\r")
    m.read_until(b"[OK]\r\n")
    m.port.baudrate = 300
    m.write("\r")  # the board looks at both ends when bytes move
    wait_log(m, r"uart: host 300 8N1, module 300 8N1 \(17689 baud on the line\)")


def log_streams(path):
    """The traffic log's byte streams by direction, its event lines and its times."""
    streams, events, times = {}, [], []
    for line in path.read_text().splitlines():
        time_us, direction, payload = (line.split(" ", 2) + [""])[:3]
        times.append(int(time_us))
        if direction == "*":
            events.append(payload)
        else:
            streams[direction] = streams.get(direction, b"") + payload.encode("latin-1").decode(
                "unicode_escape").encode("latin-1")
    return streams, events, times


def test_traffic_log_holds_an_exchange_and_the_reset(make_module, uart_flash, tmp_path):
    flash = tmp_path / "log-flash.bin"
    shutil.copy(uart_flash, flash)
    log = tmp_path / "traffic.log"
    m = make_module(flash=flash, args=["--uart-log", str(log)], name="log")
    m.read_until(BANNER)
    assert m.command("AT+USET=?") == b"AT+USET=?\r\n115200,N,8,1,N\r\n[OK]\r\n"
    m.write("AT+\xff\\\r".encode("latin-1"))
    m.read_until(b"]\r\n")
    assert m.control("reset").startswith("OK count=1")
    m.read_until(BANNER)
    streams, events, times = log_streams(log)
    assert times == sorted(times)
    assert b"AT+USET=?\r" in streams["h>m"] and b"AT+\xff\\\r" in streams["h>m"]
    assert b"AT+USET=?\r\n115200,N,8,1,N\r\n[OK]\r\n" in streams["m>h"]
    assert streams["m>h"].count(BANNER) == 2
    assert "firmware started (count=1 cause=pin)" in events
    assert "module line 115200 8N1" in events
