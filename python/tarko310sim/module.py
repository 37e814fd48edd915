"""One virtual module: the simulator process, its serial link (a PTY) and its
board control socket, all in one directory of its own."""

import os
import pathlib
import re
import shlex
import shutil
import socket
import subprocess
import time

import serial

from tarko310sim.events import EventParser, parse_form

BANNER = b"Tarko310 Version 1.0.0.0 (Orvane Co.Ltd)\r\n"
# A fixed chip MAC, so addresses derived from it are the same in every run.
MAC = "02:11:22:33:44:55"
# What the board or the sanitizers print when the firmware misbehaves.
FAULT_MARKERS = ("firmware crashed", "AddressSanitizer", "runtime error:", "LeakSanitizer",
                 "ThreadSanitizer")
# One access point in the answer of the control command "world".
WORLD_AP = re.compile(r'(\d+)=([0-9A-Fa-f:]{17})/"(.*?)"/(\w+)/(-?\d+)(?= |$)')
# A command's reply ends with its status line: "[OK]" or "[ERROR...]";
# notifications such as "[CONNECT 0]" do not end it.
STATUS = re.compile(rb"\[(?:OK|ERROR[^\]\r\n]*)\]\r\n")
# AT+SSEND's echo of its arguments, after which the module takes the data.
SEND_ECHO = re.compile(rb"\[\d+,[^\]\r\n]*\]\r\n")


def status_end(buffer):
    """The end of the first status line in buffer, or -1."""
    found = STATUS.search(buffer)
    return found.end() if found else -1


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
    """TARKO_SIM, else build/tarko310-sim of the checkout this package comes
    from (run from it, or installed from it), else tarko310-sim on PATH."""
    if os.environ.get("TARKO_SIM"):
        return os.environ["TARKO_SIM"]
    checkouts = [pathlib.Path(__file__).resolve().parents[2]]
    try:
        from tarko310sim._checkout import CHECKOUT  # written into an installed wheel
        checkouts.append(pathlib.Path(CHECKOUT))
    except ImportError:
        pass
    for checkout in checkouts:
        candidate = checkout / "build" / "tarko310-sim"
        if candidate.exists():
            return str(candidate)
    found = shutil.which("tarko310-sim")
    if found:
        return found
    raise ModuleError("tarko310-sim not found: build it (make build) or set TARKO_SIM")


def fields(answer):
    """'OK a=1 b=x' -> {'a': '1', 'b': 'x'}; words without '=' are left out."""
    return dict(item.split("=", 1) for item in answer.split()[1:] if "=" in item)


def quoted_fields(answer):
    """fields() for answers whose values may be quoted ('ssid="My net"')."""
    try:
        words = shlex.split(answer)
    except ValueError:
        words = answer.split()
    return dict(item.split("=", 1) for item in words[1:] if "=" in item)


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
        self._rx = bytearray()
        self._parser = EventParser()
        self._port = None
        self._last_written = b""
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
    # Everything read from the link goes into one receive buffer and through
    # the event parser. A read takes bytes from the front of the buffer up to
    # what it waited for and leaves the rest for the next read.

    @property
    def port(self):
        """The pyserial port of the module's serial link."""
        return self._port

    @port.setter
    def port(self, value):
        # A link opened again is a new stream: nothing read before it is kept.
        self._port = value
        self._rx.clear()
        self._parser.reset()

    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        self._port.write(data)
        if data:
            self._last_written = data[-1:]

    send = write

    def _fill(self):
        """Waits up to the port's timeout (50 ms) for more bytes; keeps them."""
        chunk = self._port.read(max(1, self._port.in_waiting))
        if chunk:
            self._rx += chunk
            self._parser.feed(chunk)
        else:
            self._parser.flush_held()
        return chunk

    def _take(self, end):
        out = bytes(self._rx[:end])
        del self._rx[:end]
        return out

    def _wait(self, find, timeout, what):
        """Reads until find(buffer) gives an end offset; returns the bytes up
        to it and keeps the rest. find returns -1 while not there."""
        deadline = time.monotonic() + timeout
        while (end := find(self._rx)) < 0:
            if time.monotonic() > deadline:
                raise ModuleError(f"timed out waiting for {what}; got {bytes(self._rx)!r}")
            self._fill()
        return self._take(end)

    def read_some(self, timeout=0.05):
        """The bytes kept from earlier reads, else what arrives within
        timeout (possibly nothing)."""
        deadline = time.monotonic() + timeout
        while not self._rx and time.monotonic() < deadline:
            self._fill()
        return self._take(len(self._rx))

    def pending(self):
        """Bytes received and not yet read by any read, without waiting."""
        while self._port.in_waiting and self._fill():
            pass
        return bytes(self._rx)

    def read_for(self, seconds):
        """The bytes kept from earlier reads and everything the module sends
        within the given time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._fill()
        return self._take(len(self._rx))

    def read_until(self, expected, timeout=10.0):
        """Read until expected has arrived; returns the bytes up to and
        including it and keeps what came after it."""
        if isinstance(expected, str):
            expected = expected.encode()

        def find(buffer):
            at = buffer.find(expected)
            return at + len(expected) if at >= 0 else -1

        return self._wait(find, timeout, repr(expected))

    def read_exactly(self, length, timeout=10.0):
        """The next length bytes."""
        return self._wait(lambda buffer: length if len(buffer) >= length else -1, timeout, f"{length} bytes")

    def expect(self, pattern, timeout=10.0):
        """Read until pattern (bytes, str, or a compiled bytes regex) has come.
        For a regex returns its re.Match, else the bytes up to and including
        the pattern; either way the bytes after the match are kept."""
        if isinstance(pattern, (str, bytes)):
            return self.read_until(pattern, timeout)
        found = []

        def find(buffer):
            match = pattern.search(bytes(buffer))
            if not match:
                return -1
            found.append(match)
            return match.end()

        self._wait(find, timeout, f"/{pattern.pattern!r}/")
        return found[0]

    def expect_exact(self, expected, timeout=10.0, quiet=0.3):
        """The next bytes are exactly expected, followed by silence."""
        got = self.read_until(expected, timeout) if expected else b""
        got += self.read_for(quiet)
        if got != expected:
            raise ModuleError(f"expected {expected!r}, got {got!r}")

    def command(self, line, timeout=10.0, end=None):
        """Send a command line ending in CR; return the bytes up to and
        including its status line ("[OK]" or "[ERROR...]"), the echo and any
        notifications or received data that came first included; what comes
        after the status line is kept for the next read. end (bytes) waits
        for something else instead, e.g. the echo alone at message level 1,
        where no status line comes."""
        self.write(line + "\r")
        if end is not None:
            return self.read_until(end, timeout)
        reply = self._wait(status_end, timeout, f"the status line of {line!r}")
        self._note_form(line, reply)
        return reply

    def _note_form(self, line, reply):
        """Follows AT+SFORM, so received data is parsed with the form in use."""
        if not reply.endswith(b"[OK]\r\n") or not line.upper().startswith("AT+SFORM="):
            return
        argument = line[len("AT+SFORM="):]
        if argument == "?":
            answer = re.search(rb"([01]{9}(?:,[0-9a-f]{2}){5})\[OK\]\r\n$", reply)
            form = parse_form(answer.group(1).decode()) if answer else None
        else:
            form = parse_form(argument)
        if form:
            self._parser.set_form(form)

    def receive_form(self, form=None):
        """The receive header form the parser expects, as (switches, start,
        delim, end, cls1, cls2); form sets it (text as AT+SFORM takes it, or a
        tuple), for a module whose form was changed other than by command()."""
        if form is not None:
            self._parser.set_form(parse_form(form) if isinstance(form, str) else tuple(form))
        return self._parser.form

    # -- events --------------------------------------------------------------
    def events(self):
        """Every event that has arrived and was not taken yet, oldest first;
        they are taken."""
        self.pending()
        self._parser.flush_held()
        out = list(self._parser.events)
        self._parser.events.clear()
        return out

    def next_event(self, kind=None, timeout=10.0, scid=None):
        """Takes the oldest event of that kind (any kind when None; for a
        given channel when scid is given), waiting for it up to timeout;
        other events stay queued in their order."""
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self._parser.events):
                if (kind is None or event["kind"] == kind) and (scid is None or event.get("scid") == scid):
                    return self._parser.events.pop(i)
            if time.monotonic() > deadline:
                raise ModuleError(f"no {kind or 'event'} event within {timeout} s; queued: "
                                  f"{self._parser.events!r}; unread: {bytes(self._rx)!r}")
            self._fill()

    # -- socket channels -----------------------------------------------------
    def open_channel(self, kind="TCN", host="", port="", local_port="", data_mode=0, timeout=15.0):
        """AT+SCON=O with a socket type (TCN, UCN, TCS, TSN, USN, TSS); returns
        the channel number. A client or UDP channel waits for its
        [CONNECT n]; a TCP server's number comes from AT+SMGMT=? (a data-mode
        channel is always 0). A refused, failed or timed-out open raises
        ModuleError."""
        self.pending()
        first = len(self._parser.events)
        line = f"AT+SCON=O,{kind},{host},{port},{local_port},{int(data_mode)}"
        reply = self.command(line, timeout)
        if not reply.endswith(b"[OK]\r\n"):
            raise ModuleError(f"{line}: {reply!r}")
        if kind.upper().startswith("TS"):
            return 0 if data_mode else self._server_channel(int(local_port))
        deadline = time.monotonic() + timeout
        while True:
            for event in self._parser.events[first:]:
                if event["kind"] in ("connect", "disconnect"):
                    self._parser.events.remove(event)
                    if event["kind"] == "disconnect":
                        raise ModuleError(f"{line}: the channel closed without connecting "
                                          f"([DISCONNECT {event['scid']:x}])")
                    return event["scid"]
            if time.monotonic() > deadline:
                raise ModuleError(f"{line}: no [CONNECT n] within {timeout} s; got {bytes(self._rx)!r}")
            self._fill()

    def _server_channel(self, local_port):
        listing = self.command("AT+SMGMT=?")
        found = re.search(rb"\r\n(\d+)/TS[NS]/[^/]*/%d/" % local_port, listing)
        if not found:
            raise ModuleError(f"no server on port {local_port}: {listing!r}")
        return int(found.group(1))

    def ssend(self, scid, data, host="", port="", timeout_ms=None, timeout=None):
        """AT+SSEND: sends data on a channel in command mode (host and port
        for a UDP peer). The data goes out only after the module's "[...]"
        echo; returns the reply up to the status line (an error may come
        instead of the echo, and then no data is sent)."""
        if isinstance(data, str):
            data = data.encode()
        line = f"AT+SSEND={scid},{host},{port},{len(data)}" + (f",{timeout_ms}" if timeout_ms is not None else "")
        wait = timeout if timeout is not None else len(data) / 1000 + 15.0
        self.write(line + "\r")

        def echo_or_status(buffer):
            echo = SEND_ECHO.search(buffer)
            status = status_end(buffer)
            if echo and (status < 0 or echo.end() < status):
                return echo.end()
            return status

        reply = self._wait(echo_or_status, wait, f"the echo of {line!r}")
        if STATUS.search(reply):
            return reply
        self.write(data)
        return reply + self._wait(status_end, wait, f"the status of {line!r}")

    def enter_data_mode(self, timeout=10.0):
        """AT+SDATA: back to data mode on the data-mode channel; its reply."""
        return self.command("AT+SDATA", timeout)

    def leave_data_mode(self, escape_ms=1000, timeout=10.0):
        """The "+++" escape: when the last byte sent was "+", first a pause of
        twice the auto-escape time, so the module has sent that "+" as data
        even when its timer runs late (else the three would join it and go
        out as data too); then "+++" and silence until the module's [OK],
        which comes one auto-escape time (AT+SOPT1 code 10, factory 1000 ms)
        after the last "+". Returns the bytes up to and including the [OK]:
        data received before it are included."""
        if self._last_written == b"+":
            time.sleep(2 * escape_ms / 1000)
        self.write(b"+++")
        return self.read_until(b"[OK]\r\n", timeout + escape_ms / 1000)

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
        return fields(self._checked(f"gpio set {pin} {int(level)}"))

    def gpio_release(self, pin):
        return fields(self._checked(f"gpio release {pin}"))

    def rts(self):
        """The module's RTS line: 'high' (hold back) or 'low'."""
        return fields(self._checked("rts"))["rts"]

    def cts(self, high):
        return fields(self._checked(f"cts {'high' if high else 'low'}"))

    def freeze(self, ms):
        """Stop the firmware for ms milliseconds, as a hung CPU."""
        return fields(self._checked(f"freeze {int(ms)}"))

    def status(self):
        return fields(self._checked("status"))

    def button(self, action=None, *numbers):
        """The function button: None (state), 'press', 'release', or
        'presses' with N [GAP_MS [HOLD_MS]]."""
        line = " ".join(["button", *([action] if action else []), *(str(n) for n in numbers)])
        return fields(self._checked(line))

    def world(self):
        """The radio world: {'aps': N, 'list': [{'index', 'bssid', 'ssid',
        'range', 'rssi'}, ...]}, one entry per access point."""
        answer = self._checked("world")
        aps = [dict(zip(("index", "bssid", "ssid", "range", "rssi"), found))
               for found in WORLD_AP.findall(answer)]
        return {"aps": fields(answer)["aps"], "list": aps}

    def ap(self, selector, *change):
        """Show or change an access point (index or BSSID): ap(0, 'out'),
        ap(0, 'rssi', -70), ap(0, 'wps', 'pbc'); its settings as a dict
        ({'ap': '0', 'bssid': ..., 'ssid': 'TarkoAP', 'rssi': '-45', ...})."""
        return quoted_fields(self._checked(" ".join(["ap", str(selector), *(str(c) for c in change)])))

    def assoc(self):
        """The module's association: {'sta': 'up'|'down', 'ap': ..., 'ip': ...}."""
        return quoted_fields(self._checked("assoc"))

    def link_conditions(self, ap, clear=False, **conditions):
        """Link conditions of an access point (index) or of 'softap': show them
        (no conditions), set them, link_conditions(0, latency_ms=80), or
        clear them, link_conditions(0, clear=True). Returns them as a dict,
        {'ap': '0'|'softap', 'latency_ms': '80', ...}."""
        words = ["link", str(ap), *(["clear"] if clear else [])]
        words += [f"{key}={value}" for key, value in conditions.items()]
        answer = self._checked(" ".join(words))
        return {"ap": str(ap), **fields(answer)}

    def fault(self, target, kind, count=None):
        """A fault on the module's connections: target 'all', 'port=P' or
        'peer=A.B.C.D:P'; kind 'stall', 'resume', 'reset', 'halfclose' or 'drop'
        (with a count of datagrams)."""
        words = ["fault", target, kind, *([str(count)] if count is not None else [])]
        return fields(self._checked(" ".join(words)))

    def services(self):
        """Where each listening service of the module is reached on the host:
        {'low_ports': 'direct'|'+N', 'tcp/sta/10.0.0.5:80': '127.10.0.5:80', ...}."""
        return fields(self._checked("services"))

    def service_address(self, port, proto="tcp", timeout=10.0):
        """(host, port) where the host reaches the module's service listening
        on port (proto 'tcp' or 'udp'), once it listens."""
        deadline = time.monotonic() + timeout
        while True:
            for key, value in self.services().items():
                if key.startswith(proto + "/") and key.endswith(f":{port}"):
                    host, _, reached = value.rpartition(":")
                    return host, int(reached)
            if time.monotonic() > deadline:
                raise ModuleError(f"no {proto} service on port {port}: {self.control('services')}")
            time.sleep(0.05)

    def spi(self):
        return fields(self._checked("spi"))

    def update(self, leave=False):
        """The boot loader's firmware-update mode; leave=True ends it."""
        return fields(self._checked("update leave" if leave else "update"))
