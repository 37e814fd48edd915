"""The serial endpoints that emulators expect: --uart connect:HOST:PORT
(the board connects out to a listening serial port and comes back when it
goes away) and the ",telnet" option on the TCP endpoints, driven by a real
telnet program and by a listening peer that negotiates."""

import os
import pty
import re
import select
import socket
import subprocess
import time

import pytest

from conftest import BANNER, FAULT_MARKERS, Module, find_simulator
from tarko310sim import end_process
from qemu_board import free_port

TELNET = "/usr/bin/telnet"
TELNET_GREETING = b"\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"  # QEMU's: WILL ECHO, SGA, BINARY; DO BINARY


def wait_for(condition, what, timeout=15.0):
    """Polls condition; what (a text, or a function giving one) explains a time-out."""
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, what() if callable(what) else what
        time.sleep(0.02)


def crossed(traffic, direction):
    """The bytes a traffic log (--uart-log) recorded in one direction, as logged."""
    return "".join(line.split(" ", 2)[2] for line in traffic.read_text(errors="replace").splitlines()
                   if line.split(" ", 2)[1:2] == [direction])


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class SocketPort:
    """An accepted connection with the little of pyserial that Module uses."""

    in_waiting = 4096

    def __init__(self, conn):
        self.conn = conn
        self.conn.settimeout(0.05)

    def read(self, size):
        try:
            return self.conn.recv(size)
        except socket.timeout:
            return b""

    def write(self, data):
        self.conn.sendall(data)

    def close(self):
        self.conn.close()


class Listener:
    """The far side: a serial port that listens on a fixed port, as an
    emulator's does; it may go away and come back on the same port."""

    def __init__(self, port):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(1)

    def accept(self, timeout=15.0):
        self.sock.settimeout(timeout)
        conn, _ = self.sock.accept()
        return conn

    def close(self):
        self.sock.close()


class ConnectModule(Module):
    """A module whose serial endpoint is --uart connect:127.0.0.1:PORT
    (with extra, e.g. ",telnet"); port is None until take() accepts it."""

    def __init__(self, workdir, far_port, extra="", **kwargs):
        self.far_port = far_port
        self.extra = extra
        super().__init__(workdir, **kwargs)

    def start(self):
        if self.control_path.exists():
            self.control_path.unlink()
        self._log = open(self.stderr_path, "ab")
        cmd = [self.sim, "--uart", f"connect:127.0.0.1:{self.far_port}{self.extra}",
               "--control", str(self.control_path), "--flash", str(self.flash), *self.args]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        wait_for(lambda: self.control_path.exists() or self.proc.poll() is not None, "no control socket")
        assert self.proc.poll() is None, self.log()

    def take(self, listener):
        self.port = SocketPort(listener.accept())

    def states(self):
        """The connection changes the board reported, in order."""
        return re.findall(r"uart connect:\S+ (connected|not connected \([^)]*\))", self.log())


@pytest.fixture
def connect_module(tmp_path):
    modules = []

    def make(far_port, **kwargs):
        m = ConnectModule(tmp_path / f"m{len(modules)}", far_port, **kwargs)
        modules.append(m)
        return m

    yield make
    for m in modules:
        m.stop()
    assert not [f for m in modules for f in m.faults()]


def test_connect_waits_for_the_far_side_and_comes_back_after_it_closes(connect_module, tmp_path):
    far_port = free_port()
    traffic = tmp_path / "traffic.log"
    m = connect_module(far_port, args=["--uart-log", str(traffic)])

    # Nobody listens yet: one line, then quiet retries with a back-off.
    wait_for(lambda: m.states(), "no connection state reported")
    cpu_before = cpu_seconds(m.proc.pid)
    time.sleep(2.0)
    assert cpu_seconds(m.proc.pid) - cpu_before < 0.5, "the board spins while the far side is away"
    assert m.states() == ["not connected (Connection refused)"]

    # The far side comes up: the board connects; --wait-host powers the
    # module on then, so the whole power-on output arrives.
    listener = Listener(far_port)
    m.take(listener)
    m.select_uart()
    assert m.command("AT") == b"AT\r\n[OK]\r\n"

    # It closes and goes away: the module runs on, and what it sends
    # meanwhile is lost as on an open line (here the banner of a reset).
    m.port.close()
    listener.close()
    wait_for(lambda: len(m.states()) == 3, "the lost connection was not reported")
    banners = crossed(traffic, "m>h").count("Orvane Co.Ltd")
    m.reset()
    wait_for(lambda: crossed(traffic, "m>h").count("Orvane Co.Ltd") > banners,
             lambda: "the module did not restart: " + m.log() + traffic.read_text(errors="replace"))

    # It comes back on the same port: the board reconnects by itself.
    listener = Listener(far_port)
    m.take(listener)
    assert m.command("AT") == b"AT\r\n[OK]\r\n"  # nothing of the banner
    wait_for(lambda: len(m.states()) == 4, "the new connection was not reported")
    assert m.states() == ["not connected (Connection refused)", "connected",
                          "not connected (closed by the far side)", "connected"]
    listener.close()

    # The traffic log records the bytes on this endpoint as on the others.
    assert crossed(traffic, "h>m") == "\\x0dAT\\x0dAT\\x0d"
    assert crossed(traffic, "m>h").endswith("AT\\x0d\\x0a[OK]\\x0d\\x0a")


def test_connect_to_a_name_that_does_not_resolve_stops_the_start(tmp_path):
    run = subprocess.run([find_simulator(), "--uart", "connect:no-such-host.invalid:7000",
                          "--flash", str(tmp_path / "flash.bin")], capture_output=True, text=True, timeout=30)
    assert run.returncode == 1
    assert "cannot resolve no-such-host.invalid" in run.stderr


def test_connect_telnet_answers_an_emulators_negotiation_and_escapes_0xff(connect_module, tmp_path):
    # A listening serial port that speaks telnet, as QEMU's "telnet=on"
    # does: its opening, a malformed command, a window-size
    # subnegotiation, and 0xFF as data (doubled).
    far_port = free_port()
    traffic = tmp_path / "traffic.log"
    listener = Listener(far_port)
    m = connect_module(far_port, extra=",telnet", args=["--uart-log", str(traffic)])
    m.take(listener)
    m.port.write(TELNET_GREETING)
    # The board's answers: it lets the far side echo and go binary, and
    # refuses to echo itself.
    power_on = m.read_until(BANNER)
    assert power_on.startswith(b"\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"), power_on
    m.write(b"\r")
    m.read_until(b"[OK]\r\n")
    m.read_until(BANNER)
    m.write(b"\xff\xf1\xff\x01\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0" + b"AT+\xff\xff\r")
    reply = m.read_until(b"]\r\n")
    # The module's echo of 0xFF comes doubled; the firmware saw one byte.
    assert reply == b"AT+\xff\xff\r\n[ERROR: INVALID INPUT]\r\n", reply
    assert crossed(traffic, "h>m").endswith("AT+\\xff\\x0d")
    assert m.command("AT") == b"AT\r\n[OK]\r\n"
    listener.close()


def test_tcp_telnet_with_a_telnet_program(tmp_path):
    # Debian's telnet on a terminal of its own: it negotiates, goes to
    # character mode (the module echoes) and passes 0xFF doubled.
    traffic = tmp_path / "traffic.log"
    stderr_path = tmp_path / "board.log"
    cmd = [find_simulator(), "--uart", "tcp:127.0.0.1:0,telnet", "--wait-host", "--uart-log", str(traffic),
           "--control", str(tmp_path / "control"), "--flash", str(tmp_path / "flash.bin")]
    board_log = lambda: stderr_path.read_text(errors="replace")  # noqa: E731
    master, slave = pty.openpty()
    client = None
    with open(stderr_path, "ab") as log:
        board = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        listening = re.compile(r"uart tcp:127\.0\.0\.1:(\d+),telnet")
        wait_for(lambda: listening.search(board_log()), "the board did not start")
        port = listening.search(board_log()).group(1)
        client = subprocess.Popen([TELNET, "-8", "-E", "127.0.0.1", port], stdin=slave, stdout=slave,
                                  stderr=slave, close_fds=True)
        screen = bytearray()

        def until(expected, timeout=15.0):
            deadline = time.monotonic() + timeout
            while expected not in screen:
                assert time.monotonic() < deadline, f"waiting for {expected!r}; screen {bytes(screen)!r}"
                if select.select([master], [], [], 0.05)[0]:
                    screen.extend(os.read(master, 4096))
            found = bytes(screen)
            del screen[:]
            return found

        until(BANNER)
        os.write(master, b"\r")
        until(b"[OK]\r\n")
        until(BANNER)
        os.write(master, b"AT\r")
        assert until(b"]\r\n").endswith(b"AT\r\n[OK]\r\n")
        os.write(master, b"AT+\xff\r")
        assert until(b"]\r\n").endswith(b"AT+\xff\r\n[ERROR: INVALID INPUT]\r\n")
        # The firmware got the data bytes alone, 0xFF once.
        assert crossed(traffic, "h>m") == "\\x0dAT\\x0dAT+\\xff\\x0d"
    finally:
        if client:
            client.kill()
            client.wait()
        os.close(master)
        os.close(slave)
        end_process(board)
    assert not [line for line in board_log().splitlines() if any(m in line for m in FAULT_MARKERS)]
