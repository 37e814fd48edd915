"""The SPI host link through the master tool's protocol code: AT commands,
the bytes on the wire (idle, escapes, the echo code, pauses), flow control
in both directions, a master that floods a full ring, disconnects, and the
switch between the UART and SPI interfaces."""

import shutil
import socket
import sys
import threading
import time

import pytest

from conftest import BANNER, REPO, Module

sys.path.insert(0, str(REPO / "tools"))
import spi_master as sm  # noqa: E402

STDIO_MODE = 34  # offsets in the stored profile (flash offset 0)
SPI_MODE = 35
RX_RING = 2048
TX_QUEUE = 512


def stored(m, offset):
    return m.flash.read_bytes()[offset]


def master_for(m, burst=16):
    return sm.Master(sm.SpiLink(m.spi_path), burst=burst)


def control_fields(m, command):
    answer = m.control(command)
    assert answer.startswith("OK "), answer
    return dict(item.split("=", 1) for item in answer.split()[1:] if "=" in item)


def non_idle(wire):
    return bytes(b for b in wire if b != sm.IDLE)


def drain(master, quiet=0.3):
    """Clock until the module has nothing more to say for a while."""
    out = bytearray()
    while True:
        master.run(quiet)
        data = master.take()
        if not data:
            return bytes(out)
        out += data


@pytest.fixture(scope="session")
def spi_flash(tmp_path_factory):
    """A flash image of a factory module whose host interface is SPI."""
    workdir = tmp_path_factory.mktemp("spi-template")
    m = Module(workdir, spi=True)
    try:
        master = master_for(m)
        master.read_until(BANNER)
        master.send("\r")
        master.read_until(b"[OK]\r\n")
        master.read_until(BANNER)
        master.link.close()
    finally:
        m.stop()
    return m.flash


@pytest.fixture
def spi_module(make_module, spi_flash, tmp_path):
    """A module on SPI with its master, the banner already read."""
    flash = tmp_path / "flash.bin"
    shutil.copy(spi_flash, flash)
    m = make_module(flash=flash, spi=True)
    m.master = master_for(m)
    m.master.read_until(BANNER)
    return m


# ---- interface selection ------------------------------------------------------------


def test_factory_module_serves_both_and_first_spi_byte_selects_spi(make_module):
    m = make_module(spi=True)
    master = master_for(m)
    assert master.read_until(BANNER) == BANNER
    assert m.read_until(BANNER).endswith(BANNER), "the UART carries the banner too"
    assert control_fields(m, "spi")["mode"] == "cpol0-cpha0-msb"
    master.send("AT\r")
    # The byte that switches is not executed: only the status line.
    assert master.read_until(b"[OK]\r\n") == b"[OK]\r\n"
    assert m.read_until(b"[OK]\r\n") == b"[OK]\r\n", "still on both interfaces"
    m.wait_resets(1)
    assert stored(m, STDIO_MODE) == 2
    assert stored(m, SPI_MODE) == 9
    assert master.read_until(BANNER) == BANNER
    assert master.command("AT") == b"AT\r\n[OK]\r\n"
    assert m.read_for(0.5) == b"", "nothing goes to the UART any more"


def test_uart_input_switches_an_spi_module_to_the_uart(spi_module):
    m = spi_module
    m.write("AT\r")
    assert m.master.read_until(b"[OK]\r\n") == b"[OK]\r\n"
    m.wait_resets(1)
    assert stored(m, STDIO_MODE) == 1
    assert stored(m, SPI_MODE) == 0
    m.read_until(BANNER)
    assert m.command("AT") == b"AT\r\n[OK]\r\n"


def test_spi_input_switches_a_uart_module_to_spi(make_module, uart_flash, tmp_path):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    m = make_module(flash=flash, spi=True)
    m.read_until(BANNER)
    master = master_for(m)
    master.send("AT+MINFO\r")
    master.flush()
    assert m.read_until(b"[OK]\r\n") == b"[OK]\r\n"
    m.wait_resets(1)
    assert stored(m, STDIO_MODE) == 2
    assert stored(m, SPI_MODE) == 0, "UART only had stored mode bits 0"
    master.read_until(BANNER)
    assert control_fields(m, "spi")["mode"] == "cpol0-cpha1-lsb"


# ---- commands ---------------------------------------------------------------------------


def test_commands_over_spi(spi_module):
    master = spi_module.master
    assert master.command("AT+MSPI=?") == b"AT+MSPI=?\r\n2,9\r\n[OK]\r\n"
    assert master.command("AT+MSPI=2,4") == b"AT+MSPI=2,4\r\n[ERROR: INVALID INPUT]\r\n"
    assert master.command("AT+MSPI=0") == b"AT+MSPI=0\r\n[ERROR: INVALID INPUT]\r\n"
    # Longer than the transmit queue: it reaches the master in pieces.
    help_text = master.command("AT+MHELP", end=b"[OK]\r\n")
    assert len(help_text) > TX_QUEUE
    assert b"AT+MSPI        SPI Configuration\r\n" in help_text
    assert help_text.count(b"\r\n") > 40


def test_mode_bits_are_stored_and_reach_the_slave(spi_module):
    m = spi_module
    assert m.master.command("AT+MSPI=2,2") == b"AT+MSPI=2,2\r\n[OK]\r\n"
    m.wait_resets(1)
    assert stored(m, SPI_MODE) == 2
    m.master.read_until(BANNER)
    assert control_fields(m, "spi")["mode"] == "cpol1-cpha0-lsb"


# ---- bytes on the wire ----------------------------------------------------------------------


def test_idle_bytes_and_data_ready(spi_module):
    link = spi_module.master.link
    drain(spi_module.master)
    assert not link.ready
    assert link.exchange(bytes([sm.IDLE] * 4)) == bytes([sm.IDLE] * 4)
    # The echo raises data-ready; two idle bytes after it drop it again.
    assert link.exchange(b"Q") == bytes([sm.IDLE])
    link.wait_report(2.0)
    assert link.ready
    assert link.exchange(bytes([sm.IDLE])) == b"Q"
    assert link.exchange(bytes([sm.IDLE])) == bytes([sm.IDLE])
    assert link.ready
    assert link.exchange(bytes([sm.IDLE])) == bytes([sm.IDLE])
    assert not link.ready
    fields = control_fields(spi_module, "spi")
    assert fields["ready"] == "0" and fields["client"] == "yes"


def clock_out(link, seconds=1.0):
    """Raw exchanges while data-ready is high (or a report may still come)."""
    wire = bytearray()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if link.ready:
            wire += link.exchange(bytes([sm.IDLE] * 8))
        else:
            link.wait_report(0.02)
    return bytes(wire)


@pytest.mark.parametrize("name, sent, wire", [
    ("idle byte inside output", b"A\xF1\x00B", b"A\xF1\x00B"),
    ("escape byte", b"\xF1\x01", b"\xF1\x01"),
    ("echo code", b"\xF1\x02", b"\xF1\x01\x02"),
    ("unknown codes are dropped", b"C\xF1\x05\xF1\x7FD", b"CD"),
    ("idle between escape and code", b"\xF1\xF0\x01", b"\xF1\x01"),
])
def test_escapes_on_the_wire(spi_module, name, sent, wire):
    link = spi_module.master.link
    drain(spi_module.master)
    link.exchange(sent)
    # The module echoes what it received; the echo is escaped again.
    assert non_idle(clock_out(link)) == wire, name


def test_host_pause_holds_output_until_go(spi_module):
    master = spi_module.master
    drain(master)
    master.pause()
    master.send("AT\r")
    master.flush()
    wire = master.link.exchange(bytes([sm.IDLE] * 200))
    assert wire == bytes([sm.IDLE] * 200), "nothing but idle bytes while paused"
    assert master.take() == b""
    master.resume()
    assert master.read_until(b"[OK]\r\n") == b"AT\r\n[OK]\r\n"


def test_receive_flow_stops_and_goes_without_loss(spi_module):
    m = spi_module
    master = m.master
    drain(master)
    # Paused, the module cannot echo: its queue fills, then its receive ring,
    # and it announces stop; the master honours it and loses nothing.
    master.pause()
    count = TX_QUEUE + RX_RING + 1000
    master.send(b"x" * count)
    deadline = time.monotonic() + 20
    while not master.decoder.module_stopped:
        assert time.monotonic() < deadline, "no stop announced"
        if not master.pump():
            master.link.wait_report(0.01)
    assert master.decoder.codes[-1] == sm.CODE_STOP
    assert master._data, "the master held bytes back"
    master.resume()
    master.flush(timeout=30)
    echoed = master.read_until(b"x" * count, timeout=30)
    assert echoed == b"x" * count
    assert sm.CODE_GO in master.decoder.codes
    assert master.link.drop and not master.link.drop_seen
    master.send("\r")  # ends the line of x
    drain(master)
    assert master.command("AT") == b"AT\r\n[OK]\r\n"


def test_master_flooding_a_full_ring_loses_bytes_and_drop_falls(spi_module):
    m = spi_module
    link = m.master.link
    drain(m.master)
    link.exchange(bytes([sm.ESCAPE, sm.CODE_STOP]))
    sent = 0
    while link.drop and sent < 20000:
        link.exchange(b"y" * 256)  # ignores every stop
        sent += 256
    assert not link.drop, "the drop line never fell"
    assert control_fields(m, "gpio get 9")["level"] == "0"
    assert control_fields(m, "spi")["drop"] == "0"
    link.exchange(bytes([sm.ESCAPE, sm.CODE_GO]))
    master = sm.Master(link)
    echoed = drain(master, quiet=1.0)
    assert 0 < echoed.count(b"y") < sent
    master.send("\r")
    drain(master)
    assert master.command("AT") == b"AT\r\n[OK]\r\n"


# ---- the link itself ----------------------------------------------------------------------


def test_disconnect_and_reconnect(spi_module):
    m = spi_module
    master = m.master
    drain(master)
    master.send("AT+MS")
    master.flush()
    master.link.exchange(b"PI=?")  # answers left unread by the closing master
    master.link.sock.sendall(bytes([sm.IDLE]) * 3000)
    master.link.close()
    deadline = time.monotonic() + 5
    while control_fields(m, "spi")["client"] != "no":
        assert time.monotonic() < deadline
        time.sleep(0.02)
    # A new master gets its own answers only, and the module kept the line.
    link = sm.SpiLink(m.spi_path)
    link.exchange(bytes([sm.IDLE] * 10))
    # Answers owed to the first master never reach this one.
    link.wait_report(0.5)
    fresh = sm.Master(link)
    out = fresh.command("")
    assert out.endswith(b"2,9\r\n[OK]\r\n"), out


def test_second_master_waits_for_the_first(spi_module):
    m = spi_module
    second = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    second.connect(str(m.spi_path))
    second.settimeout(0.5)
    with pytest.raises(socket.timeout):
        second.recv(2)
    m.master.link.close()
    second.settimeout(5)
    report = second.recv(2)
    assert len(report) == 2 and not report[0] & sm.WIRE_ANSWER
    second.close()


def test_exchanges_during_a_restart_are_answered_as_lost(spi_module):
    m = spi_module
    link = m.master.link
    drain(m.master)
    assert m.control("freeze 3000") == "OK frozen ms=3000"
    # A frozen firmware cannot answer; a pin reset ends it with bytes unanswered.
    link.sock.sendall(b"ab")
    time.sleep(0.2)
    stopper = threading.Timer(0.3, lambda: m.control("reset"))
    stopper.start()
    deadline = time.monotonic() + 10
    got = bytearray()
    while len(got) < 2:
        assert time.monotonic() < deadline
        for status, data in link._messages():
            if status & sm.WIRE_ANSWER:
                assert status & sm.WIRE_NO_MODULE
                got.append(data)
        link._receive(0.1)
    stopper.join()
    assert bytes(got) == b"\xFF\xFF"
    master = sm.Master(link)
    master.read_until(BANNER)
    assert master.command("AT") == b"AT\r\n[OK]\r\n"
