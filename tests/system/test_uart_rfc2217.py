"""The serial endpoint as an RFC 2217 access server, driven by pyserial's
own rfc2217:// client: line settings, modem lines and every byte value."""

import re
import shutil
import socket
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
    """A module whose serial endpoint is --uart rfc2217; port is pyserial's
    client unless open_port is False."""

    def __init__(self, *args, open_port=True, **options):
        self.open_port = open_port
        super().__init__(*args, **options)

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
        self.address = ("127.0.0.1", int(found.group(1)))
        self.url = f"rfc2217://127.0.0.1:{found.group(1)}"
        if self.open_port:
            self.port = serial.serial_for_url(self.url, baudrate=115200, timeout=0.05)


@pytest.fixture
def telnet_module(uart_flash, tmp_path, request):
    modules = []

    def make(args=(), pace=True, open_port=True):
        flash = tmp_path / f"t{len(modules)}.bin"
        shutil.copy(uart_flash, flash)
        workdir = tmp_path / f"t{len(modules)}"
        workdir.mkdir()
        # --wait-host: the module powers on once the client has opened its port.
        m = TelnetModule(workdir, flash=flash, args=args, pace=pace, open_port=open_port)
        modules.append(m)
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
    m.read_until(BANNER)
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
    m.read_until(BANNER)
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
    m.read_until(BANNER)
    m.write("AT+USET=115200,N,8,1,HW\r")
    m.read_until(b"[OK]\r\n")
    m.read_until(BANNER)
    m.port.rts = False  # the module's CTS high: its transmitter holds
    wait_for(lambda: m.control("cts") == "OK cts=high", "CTS did not follow the host's RTS")
    m.write("AT\r")
    assert b"[OK]" not in m.read_for(1.0)
    m.port.rts = True
    assert m.read_until(b"AT\r\n[OK]\r\n")


# FLOWCONTROL-SUSPEND: the client asks for no serial data for now.
SUSPEND = b"\xff\xfa\x2c\x08\xff\xf0"
SERVER_OPENING = b"\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03"  # WILL BINARY, DO BINARY, WILL SGA


def test_a_client_that_suspends_and_leaves_frees_the_endpoint(telnet_module):
    m = telnet_module()
    m.read_until(BANNER)
    m.port.close()
    # A client that suspends the module's output and then sends commands
    # until the echo it holds back stalls the module and RTS holds it back;
    # then it closes (cleanly: it has read what it was sent).
    client = socket.create_connection(m.address)
    opening = b""
    while len(opening) < len(SERVER_OPENING):
        opening += client.recv(64)
    assert opening == SERVER_OPENING
    client.sendall(SUSPEND + b"AT\r" * 5000)
    wait_for(lambda: m.control("rts") == "OK rts=high", "the held-back echo never stalled the module")
    client.close()
    # The next client is served, with the module's output flowing again.
    m.port = serial.serial_for_url(m.url, baudrate=115200, timeout=0.05)
    m.write("AT\r")
    m.read_until(b"AT\r\n[OK]\r\n", timeout=20)
    wait_for(lambda: m.control("rts") == "OK rts=low", "RTS stayed high")


class DistantLink:
    """A TCP hop that delays what the client sends by a fixed time, as a
    network between an RFC 2217 client and its access server does."""

    def __init__(self, target, delay):
        self.target, self.delay = target, delay
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = self.listener.getsockname()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        client, _ = self.listener.accept()
        server = socket.create_connection(self.target)
        threading.Thread(target=self._pass, args=(server, client, 0), daemon=True).start()
        self._pass(client, server, self.delay)

    @staticmethod
    def _pass(source, sink, delay):
        try:
            while chunk := source.recv(65536):
                time.sleep(delay)  # pieces keep their order; what follows waits too
                sink.sendall(chunk)
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


@pytest.mark.parametrize("delay", [0, 0.15], ids=["local", "distant"])
def test_wait_host_gives_the_banner_to_a_script_that_reads_after_opening(telnet_module, delay):
    # pyserial empties what it has received as its last step in opening the
    # port; the module powers on only after that.
    m = telnet_module(open_port=False)
    address = DistantLink(m.address, delay).address if delay else m.address
    m.port = serial.serial_for_url("rfc2217://%s:%d" % address, timeout=5)
    assert m.port.read_until(BANNER).endswith(BANNER)
    m.port.write(b"AT\r")
    assert m.port.read_until(b"[OK]\r\n").endswith(b"AT\r\n[OK]\r\n")
    assert m.log().count("firmware started") == 1


def test_wait_host_powers_on_for_a_client_that_never_purges(telnet_module):
    m = telnet_module(open_port=False)
    with socket.create_connection(m.address) as client:
        client.settimeout(10)
        received = b""
        while BANNER not in received:
            chunk = client.recv(4096)
            assert chunk, received
            received += chunk
    assert received.startswith(SERVER_OPENING)
