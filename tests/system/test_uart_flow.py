"""Flow control on the host UART: a host that honours RTS loses nothing; a
host that ignores it overruns the receive ring, which keeps only the newest
bytes, and the module carries on."""

import shutil
import socket
import threading
import time

import pytest

from socket_peers import PEER, TcpPeer, join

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


class Writer(threading.Thread):
    """Writes data to the module in small pieces."""

    def __init__(self, m, data):
        super().__init__()
        self.m, self.data = m, data
        self.start()

    def run(self):
        for offset in range(0, len(self.data), 4096):
            self.m.write(self.data[offset:offset + 4096])


def wait_until_stopped(writer, uart_log, quiet=0.5, timeout=30.0):
    """Waits until the module takes no more bytes: the host still has some to
    write, and for a while nothing has crossed the line (the traffic log,
    which records every burst and every change of RTS, stays as it is)."""
    deadline = time.monotonic() + timeout
    size, since = -1, time.monotonic()
    while True:
        assert writer.is_alive(), "the module took the whole stream"
        now_size = uart_log.stat().st_size
        if now_size != size:
            size, since = now_size, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return
        assert time.monotonic() < deadline, "the module never stopped taking bytes"
        time.sleep(0.02)


RUNS = 12


def test_rts_is_high_whenever_the_module_takes_no_more_bytes(make_module, uart_flash, tmp_path):
    """Data mode towards a TCP peer that stops reading: the module stops
    reading its ring, the host writes until it is held back, and RTS must
    then read high, however much of the stream queued on the line first.
    Each run stops the module at another place in its ring."""
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    uart_log = tmp_path / "uart.log"
    module = make_module(flash=flash, args=["--uart-log", str(uart_log)])
    module.read_until(b"(Orvane Co.Ltd)\r\n")
    address, stream = join(module)
    peer = TcpPeer()
    peer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    stream.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    size = 1_000_000  # well beyond what the line, the module and the network hold
    for run in range(RUNS):
        data = bytes([0x30 + run]) * size
        writer = Writer(module, data)
        wait_until_stopped(writer, uart_log)
        levels = [module.control("rts") for _ in range(5)]
        assert levels == ["OK rts=high"] * 5, f"run {run}: {levels} while the module takes no more bytes"
        received = bytearray()
        while len(received) < size:
            chunk = conn.recv(1 << 20)
            assert chunk, f"run {run}: the peer's connection ended"
            received += chunk
        writer.join(30)
        assert bytes(received) == data, f"run {run}: the stream arrived changed"
        wait_rts(module, "low")
    conn.close()
    peer.close()
