"""Fixtures that run the virtual module and talk to it as a host MCU would:
bytes over its serial endpoint, and the board's control socket."""

import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest
import serial

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "tools"))
import fleet  # noqa: E402  (its control client)

SIM = os.environ.get("TARKO_SIM", str(REPO / "build" / "tarko310-sim"))
MAC = "02:11:22:33:44:55"
BANNER = b"Tarko310 Version 1.0.0.0 (Orvane Co.Ltd)\r\n"
# What the board or the sanitizers print when the firmware misbehaves.
FAULT_MARKERS = ("firmware crashed", "AddressSanitizer", "runtime error:", "LeakSanitizer",
                 "ThreadSanitizer")


class Module:
    """One virtual module: the board process, its PTY and its control socket."""

    def __init__(self, workdir, flash=None, args=(), spi=False):
        self.dir = pathlib.Path(workdir)
        self.link = self.dir / "uart"
        self.control_path = self.dir / "control"
        # With spi, the module's SPI slave is a socket here (tools/spi_master.py).
        self.spi_path = self.dir / "spi" if spi else None
        self.flash = pathlib.Path(flash) if flash else self.dir / "flash.bin"
        self.stderr_path = self.dir / "board.log"
        self.args = list(args)
        self.proc = None
        self.port = None
        self.start()

    # -- process -------------------------------------------------------------
    def start(self):
        endpoints = [self.link, self.control_path] + ([self.spi_path] if self.spi_path else [])
        for p in endpoints:
            if p.is_symlink() or p.exists():
                p.unlink()
        self._log = open(self.stderr_path, "ab")
        cmd = [SIM, "--uart", "pty", "--uart-link", str(self.link),
               "--control", str(self.control_path), "--flash", str(self.flash),
               "--mac", MAC, "--wait-host", *self.args]
        if self.spi_path:
            cmd += ["--spi", str(self.spi_path)]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL,
                                     stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + 20
        while not all(p.exists() for p in endpoints):
            if self.proc.poll() is not None:
                raise RuntimeError("board exited: " + self.log())
            if time.monotonic() > deadline:
                raise RuntimeError("board did not come up: " + self.log())
            time.sleep(0.02)
        self.port = serial.Serial(str(self.link), timeout=0.05)

    def stop(self):
        if self.port:
            self.port.close()
            self.port = None
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self._log.close()

    def log(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def faults(self):
        text = self.log()
        return [line for line in text.splitlines() if any(m in line for m in FAULT_MARKERS)]

    # -- serial --------------------------------------------------------------
    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.port.write(data)

    def read_for(self, seconds):
        """Everything the module sends within the given time."""
        out = bytearray()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            out += self.port.read(65536)
        return bytes(out)

    def read_until(self, expected, timeout=10.0):
        """Read until expected has arrived; returns all bytes read so far."""
        if isinstance(expected, str):
            expected = expected.encode()
        out = bytearray()
        deadline = time.monotonic() + timeout
        while expected not in out:
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {expected!r}; got {bytes(out)!r}")
            out += self.port.read(max(1, self.port.in_waiting))
        return bytes(out)

    def expect_exact(self, expected, timeout=10.0, quiet=0.3):
        """The next bytes are exactly expected, followed by silence."""
        got = self.read_until(expected, timeout) if expected else b""
        got += self.read_for(quiet)
        assert got == expected, f"expected {expected!r}, got {got!r}"

    def command(self, line, timeout=10.0, end=b"]\r\n"):
        """Send a command line ending in CR; return the bytes up to its status line."""
        self.write(line + "\r")
        return self.read_until(end, timeout)

    # -- board control -----------------------------------------------------------
    def control(self, line, timeout=10.0):
        return fleet.control(self.control_path, line, timeout)

    def resets(self):
        answer = self.control("resets")
        fields = dict(item.split("=", 1) for item in answer.split()[1:])
        return int(fields["count"]), fields["cause"]

    def wait_resets(self, count, timeout=20.0):
        deadline = time.monotonic() + timeout
        while self.resets()[0] < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"reset count did not reach {count}: {self.resets()}")
            time.sleep(0.05)

    def select_uart(self):
        """Factory profile: the first byte selects the UART and restarts."""
        self.read_until(BANNER)
        self.write(b"\r")
        self.read_until(b"[OK]\r\n")
        self.read_until(BANNER)


@pytest.fixture(scope="session")
def uart_flash(tmp_path_factory):
    """A flash image of a factory module whose host interface is the UART."""
    workdir = tmp_path_factory.mktemp("template")
    m = Module(workdir)
    try:
        m.select_uart()
    finally:
        m.stop()
    return m.flash


@pytest.fixture
def make_module(tmp_path):
    """Factory for modules; each is stopped and checked for faults at the end."""
    modules = []

    def make(flash=None, args=(), name=None, spi=False):
        workdir = tmp_path / (name or f"m{len(modules)}")
        workdir.mkdir()
        m = Module(workdir, flash=flash, args=args, spi=spi)
        modules.append(m)
        return m

    yield make
    for m in modules:
        m.stop()
    faults = [f for m in modules for f in m.faults()]
    assert not faults, "firmware faults:\n" + "\n".join(faults)


@pytest.fixture
def module(make_module, uart_flash, tmp_path):
    """A factory-set module on the UART, its banner already read."""
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    m = make_module(flash=flash)
    m.read_until(BANNER)
    return m
