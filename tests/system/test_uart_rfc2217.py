"""The serial endpoint as an RFC 2217 access server, driven by pyserial's
own rfc2217:// client: line settings, modem lines and every byte value."""

import re
import shutil
import subprocess
import threading
import time

import pytest
import serial

from conftest import BANNER, Module
from socket_peers import PEER, TcpPeer, join
from test_uart_timing import BUSY_WORLD

pytestmark = [pytest.mark.uart_pace(True),
              # pyserial's client thread uses names Python has deprecated
              pytest.mark.filterwarnings("ignore::DeprecationWarning")]



class TelnetModule(Module):
    """A module whose serial endpoint is --uart rfc2217; port is pyserial's client."""

    def start(self):
        if self.control_path.exists():
            self.control_path.unlink()
        self._log = open(self.stderr_path, "ab")
        cmd = [self.sim, "--uart", "rfc2217:127.0.0.1:0", "--control", str(self.control_path),
               "--flash", str(self.flash), *self.args]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + 20
        while not (found := re.search(r"uart rfc2217:127\.0\.0\.1:(\d+)", self.log())) or \
                not self.control_path.exists():
            assert self.proc.poll() is None and time.monotonic() < deadline, self.log()
            time.sleep(0.02)
        self.port = serial.serial_for_url(f"rfc2217://127.0.0.1:{found.group(1)}", baudrate=115200,
                                          timeout=0.05)
        # pyserial empties its input once the line is set up: a restart now
        # gives the client the module's banner.
        self.control("reset")


@pytest.fixture
def telnet_module(uart_flash, tmp_path, request):
    modules = []

    def make(args=(), pace=True):
        flash = tmp_path / f"t{len(modules)}.bin"
        shutil.copy(uart_flash, flash)
        workdir = tmp_path / f"t{len(modules)}"
        workdir.mkdir()
        m = TelnetModule(workdir, flash=flash, args=args, pace=pace, wait_host=False)
        modules.append(m)
        m.read_until(BANNER)
        return m

    yield make
    for m in modules:
        m.stop()
    assert not [f for m in modules for f in m.faults()]


def wait_for(condition, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what
        time.sleep(0.02)


def test_modem_lines_and_line_settings(telnet_module, tmp_path):
    world = tmp_path / "busy.toml"
    world.write_text(BUSY_WORLD)
    m = telnet_module(args=["--world", str(world)])
    assert m.port.cts  # the module's RTS is low: send
    assert m.control("cts") == "OK cts=low"
    m.port.rts = False  # the host's RTS is the module's CTS
    wait_for(lambda: m.control("cts") == "OK cts=high", "CTS did not follow the host's RTS")
    m.port.rts = True
    wait_for(lambda: m.control("cts") == "OK cts=low", "CTS did not follow the host's RTS")
    # A busy main loop and a flood: the ring fills, RTS rises, CTS drops.
    m.write("AT+WWPS=0\r")
    m.read_until(b"AT+WWPS=0\r\n")
    m.write(b"x" * 3000)
    wait_for(lambda: not m.port.cts, "CTS did not drop with the module's RTS", timeout=5)
    wait_for(lambda: m.port.cts, "CTS did not return once the module read", timeout=20)
    m.read_for(0.5)
    m.port.baudrate = 9600
    m.write("\rAT\r")
    m.read_until(b"[ERROR")  # the x's made a bad command; the line still carries bytes
    assert re.search(r"uart: host 9600 8N1, module 115200 8N1", m.log())


def test_a_megabyte_of_every_byte_value_both_ways(telnet_module):
    m = telnet_module(pace=False)
    address, stream = join(m)
    peer = TcpPeer()
    stream.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    data = bytes(range(256)) * 4096
    received = bytearray()

    def receive():
        while len(received) < len(data):
            chunk = conn.recv(65536)
            if not chunk:
                break
            received.extend(chunk)

    reader = threading.Thread(target=receive)
    reader.start()
    m.write(data)
    reader.join(60)
    assert bytes(received) == data
    conn.sendall(data)
    assert stream.exactly(len(data), timeout=60) == data
    conn.close()
    peer.close()


def test_host_rts_holds_the_module_output_with_hardware_flow_control(telnet_module):
    m = telnet_module()
    m.write("AT+USET=115200,N,8,1,HW\r")
    m.read_until(b"[OK]\r\n")
    m.read_until(BANNER)
    m.port.rts = False  # the module's CTS high: its transmitter holds
    wait_for(lambda: m.control("cts") == "OK cts=high", "CTS did not follow the host's RTS")
    m.write("AT\r")
    assert b"[OK]" not in m.read_for(1.0)
    m.port.rts = True
    assert m.read_until(b"AT\r\n[OK]\r\n")
