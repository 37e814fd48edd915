#!/usr/bin/env python3
"""An SPI master for the virtual Tarko310 module (tarko310-sim --spi PATH).

Run by hand, it bridges this terminal to the module's SPI link: typed keys go
to the module (Enter sends a carriage return), the module's output appears on
the terminal, and Ctrl-] quits. It clocks while the module's data-ready line
is high, escapes what it sends, unescapes what it receives and honours the
module's stop and go announcements.

    build/tarko310-sim --uart pty --spi /tmp/tarko-spi --control /tmp/tarko-ctl &
    tools/spi_master.py /tmp/tarko-spi

The protocol classes (escape, Decoder, SpiLink, Master) are importable, so the
system tests drive the module through the same code.

The link's framing (the board's side): every byte the master writes is one
exchange; everything the module sends is a 2-byte message (status, data).
Status bit 7 set: the answer to one exchange, data is the byte the module
shifted out; clear: a line report (on connect and whenever a line changes).
Status bit 0: data-ready line, bit 1: drop line, bit 2: no firmware ran the
exchange (the byte was lost).
"""

import argparse
import os
import select
import socket
import sys
import time

IDLE = 0xF0
ESCAPE = 0xF1
CODE_IDLE_BYTE = 0x00
CODE_ESCAPE_BYTE = 0x01
CODE_ECHO = 0x02
CODE_GO = 0x03
CODE_STOP = 0x04

WIRE_READY = 0x01
WIRE_DROP = 0x02
WIRE_NO_MODULE = 0x04
WIRE_ANSWER = 0x80

QUIT_KEY = 0x1D  # Ctrl-]


def escape(data):
    """The bytes on the wire for data: 0xF0 and 0xF1 become 0xF1 0x00 and 0xF1 0x01."""
    out = bytearray()
    for byte in data:
        if byte == IDLE:
            out += bytes([ESCAPE, CODE_IDLE_BYTE])
        elif byte == ESCAPE:
            out += bytes([ESCAPE, CODE_ESCAPE_BYTE])
        else:
            out.append(byte)
    return bytes(out)


class Decoder:
    """The module's byte stream to data: idle bytes vanish (also between an
    escape and its code), escaped bytes are restored, and the stop and go
    codes set module_stopped."""

    def __init__(self):
        self.in_escape = False
        self.module_stopped = False
        self.codes = []  # every code received after an escape, in order

    def feed(self, byte):
        """One received byte; returns the data byte it completes, or None."""
        if byte == IDLE:
            return None
        if byte == ESCAPE:
            self.in_escape = True
            return None
        if not self.in_escape:
            return byte
        self.in_escape = False
        self.codes.append(byte)
        if byte == CODE_IDLE_BYTE:
            return IDLE
        if byte == CODE_ESCAPE_BYTE:
            return ESCAPE
        if byte == CODE_STOP:
            self.module_stopped = True
        elif byte == CODE_GO:
            self.module_stopped = False
        return None

    def feed_all(self, data):
        out = bytearray()
        for byte in data:
            value = self.feed(byte)
            if value is not None:
                out.append(value)
        return bytes(out)


class SpiLink:
    """The socket: raw exchanges and the module's two lines."""

    def __init__(self, path, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(str(path))
        self.timeout = timeout
        self.ready = False
        self.drop = True
        self.no_module = False
        self.drop_seen = False  # the drop line was seen low at least once
        self._buffer = bytearray()
        self.wait_report(timeout)  # the connect report

    def close(self):
        self.sock.close()

    def _status(self, status):
        self.ready = bool(status & WIRE_READY)
        self.drop = bool(status & WIRE_DROP)
        self.no_module = bool(status & WIRE_NO_MODULE)
        if not self.drop and not self.no_module:
            self.drop_seen = True

    def _messages(self):
        while len(self._buffer) >= 2:
            status, data = self._buffer[0], self._buffer[1]
            del self._buffer[:2]
            self._status(status)
            yield status, data

    def _receive(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return False
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("the board closed the SPI link")
        self._buffer += chunk
        return True

    def exchange(self, data):
        """Clock out data, one exchange per byte; returns the module's bytes.
        Exchanges the module lost (reset) come back as 0xFF."""
        self.sock.sendall(bytes(data))
        answers = bytearray()
        deadline = time.monotonic() + self.timeout
        while True:
            for status, byte in self._messages():
                if status & WIRE_ANSWER:
                    answers.append(byte)
            if len(answers) >= len(data):
                return bytes(answers)
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not self._receive(remaining):
                raise TimeoutError(f"{len(answers)} of {len(data)} answers")

    def wait_report(self, timeout):
        """Wait up to timeout for a line report; True when one came."""
        seen = False
        deadline = time.monotonic() + timeout
        while True:
            for status, _ in self._messages():
                if status & WIRE_ANSWER:
                    raise RuntimeError("an answer without an exchange")
                seen = True
            if seen:
                return True
            # Looks at the socket at least once, even with no time left.
            if not self._receive(max(0.0, deadline - time.monotonic())):
                return False


class Master:
    """The protocol: queues escaped output, clocks while data-ready is high
    or while it has bytes to send, stops sending data while the module says
    stop, and decodes what comes back."""

    def __init__(self, link, burst=16):
        self.link = link
        self.burst = burst
        self.decoder = Decoder()
        self._data = bytearray()     # escaped data still to send
        self._control = bytearray()  # escape codes, sent even while stopped
        self.received = bytearray()  # decoded data not yet taken

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        self._data += escape(data)

    def send_raw(self, wire_bytes):
        """Bytes that go out exactly as given (with the data, in order)."""
        self._data += bytes(wire_bytes)

    def send_code(self, code):
        self._control += bytes([ESCAPE, code])

    def pause(self):
        """Tell the module this master cannot take data (0xF1 0x04)."""
        self.send_code(CODE_STOP)

    def resume(self):
        self.send_code(CODE_GO)

    def has_work(self):
        return bool(self._control) or (bool(self._data) and not self.decoder.module_stopped) or self.link.ready

    def pump(self):
        """One burst of exchanges if there is reason to clock; returns the
        raw bytes the module sent (empty when nothing was clocked)."""
        out = bytearray()
        if self._control:
            out += self._control[: self.burst]
            del self._control[: len(out)]
        elif self._data and not self.decoder.module_stopped:
            count = min(self.burst, len(self._data))
            # An escape and its code go out together, so nothing comes
            # between them.
            if self._data[count - 1] == ESCAPE and count < len(self._data):
                count += 1
            out += self._data[:count]
            del self._data[:count]
        elif self.link.ready:
            out += bytes([IDLE]) * self.burst
        if not out:
            return b""
        wire = self.link.exchange(out)
        self.received += self.decoder.feed_all(wire)
        return wire

    def run(self, seconds):
        """Clock as needed for the given time."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.pump():
                self.link.wait_report(min(0.01, max(0.0, deadline - time.monotonic())))

    def flush(self, timeout=10.0):
        """Send everything queued (waiting out a stop), clocking as needed."""
        deadline = time.monotonic() + timeout
        while self._control or self._data:
            if time.monotonic() > deadline:
                raise TimeoutError("the module kept the master stopped")
            if not self.pump():
                self.link.wait_report(0.01)

    def take(self):
        data = bytes(self.received)
        self.received.clear()
        return data

    def read_until(self, expected, timeout=10.0):
        """Clock until expected has arrived; returns and takes everything up
        to and including it."""
        if isinstance(expected, str):
            expected = expected.encode()
        deadline = time.monotonic() + timeout
        while expected not in self.received:
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {expected!r}; got {bytes(self.received)!r}")
            if not self.pump():
                self.link.wait_report(0.01)
        end = self.received.index(expected) + len(expected)
        data = bytes(self.received[:end])
        del self.received[:end]
        return data

    def command(self, line, end=b"]\r\n", timeout=10.0):
        """Send a command line with a carriage return; returns the answer up
        to its status line."""
        self.send(line + "\r" if isinstance(line, str) else line + b"\r")
        return self.read_until(end, timeout)


def bridge(path):
    link = SpiLink(path)
    master = Master(link)
    stdin = sys.stdin.fileno()
    saved = None
    if os.isatty(stdin):
        import termios
        import tty
        saved = termios.tcgetattr(stdin)
        tty.setraw(stdin)
    err = sys.stderr
    newline = "\r\n" if saved else "\n"
    err.write(f"spi_master: connected to {path}; Ctrl-] quits{newline}")
    stdin_open = True
    was_dropping = False
    no_module = link.no_module
    try:
        while True:
            waits = [link.sock] + ([stdin] if stdin_open else [])
            timeout = 0 if master.has_work() else 0.2
            readable, _, _ = select.select(waits, [], [], timeout)
            if stdin in readable:
                keys = os.read(stdin, 1024)
                if not keys:
                    stdin_open = False
                elif QUIT_KEY in keys:
                    master.send(keys[: keys.index(QUIT_KEY)])
                    master.flush()
                    break
                else:
                    master.send(keys if saved else keys.replace(b"\n", b"\r"))
            if link.sock in readable:
                link.wait_report(0)
            master.pump()
            data = master.take()
            if data:
                os.write(sys.stdout.fileno(), data)
            dropping = not link.drop and not link.no_module
            if dropping and not was_dropping:
                err.write(f"spi_master: the module dropped input (drop line low){newline}")
            was_dropping = dropping
            if link.no_module != no_module:
                no_module = link.no_module
                err.write(f"spi_master: {'no firmware running' if no_module else 'firmware running'}{newline}")
    finally:
        if saved:
            termios.tcsetattr(stdin, termios.TCSADRAIN, saved)
        link.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("socket", help="the module's SPI socket (tarko310-sim --spi PATH)")
    args = parser.parse_args()
    try:
        bridge(args.socket)
    except (ConnectionError, OSError) as error:
        sys.stderr.write(f"spi_master: {error}\n")
        return 1
    except KeyboardInterrupt:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
