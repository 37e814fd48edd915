"""One virtual module: the simulator process, its serial link (a PTY) and its
board control socket, all in one directory of its own."""

import os
import pathlib
import re
import shutil
import socket
import subprocess
import time

import serial

BANNER = b"Tarko310 Version 1.0.0.0 (Orvane Co.Ltd)\r\n"
# A fixed chip MAC, so addresses derived from it are the same in every run.
MAC = "02:11:22:33:44:55"
# What the board or the sanitizers print when the firmware misbehaves.
FAULT_MARKERS = ("firmware crashed", "AddressSanitizer", "runtime error:", "LeakSanitizer",
                 "ThreadSanitizer")
# A command's reply ends with its status line: "[OK]" or "[ERROR...]";
# notifications such as "[CONNECT 0]" do not end it.
STATUS = re.compile(rb"\[(?:OK|ERROR[^\]\r\n]*)\]\r\n")


class ModuleError(AssertionError):
    """The module did not answer as expected, or the simulator did not start.
    An AssertionError, so test frameworks report it as a failed check."""


def end_process(proc, grace=10.0):
    """Ends a simulator (or any child) that may still run: SIGTERM, then
    SIGKILL once grace seconds have passed."""
    if proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def find_simulator():
    """TARKO_SIM, else the checkout's build/tarko310-sim, else tarko310-sim on PATH."""
    if os.environ.get("TARKO_SIM"):
        return os.environ["TARKO_SIM"]
    checkout = pathlib.Path(__file__).resolve().parents[2] / "build" / "tarko310-sim"
    if checkout.exists():
        return str(checkout)
    found = shutil.which("tarko310-sim")
    if found:
        return found
    raise ModuleError("tarko310-sim not found: build it (make build) or set TARKO_SIM")


def fields(answer):
    """'OK a=1 b=x' -> {'a': '1', 'b': 'x'}; words without '=' are left out."""
    return dict(item.split("=", 1) for item in answer.split()[1:] if "=" in item)


def control(path, line, timeout=10.0):
    """One command on the control socket at path; its answer line."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(str(path))
        s.sendall(line.encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    return answer.decode(errors="replace").strip()


class Module:
    """A simulator started in workdir: serial link workdir/uart, control socket
    workdir/control, flash file workdir/flash.bin unless flash is given, the
    board's log in workdir/board.log. args are further tarko310-sim options
    (any of --help's). With wait_host the module powers on once this object
    holds the link, so the power-on banner is never lost. With pace False the
    serial link runs unpaced (--uart-pace off), for tests that move much data.
    The link is opened at 115200 8N1, the module's factory settings."""

    def __init__(self, workdir, flash=None, args=(), spi=False, mac=MAC, wait_host=True, sim=None, pace=True):
        self.dir = pathlib.Path(workdir)
        self.dir.mkdir(parents=True, exist_ok=True)
        self.link = self.dir / "uart"
        self.control_path = self.dir / "control"
        # With spi, the module's SPI slave is a socket here (tools/spi_master.py).
        self.spi_path = self.dir / "spi" if spi else None
        self.flash = pathlib.Path(flash) if flash else self.dir / "flash.bin"
        self.stderr_path = self.dir / "board.log"
        self.sim = sim or find_simulator()
        self.args = list(args)
        if mac:
            self.args = ["--mac", mac, *self.args]
        if wait_host:
            self.args.append("--wait-host")
        if not pace:
            self.args += ["--uart-pace", "off"]
        self.proc = None
        self.port = None
        self._log = None
        self.start()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # -- process -------------------------------------------------------------
    def start(self):
        endpoints = [self.link, self.control_path] + ([self.spi_path] if self.spi_path else [])
        for p in endpoints:
            if p.is_symlink() or p.exists():
                p.unlink()
        self._log = open(self.stderr_path, "ab")
        cmd = [self.sim, "--uart", "pty", "--uart-link", str(self.link),
               "--control", str(self.control_path), "--flash", str(self.flash), *self.args]
        if self.spi_path:
            cmd += ["--spi", str(self.spi_path)]
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + 20
        while not all(p.exists() for p in endpoints):
            if self.proc.poll() is not None:
                raise ModuleError("board exited: " + self.log())
            if time.monotonic() > deadline:
                raise ModuleError("board did not come up: " + self.log())
            time.sleep(0.02)
        self.port = serial.Serial(str(self.link), baudrate=115200, timeout=0.05)

    def stop(self):
        """Close the link and end the simulator (SIGTERM, then SIGKILL)."""
        if self.port:
            self.port.close()
            self.port = None
        if self.proc:
            end_process(self.proc)
        if self._log:
            self._log.close()
            self._log = None

    def log(self):
        """The simulator's diagnostic lines so far."""
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    def faults(self):
        """Log lines that tell of a firmware crash or a sanitizer report."""
        return [line for line in self.log().splitlines() if any(m in line for m in FAULT_MARKERS)]

    # -- serial --------------------------------------------------------------
    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.port.write(data)

    send = write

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
                raise ModuleError(f"timed out waiting for {expected!r}; got {bytes(out)!r}")
            out += self.port.read(max(1, self.port.in_waiting))
        return bytes(out)

    def expect(self, pattern, timeout=10.0):
        """Read until pattern (bytes, str, or a compiled bytes regex) has come.
        Returns the re.Match for a regex, else all bytes read so far."""
        if isinstance(pattern, str):
            pattern = pattern.encode()
        if isinstance(pattern, bytes):
            return self.read_until(pattern, timeout)
        out = bytearray()
        deadline = time.monotonic() + timeout
        while True:
            found = pattern.search(bytes(out))
            if found:
                return found
            if time.monotonic() > deadline:
                raise ModuleError(f"timed out waiting for /{pattern.pattern!r}/; got {bytes(out)!r}")
            out += self.port.read(max(1, self.port.in_waiting))

    def expect_exact(self, expected, timeout=10.0, quiet=0.3):
        """The next bytes are exactly expected, followed by silence."""
        got = self.read_until(expected, timeout) if expected else b""
        got += self.read_for(quiet)
        if got != expected:
            raise ModuleError(f"expected {expected!r}, got {got!r}")

    def command(self, line, timeout=10.0, end=None):
        """Send a command line ending in CR; return the bytes up to its status
        line ("[OK]" or "[ERROR...]"), the echo and any notifications that
        came first included. end (bytes) waits for something else instead,
        e.g. the echo alone at message level 1, where no status line comes."""
        self.write(line + "\r")
        if end is not None:
            return self.read_until(end, timeout)
        out = bytearray()
        deadline = time.monotonic() + timeout
        while not STATUS.search(out):
            if time.monotonic() > deadline:
                raise ModuleError(f"no status line for {line!r}; got {bytes(out)!r}")
            out += self.port.read(max(1, self.port.in_waiting))
        return bytes(out)

    def select_uart(self):
        """Factory profile: the first byte selects the UART and restarts."""
        self.read_until(BANNER)
        self.write(b"\r")
        self.read_until(b"[OK]\r\n")
        self.read_until(BANNER)

    # -- board control -------------------------------------------------------
    def control(self, line, timeout=10.0):
        """One control command; its answer line, e.g. "OK link=on data=off"."""
        return control(self.control_path, line, timeout)

    def _checked(self, line):
        answer = self.control(line)
        if not answer.startswith("OK"):
            raise ModuleError(f"control {line!r}: {answer}")
        return answer

    def resets(self):
        """(resets since the simulator started, cause of the last one)."""
        answer = fields(self._checked("resets"))
        return int(answer["count"]), answer["cause"]

    def wait_resets(self, count, timeout=20.0):
        deadline = time.monotonic() + timeout
        while self.resets()[0] < count:
            if time.monotonic() > deadline:
                raise ModuleError(f"reset count did not reach {count}: {self.resets()}")
            time.sleep(0.05)

    def reset(self):
        """Pin reset: the firmware restarts now."""
        return fields(self._checked("reset"))

    def leds(self):
        """{'link': 'on'|'off', 'data': 'on'|'off'}"""
        return fields(self._checked("leds"))

    def gpio(self, pin):
        """{'mode': 'input'|'output'|'unset', 'level': '0'|'1'} of a pin."""
        return fields(self._checked(f"gpio get {pin}"))

    def gpio_set(self, pin, level):
        """Drive a level onto a pin from outside."""
        return self._checked(f"gpio set {pin} {int(level)}")

    def gpio_release(self, pin):
        return self._checked(f"gpio release {pin}")

    def rts(self):
        """The module's RTS line: 'high' (hold back) or 'low'."""
        return fields(self._checked("rts"))["rts"]

    def cts(self, high):
        return self._checked(f"cts {'high' if high else 'low'}")

    def freeze(self, ms):
        """Stop the firmware for ms milliseconds, as a hung CPU."""
        return self._checked(f"freeze {int(ms)}")

    def status(self):
        return fields(self._checked("status"))

    def button(self, action=None, *numbers):
        """The function button: None (state), 'press', 'release', or
        'presses' with N [GAP_MS [HOLD_MS]]."""
        line = " ".join(["button", *([action] if action else []), *(str(n) for n in numbers)])
        return fields(self._checked(line))

    def world(self):
        """The radio world: the whole answer, one line per access point."""
        return self._checked("world")

    def ap(self, selector, *change):
        """Show or change an access point (index or BSSID): ap(0, 'out'),
        ap(0, 'rssi', -70), ap(0, 'wps', 'pbc')."""
        return self._checked(" ".join(["ap", str(selector), *(str(c) for c in change)]))

    def assoc(self):
        return self._checked("assoc")

    def link_conditions(self, ap, clear=False, **conditions):
        """Link conditions of an access point (index) or of 'softap': show them
        (no conditions), set them, link_conditions(0, latency_ms=80), or
        clear them, link_conditions(0, clear=True)."""
        words = ["link", str(ap), *(["clear"] if clear else [])]
        words += [f"{key}={value}" for key, value in conditions.items()]
        return self._checked(" ".join(words))

    def fault(self, target, kind, count=None):
        """A fault on the module's connections: target 'all', 'port=P' or
        'peer=A.B.C.D:P'; kind 'stall', 'resume', 'reset', 'halfclose' or 'drop'
        (with a count of datagrams)."""
        words = ["fault", target, kind, *([str(count)] if count is not None else [])]
        return self._checked(" ".join(words))

    def services(self):
        """Where each listening service of the module is reached on the host."""
        return self._checked("services")

    def spi(self):
        return fields(self._checked("spi"))

    def update(self, leave=False):
        """The boot loader's firmware-update mode; leave=True ends it."""
        return fields(self._checked("update leave" if leave else "update"))
