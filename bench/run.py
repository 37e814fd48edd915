#!/usr/bin/env python3
"""Data-path benchmark of the virtual module.

Drives the real simulator over its PTY, as a host MCU would, against TCP
peers on loopback, and measures in one run:

  - the AT round trip ("AT\\r" to "[OK]\\r\\n") and, as its baseline, the round
    trip of a PTY echo through socat;
  - data-mode throughput serial -> TCP and TCP -> serial;
  - AT+SSEND throughput (serial -> TCP in command mode);
  - the receive path with headers in command mode (TCP -> serial);
  - the same transfers through socat (PTY <-> TCP) as the baseline;
  - eight channels at once, both ways;
  - with the serial link paced at its line rate (the default of the
    simulator; everything above runs with --uart-pace off): data-mode
    throughput both ways at 9600, 115200 and 921600 baud as a ratio to the
    line rate, and the AT round trip at 115200 against the time its bytes
    need on the wire;
  - the link conditions of the radio world: latency at 10, 100 and 500 ms,
    rate at 64 kbit/s, 1 and 10 Mbit/s, loss at 1, 10 and 50 %, each as the
    ratio of what was measured to what was asked (goals: latency within 2 ms
    or 2 %, rate within 5 %, loss within 2 points).

Every transfer is checked byte for byte (nothing lost, nothing reordered).
Each figure is printed with its ratio to the baseline of its direction.

    bench/run.py                 # builds build-bench (optimised, no sanitizers) first
    bench/run.py --size 100      # 100 MB per data-mode transfer
    bench/run.py --sim PATH      # an existing tarko310-sim instead

Exit status 1 when a transfer lost or reordered bytes (or failed).
"""

import argparse
import os
import pathlib
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

REPO = pathlib.Path(__file__).resolve().parents[1]
BANNER = b"Tarko310 Version 1.0.0.0"
MB = 1000 * 1000
PLUS = 0x2B

# The test stream: a period of 251 bytes (prime, so it never lines up with a
# block or packet size) without "+", so data mode never holds bytes back.
PERIOD = bytes(b for b in range(256) if b != PLUS)[:251]
PATTERN = PERIOD * (1 + (1 << 20) // len(PERIOD))


def pattern(offset, length):
    """length bytes of the stream starting at offset."""
    out = bytearray()
    while length > 0:
        start = offset % len(PERIOD)
        take = min(length, len(PATTERN) - start)
        out += PATTERN[start:start + take]
        offset += take
        length -= take
    return bytes(out)


class Checker:
    """Compares a received stream with the pattern as it arrives."""

    def __init__(self, expected):
        self.expected = expected
        self.received = 0
        self.error = None
        self.done = threading.Event()
        self.last_time = None

    def feed(self, data):
        if self.error is None and data != pattern(self.received, len(data)):
            for i, byte in enumerate(data):
                if byte != PATTERN[(self.received + i) % len(PERIOD)]:
                    self.error = f"mismatch at byte {self.received + i}"
                    break
        self.received += len(data)
        if self.received > self.expected and self.error is None:
            self.error = f"{self.received - self.expected} bytes too many"
        if self.received >= self.expected:
            self.last_time = time.perf_counter()
            self.done.set()

    def result(self):
        if self.error:
            return self.error
        if self.received < self.expected:
            return f"only {self.received} of {self.expected} bytes arrived"
        return None


# ---- serial side -----------------------------------------------------------------------

class Pty:
    """The host end of a pseudo-terminal, raw."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)
        self.buffer = bytearray()

    def close(self):
        os.close(self.fd)

    def set_speed(self, baud):
        mode = termios.tcgetattr(self.fd)
        mode[4] = mode[5] = getattr(termios, f"B{baud}")
        termios.tcsetattr(self.fd, termios.TCSANOW, mode)

    def write(self, data):
        view = memoryview(data)
        while view:
            written = os.write(self.fd, view[:65536])
            view = view[written:]

    def read_some(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b""
        try:
            return os.read(self.fd, 1 << 16)
        except OSError:
            return b""

    def read_until(self, expected, timeout=10.0):
        """Bytes up to and including expected (kept bytes after it for later)."""
        deadline = time.monotonic() + timeout
        while expected not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise RuntimeError(f"timed out waiting for {expected!r}; got {bytes(self.buffer[-200:])!r}")
            self.buffer += self.read_some(left)
        end = self.buffer.index(expected) + len(expected)
        out = bytes(self.buffer[:end])
        del self.buffer[:end]
        return out

    def drain(self, quiet=0.2):
        while self.read_some(quiet):
            pass
        self.buffer.clear()

    def command(self, line, end=b"]\r\n", timeout=10.0):
        self.write(line.encode() + b"\r")
        return self.read_until(end, timeout)


class Module:
    """The simulator with its PTY and control socket, joined to the built-in
    world's access point."""

    def __init__(self, sim, workdir, args=()):
        self.dir = workdir
        self.log_path = workdir / "board.log"
        self.log = open(self.log_path, "wb")
        link = workdir / "uart"
        control = workdir / "control"
        self.proc = subprocess.Popen(
            [sim, "--uart", "pty", "--uart-link", str(link), "--control", str(control),
             "--flash", str(workdir / "flash.bin"), "--mac", "02:42:45:4e:43:48", "--wait-host", *args],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 20
        while not (link.exists() and control.exists()):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the simulator did not start:\n" + self.log_path.read_text())
            time.sleep(0.02)
        self.control_path = control
        self.pty = Pty(str(link))
        # Factory profile: the first byte selects the UART and restarts.
        self.pty.read_until(BANNER, 20)
        self.pty.write(b"\r")
        self.pty.read_until(b"[OK]\r\n")
        self.pty.read_until(BANNER, 20)
        self.pty.drain()
        self.join()

    def join(self):
        out = self.pty.command("AT+WJOIN", end=b"[OK]\r\n", timeout=20)
        if b"Link-Up" not in out:
            self.pty.read_until(b"Link-Up", 10)
        self.pty.drain(0.3)

    def set_baud(self, baud):
        """AT+USET to baud (the module restarts) and the host's PTY to match."""
        self.pty.write(f"AT+USET={baud},N,8,1,N\r".encode())
        self.pty.read_until(b"[OK]\r\n", 10)
        self.pty.set_speed(baud)
        self.pty.read_until(BANNER, 20)
        self.pty.drain()
        self.join()

    def control(self, line):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(str(self.control_path))
            s.sendall(line.encode() + b"\n")
            return s.recv(4096).decode().strip()

    def stop(self):
        self.pty.close()
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.log.close()
        faults = [line for line in self.log_path.read_text(errors="replace").splitlines()
                  if "crashed" in line or "Sanitizer" in line]
        return faults


# ---- network side ----------------------------------------------------------------------

class PeerServer:
    """A TCP server on loopback; accepted connections in order."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]

    def accept(self, timeout=10):
        self.sock.settimeout(timeout)
        conn, _ = self.sock.accept()
        conn.settimeout(None)
        return conn

    def close(self):
        self.sock.close()


def receive_into(conn, checker):
    """Thread body: reads the connection into the checker until complete."""
    try:
        while not checker.done.is_set():
            data = conn.recv(1 << 16)
            if not data:
                break
            checker.feed(data)
    except OSError as error:
        checker.error = checker.error or str(error)
    checker.done.set()


def send_pattern(conn, total, chunk=1 << 16):
    offset = 0
    while offset < total:
        block = pattern(offset, min(chunk, total - offset))
        conn.sendall(block)
        offset += len(block)


def write_pattern(pty, total, chunk=1 << 16):
    offset = 0
    while offset < total:
        block = pattern(offset, min(chunk, total - offset))
        pty.write(block)
        offset += len(block)


def read_pty_into(pty, checker, timeout):
    """Reads raw serial bytes into the checker until complete or quiet."""
    data = bytes(pty.buffer)
    pty.buffer.clear()
    if data:
        checker.feed(data)
    while not checker.done.is_set():
        data = pty.read_some(timeout)
        if not data:
            break
        checker.feed(data)


HEADER = re.compile(rb"\{([0-9a-f]+),(\d+\.\d+\.\d+\.\d+),(\d+),(\d+)\}")


class FrameReader:
    """Splits command-mode output into framed blocks {scid,ip,port,len}data CR LF
    and feeds each channel's checker."""

    def __init__(self, checkers):
        self.checkers = checkers
        self.buffer = bytearray()
        self.position = 0  # start of the first frame not yet taken
        self.error = None
        self.blocks = 0

    def feed(self, data):
        self.buffer += data
        while True:
            match = HEADER.match(self.buffer, self.position)
            if not match:
                if self.position < len(self.buffer) and self.buffer[self.position] != ord("{"):
                    self.error = self.error or f"unframed output: {bytes(self.buffer[self.position:][:60])!r}"
                    self.position = len(self.buffer)
                break
            length = int(match.group(4))
            end = match.end() + length
            if len(self.buffer) < end + 2:
                break
            if self.buffer[end:end + 2] != b"\r\n":
                self.error = self.error or "frame without its CR LF trailer"
            scid = int(match.group(1), 16)
            self.checkers[scid].feed(bytes(self.buffer[match.end():end]))
            self.blocks += 1
            self.position = end + 2
        # Drop what has been taken, now and then rather than per frame.
        if self.position > 1 << 20 or self.position == len(self.buffer):
            del self.buffer[:self.position]
            self.position = 0

    def complete(self):
        return all(c.done.is_set() for c in self.checkers.values())


def read_frames(pty, frames, timeout):
    data = bytes(pty.buffer)
    pty.buffer.clear()
    if data:
        frames.feed(data)
    while not frames.complete():
        data = pty.read_some(timeout)
        if not data:
            break
        frames.feed(data)


# ---- measurements ----------------------------------------------------------------------

def rate(total, seconds):
    return total / seconds / MB if seconds > 0 else float("inf")


def serial_to_tcp(pty, conn, total):
    checker = Checker(total)
    reader = threading.Thread(target=receive_into, args=(conn, checker), daemon=True)
    reader.start()
    start = time.perf_counter()
    write_pattern(pty, total)
    checker.done.wait(60 + total / MB)
    reader.join(1)
    return rate(total, (checker.last_time or time.perf_counter()) - start), checker.result()


def tcp_to_serial(pty, conn, total):
    checker = Checker(total)
    sender = threading.Thread(target=send_pattern, args=(conn, total), daemon=True)
    start = time.perf_counter()
    sender.start()
    read_pty_into(pty, checker, 10)
    sender.join(10)
    return rate(total, (checker.last_time or time.perf_counter()) - start), checker.result()


class SocatLink:
    """socat between a PTY and a TCP peer: the baseline of both directions."""

    def __init__(self, workdir):
        self.server = PeerServer()
        link = workdir / "socat-pty"
        self.proc = subprocess.Popen(["socat", f"PTY,link={link},raw,echo=0", f"TCP:127.0.0.1:{self.server.port}"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.conn = self.server.accept()
        while not link.exists():
            time.sleep(0.01)
        self.pty = Pty(str(link))

    def close(self):
        self.pty.close()
        self.conn.close()
        self.proc.terminate()
        self.proc.wait()
        self.server.close()


class SocatEcho:
    """A PTY that socat echoes back: the baseline of the AT round trip."""

    def __init__(self, workdir):
        link = workdir / "echo-pty"
        self.proc = subprocess.Popen(["socat", f"PTY,link={link},raw,echo=0", "PIPE"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not link.exists():
            time.sleep(0.01)
        self.pty = Pty(str(link))

    def round_trip(self):
        start = time.perf_counter()
        self.pty.write(b"AT\r")
        self.pty.read_until(b"AT\r", 5)
        return time.perf_counter() - start

    def close(self):
        self.pty.close()
        self.proc.terminate()
        self.proc.wait()


def at_round_trip(pty):
    start = time.perf_counter()
    pty.write(b"AT\r")
    pty.read_until(b"[OK]\r\n", 5)
    return time.perf_counter() - start


def open_channel(pty, server, sock_type, data_mode):
    # The connect notification may come before or after the command's [OK].
    out = pty.command(f"AT+SCON=O,{sock_type},127.0.0.1,{server.port},,{data_mode}", end=b"[OK]\r\n")
    conn = server.accept()
    if b"[CONNECT " not in out:
        pty.read_until(b"[CONNECT ", 5)
        pty.read_until(b"]\r\n", 5)
    return conn


def leave_data_mode(pty):
    time.sleep(1.2)
    pty.write(b"+++")
    pty.read_until(b"[OK]\r\n", 5)


def ssend(pty, scid, total, block):
    """AT+SSEND of total bytes of the pattern in commands of block bytes."""
    offset = 0
    while offset < total:
        size = min(block, total - offset)
        pty.write(f"AT+SSEND={scid},,,{size}\r".encode())
        pty.read_until(f"[{scid},,,{size}]\r\n".encode(), 10)
        write_pattern_at(pty, offset, size)
        out = pty.read_until(b"]\r\n", 60)
        if not out.endswith(b"[OK]\r\n"):
            raise RuntimeError(f"AT+SSEND failed: {out!r}")
        offset += size


def write_pattern_at(pty, offset, size):
    end = offset + size
    while offset < end:
        block = pattern(offset, min(1 << 16, end - offset))
        pty.write(block)
        offset += len(block)


def ssend_throughput(pty, conn, total):
    checker = Checker(total)
    reader = threading.Thread(target=receive_into, args=(conn, checker), daemon=True)
    reader.start()
    start = time.perf_counter()
    ssend(pty, 0, total, 65536)
    checker.done.wait(30)
    return rate(total, (checker.last_time or time.perf_counter()) - start), checker.result()


def framed_throughput(pty, conn, total):
    checker = Checker(total)
    frames = FrameReader({0: checker})
    sender = threading.Thread(target=send_pattern, args=(conn, total), daemon=True)
    start = time.perf_counter()
    sender.start()
    read_frames(pty, frames, 10)
    sender.join(10)
    return rate(total, (checker.last_time or time.perf_counter()) - start), frames.error or checker.result()


def eight_channels(pty, total_each):
    """Eight TCP client channels: every peer sends at once (framed output,
    demultiplexed by SCID), then AT+SSEND to each channel in turn."""
    server = PeerServer()
    conns = {scid: open_channel(pty, server, "TCN", 0) for scid in range(8)}
    down = {scid: Checker(total_each) for scid in conns}
    frames = FrameReader(down)
    senders = [threading.Thread(target=send_pattern, args=(conns[s], total_each), daemon=True) for s in conns]
    start = time.perf_counter()
    for thread in senders:
        thread.start()
    read_frames(pty, frames, 10)
    down_seconds = max((c.last_time or time.perf_counter()) for c in down.values()) - start
    problems = [f"channel {s} in: {c.result()}" for s, c in down.items() if c.result()]
    if frames.error:
        problems.append(frames.error)

    up = {scid: Checker(total_each) for scid in conns}
    readers = [threading.Thread(target=receive_into, args=(conns[s], up[s]), daemon=True) for s in conns]
    for thread in readers:
        thread.start()
    start = time.perf_counter()
    block = 16384
    for offset in range(0, total_each, block):
        for scid in conns:
            size = min(block, total_each - offset)
            pty.write(f"AT+SSEND={scid},,,{size}\r".encode())
            pty.read_until(f"[{scid},,,{size}]\r\n".encode(), 10)
            write_pattern_at(pty, offset, size)
            out = pty.read_until(b"]\r\n", 60)
            if not out.endswith(b"[OK]\r\n"):
                problems.append(f"AT+SSEND on {scid}: {out!r}")
    for checker in up.values():
        checker.done.wait(30)
    up_seconds = max((c.last_time or time.perf_counter()) for c in up.values()) - start
    problems += [f"channel {s} out: {c.result()}" for s, c in up.items() if c.result()]
    pty.command("AT+SMGMT=ALL", end=b"[OK]\r\n")
    for conn in conns.values():
        conn.close()
    server.close()
    time.sleep(1.5)
    pty.drain()
    return rate(8 * total_each, down_seconds), rate(8 * total_each, up_seconds), problems


# ---- link conditions ------------------------------------------------------------------------

def one_way_ms(pty, conn, samples):
    """Median time from a peer's send to its framed arrival on the serial link."""
    times = []
    for n in range(samples):
        payload = b"L%05d" % n
        start = time.perf_counter()
        conn.sendall(payload)
        pty.read_until(payload + b"\r\n", 30)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)


def loss_share(pty, module_address, port, count):
    """The share of count datagrams to the module's UDP server that the host did not get."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind(("127.0.0.1", 0))
    received = 0

    def take(quiet):
        nonlocal received
        while data := pty.read_some(quiet):
            received += data.count(b"}")  # one receive header per datagram

    # Small batches, each printed before the next is sent: the module's
    # socket buffer never fills, so only the link loses datagrams.
    batch = 100
    for first in range(0, count, batch):
        for n in range(first, min(count, first + batch)):
            sender.sendto(b"%06d" % n, (module_address, port))
        take(0.03)
    take(0.5)
    sender.close()
    return 1 - received / count


def link_conditions(module, report, datagrams):
    """How close the link's latency, rate and loss come to what was asked."""
    pty = module.pty
    goals = []
    server = PeerServer()
    conn = open_channel(pty, server, "TCN", 0)
    base = one_way_ms(pty, conn, 20)
    for latency in (10, 100, 500):
        module.control(f"link 0 latency_ms={latency}")
        measured = one_way_ms(pty, conn, 20 if latency < 500 else 8) - base
        met = abs(measured - latency) <= max(2.0, 0.02 * latency)
        goals.append(met)
        report.line(f"latency {latency} ms (ratio: measured / asked)", measured, "ms", latency, goal_met=met)
    module.control("link 0 clear")
    pty.command("AT+SMGMT=ALL", end=b"[OK]\r\n")
    conn.close()
    time.sleep(0.5)
    pty.drain()
    conn = open_channel(pty, server, "TCN", 1)
    for kbps in (64, 1000, 10000):
        module.control(f"link 0 rate_kbps={kbps}")
        total = kbps * 1000 // 8 * 3  # about 3 s
        figure, problem = tcp_to_serial(pty, conn, total)
        measured = figure * MB * 8 / 1000
        met = abs(measured / kbps - 1) <= 0.05
        goals.append(met)
        report.line(f"rate {kbps} kbit/s (ratio: measured / asked)", measured, "kb/s", kbps, problem=problem,
                    goal_met=met)
    module.control("link 0 clear")
    leave_data_mode(pty)
    pty.command("AT+SMGMT=ALL", end=b"[OK]\r\n")
    conn.close()
    server.close()
    time.sleep(0.5)
    pty.drain()
    address = re.search(r" ip=(\S+)", module.control("assoc")).group(1)
    port = 40000 + os.getpid() % 20000
    pty.command(f"AT+SCON=O,USN,,,{port},0", end=b"[OK]\r\n")
    time.sleep(0.3)
    pty.drain()
    for percent in (1, 10, 50):
        module.control(f"link 0 loss_percent={percent}")
        measured = loss_share(pty, address, port, datagrams) * 100
        met = abs(measured - percent) <= 2
        goals.append(met)
        report.line(f"loss {percent} % of {datagrams} datagrams (ratio)", measured, "%", percent, goal_met=met)
    module.control("link 0 clear")
    pty.command("AT+SMGMT=ALL", end=b"[OK]\r\n")
    time.sleep(0.5)
    pty.drain()
    return goals


# ---- main -----------------------------------------------------------------------------------

# ---- paced link -----------------------------------------------------------------------

def divider_baud(baud):
    """The rate the module's UART divider produces (60 MHz, 16 times oversampling)."""
    integer = (25 * 60000000) // (4 * baud)
    register = ((integer // 100) << 4) | ((((integer % 100) * 16) + 50) // 100 & 0x0F)
    return 60000000 / (register & 0xFFFF)


def arrival_rate(arrivals):
    """Bytes per second between the first and the last arrival, from
    (time, length) pairs: the fixed latency of the first bytes drops out."""
    if len(arrivals) < 2:
        return 0.0
    first_time, first_length = arrivals[0]
    last_time = arrivals[-1][0]
    total = sum(length for _, length in arrivals)
    return (total - first_length) / (last_time - first_time) if last_time > first_time else 0.0


def paced_up(pty, conn, total):
    """Serial -> TCP at the line rate: the bytes per second the peer sees."""
    arrivals = []
    checker = Checker(total)

    def receive():
        while checker.received < total:
            data = conn.recv(1 << 16)
            if not data:
                break
            arrivals.append((time.perf_counter(), len(data)))
            checker.feed(data)

    reader = threading.Thread(target=receive, daemon=True)
    reader.start()
    write_pattern(pty, total, chunk=256)
    reader.join(30 + total / 500)
    return arrival_rate(arrivals), checker.result()


def paced_down(pty, conn, total):
    """TCP -> serial at the line rate: the bytes per second the host reads."""
    arrivals = []
    checker = Checker(total)
    sender = threading.Thread(target=send_pattern, args=(conn, total), daemon=True)
    sender.start()
    deadline = time.monotonic() + 30 + total / 500
    while checker.received < total and time.monotonic() < deadline:
        data = pty.read_some(1.0)
        if data:
            arrivals.append((time.perf_counter(), len(data)))
            checker.feed(data)
    sender.join(5)
    return arrival_rate(arrivals), checker.result()


def pacing_section(sim, workdir, report, seconds):
    paced_dir = workdir / "paced"
    paced_dir.mkdir()
    module = Module(sim, paced_dir)
    try:
        pty = module.pty
        wire = 13 * 10 / divider_baud(115200) * 1000  # "AT\r" in, "AT\r\n[OK]\r\n" out, 8N1
        times = [at_round_trip(pty) for _ in range(50)]
        report.line("paced AT round trip at 115200 (wire / AT)", statistics.median(times) * 1000, "ms", wire,
                    lower_is_better=True)
        # A data-mode send timer of 10 ms (stored with AT+USET below, in
        # force from the restart): the timer's wait is no part of the line's rate.
        pty.command("AT+FSOCK=4,10", end=b"[OK]\r\n")
        for baud in (9600, 115200, 921600):
            module.set_baud(baud)
            line_rate = divider_baud(baud) / 10  # bytes per second at 8N1
            # Whole data-mode blocks of 1461 bytes: no last block waits for
            # the send timer, which is no part of the line's rate.
            total = -(-int(line_rate * seconds) // 1461) * 1461
            server = PeerServer()
            conn = open_channel(pty, server, "TCN", 1)
            up, problem = paced_up(pty, conn, total)
            report.line(f"paced serial -> TCP at {baud} (ratio: / line)", up / 1000, "kB/s", line_rate / 1000,
                        problem=problem)
            down, problem = paced_down(pty, conn, total)
            report.line(f"paced TCP -> serial at {baud} (ratio: / line)", down / 1000, "kB/s", line_rate / 1000,
                        problem=problem)
            leave_data_mode(pty)
            pty.command("AT+SMGMT=ALL", end=b"[OK]\r\n")
            conn.close()
            server.close()
            pty.drain(0.5)
    finally:
        faults = module.stop()
        if faults:
            report.failures.append("paced simulator faults: " + "; ".join(faults))


def build():
    build_dir = REPO / "build-bench"
    subprocess.run(["cmake", "-S", str(REPO), "-B", str(build_dir), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DTARKO_SANITIZE=OFF"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "-j4", "--target", "tarko310-sim"], check=True,
                   stdout=subprocess.DEVNULL)
    return str(build_dir / "tarko310-sim")


class Report:
    def __init__(self):
        self.failures = []

    def line(self, name, figure, unit, baseline=None, lower_is_better=False, problem=None, goal_met=None):
        text = f"{name:<42} {figure:10.3f} {unit:<5}"
        if baseline:
            ratio = baseline / figure if lower_is_better else figure / baseline
            text += f"  ratio {ratio:5.3f}"
        if goal_met is not None:
            text += "  goal met" if goal_met else "  goal MISSED"
        if problem:
            text += f"  FAILED: {problem}"
            self.failures.append(f"{name}: {problem}")
        print(text, flush=True)


def best_of(repeat, measure):
    """The best rate of several runs (the machine may be busy with other
    work; the best run is the least disturbed) and the first problem seen."""
    best, problem = 0.0, None
    for _ in range(repeat):
        figure, trouble = measure()
        best = max(best, figure)
        problem = problem or trouble
    return best, problem


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sim", help="simulator binary (default: build build-bench and use it)")
    parser.add_argument("--size", type=float, default=20, help="MB per data-mode transfer (default 20)")
    parser.add_argument("--command-size", type=float, default=5,
                        help="MB per command-mode transfer and for the eight channels together (default 5)")
    parser.add_argument("--rounds", type=int, default=200, help="AT round trips (default 200)")
    parser.add_argument("--paced-seconds", type=float, default=1.5,
                        help="seconds of continuous transfer per paced run (default 1.5)")
    parser.add_argument("--repeat", type=int, default=3,
                        help="runs of each transfer, the module's and the baseline's in turn; the best counts")
    parser.add_argument("--datagrams", type=int, default=10000,
                        help="datagrams per loss figure of the link conditions (default 10000; 0: skip them)")
    args = parser.parse_args()
    if shutil.which("socat") is None:
        sys.exit("bench: socat is needed for the baselines (scripts/install-deps.sh installs it)")
    sim = args.sim or build()
    total = int(args.size * MB)
    command_total = int(args.command_size * MB)
    report = Report()
    workdir = pathlib.Path(tempfile.mkdtemp(prefix="tarko-bench-"))
    link = SocatLink(workdir)
    echo = SocatEcho(workdir)
    module = Module(sim, workdir, args=["--uart-pace", "off"])
    print(f"{total / MB:g} MB per data-mode run, {command_total / MB:g} MB per command-mode run, "
          f"best of {args.repeat}; ratio = module / socat; serial link unpaced", flush=True)
    try:
        pty = module.pty
        # Round trips in turn, so both see the same machine.
        echo_times, at_times = [], []
        for _ in range(args.rounds):
            echo_times.append(echo.round_trip())
            at_times.append(at_round_trip(pty))
        echo_rtt = statistics.median(echo_times) * 1000
        report.line("baseline PTY echo round trip (socat)", echo_rtt, "ms")
        report.line("AT round trip (ratio: echo / AT)", statistics.median(at_times) * 1000, "ms", echo_rtt,
                    lower_is_better=True)

        server = PeerServer()
        conn = open_channel(pty, server, "TCN", 1)
        base_up = base_down = 0.0
        up = down = 0.0
        problems = {}
        for _ in range(args.repeat):
            figure, trouble = serial_to_tcp(link.pty, link.conn, total)
            base_up = max(base_up, figure)
            problems.setdefault("baseline up", trouble)
            figure, trouble = serial_to_tcp(pty, conn, total)
            up = max(up, figure)
            problems["up"] = problems.get("up") or trouble
            figure, trouble = tcp_to_serial(link.pty, link.conn, total)
            base_down = max(base_down, figure)
            problems["baseline down"] = problems.get("baseline down") or trouble
            figure, trouble = tcp_to_serial(pty, conn, total)
            down = max(down, figure)
            problems["down"] = problems.get("down") or trouble
        report.line("baseline serial -> TCP (socat)", base_up, "MB/s", problem=problems["baseline up"])
        report.line("baseline TCP -> serial (socat)", base_down, "MB/s", problem=problems["baseline down"])
        report.line("data mode serial -> TCP", up, "MB/s", base_up, problem=problems["up"])
        report.line("data mode TCP -> serial", down, "MB/s", base_down, problem=problems["down"])

        leave_data_mode(pty)
        figure, problem = best_of(args.repeat, lambda: ssend_throughput(pty, conn, command_total))
        report.line("AT+SSEND serial -> TCP", figure, "MB/s", base_up, problem=problem)
        figure, problem = best_of(args.repeat, lambda: framed_throughput(pty, conn, command_total))
        report.line("command mode TCP -> serial, headers", figure, "MB/s", base_down, problem=problem)
        pty.command("AT+SMGMT=ALL", end=b"[OK]\r\n")
        conn.close()
        server.close()
        time.sleep(1.5)
        pty.drain()

        down8, up8, problems8 = eight_channels(pty, command_total // 8)
        report.line("eight channels TCP -> serial, headers", down8, "MB/s", base_down,
                    problem="; ".join(p for p in problems8 if " in:" in p or "frame" in p) or None)
        report.line("eight channels AT+SSEND serial -> TCP", up8, "MB/s", base_up,
                    problem="; ".join(p for p in problems8 if " out:" in p or "SSEND" in p) or None)

        if args.datagrams > 0:
            goals = link_conditions(module, report, args.datagrams)
            print(f"link conditions: {sum(goals)} of {len(goals)} goals met (latency within 2 ms or 2 %, "
                  "rate within 5 %, loss within 2 points)", flush=True)
    finally:
        faults = module.stop()
        echo.close()
        link.close()
        if faults:
            report.failures.append("simulator faults: " + "; ".join(faults))
    print(f"paced serial link: {args.paced_seconds:g} s of continuous transfer per run, "
          "ratio = measured / line rate (goal 0.99 to 1.00)", flush=True)
    pacing_section(sim, workdir, report, args.paced_seconds)
    if report.failures:
        print("FAILED:\n  " + "\n  ".join(report.failures))
        print(f"simulator log: {workdir / 'board.log'}")
        sys.exit(1)
    shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
