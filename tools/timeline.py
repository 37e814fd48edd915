#!/usr/bin/env python3
"""The serial side and the network side of a module on one timeline.

    tools/timeline.py uart.log capture.pcapng [capture.pcapng.1 ...]
    tools/timeline.py --absolute --raw uart.log capture.pcapng

Reads a traffic log of the simulator (--uart-log) and its packet captures
(--pcap, the control command "capture FILE"; pcapng, told apart by their
first bytes) and prints one time-ordered line per serial line, event and
frame. Both files carry CLOCK_MONOTONIC microseconds, so they line up
exactly. Frames are summarised by tshark (Debian package tshark):

       12.031456  uart   h>m  AT+SSEND=0,5
       12.034120  frame  station out  TCP  127.10.0.2 -> 127.0.0.1  49153 -> 7000 [PSH, ACK] Seq=1 Ack=1 Len=5
       17.200311  uart   m>h  [DISCONNECT 0]

Serial bytes are joined into lines per direction (h>m host to module, m>h
module to host, spi>m, m>spi) and cut at CR or LF, each with the time of
its first byte; bytes without a line end are cut after a pause of
--gap-ms (default 100) or 200 bytes. Other bytes show as \\xHH. --raw
prints each logged burst as it is. Events of the log ("firmware started
...") show with "*". A frame the link dropped shows "dropped". Times are
seconds from the first entry, or with --absolute the clock's own seconds.
"""

import argparse
import os
import re
import subprocess
import sys

PCAPNG_MAGIC = b"\x0a\x0d\x0d\x0a"
PCAP_MAGICS = (b"\xd4\xc3\xb2\xa1", b"\xa1\xb2\xc3\xd4", b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
LINE_CUT = 200

# Fields asked of tshark per frame, in this order; Info last (it may hold
# the separator).
FRAME_FIELDS = [
    "frame.time_epoch",
    "frame.interface_name",
    "frame.packet_flags_direction",
    "frame.comment",
    "_ws.col.Protocol",
    "_ws.col.Source",
    "_ws.col.Destination",
    "_ws.col.Info",
]


def decode_logged(text):
    """The bytes of a traffic log line's byte field (\\\\ and \\xHH undone)."""
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and text.startswith("\\\\", i):
            out.append(0x5C)
            i += 2
        elif c == "\\" and re.match(r"\\x[0-9a-fA-F]{2}", text[i:i + 4]):
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        else:
            out += c.encode("latin-1", "replace")
            i += 1
    return bytes(out)


def shown(data):
    """Bytes as a line shows them: printable ASCII as it is, others \\xHH."""
    return "".join(chr(b) if 0x20 <= b < 0x7F else "\\x%02x" % b for b in data)


def time_us_of(text):
    """Exact microseconds of a decimal seconds value such as 12.031456000."""
    whole, _, fraction = text.strip().partition(".")
    return int(whole or 0) * 1000000 + int((fraction + "000000")[:6])


class SerialJoiner:
    """Joins bursts of one direction into lines, each with its first byte's time."""

    def __init__(self, gap_us):
        self.gap_us = gap_us
        self.pending = {}  # direction -> [start_us, last_us, bytearray]
        self.entries = []

    def burst(self, time_us, direction, data):
        held = self.pending.get(direction)
        if held is not None and time_us - held[1] > self.gap_us:
            self.flush(direction)
            held = None
        for byte in data:
            if byte in (0x0A, 0x0D):
                if held is not None:
                    self.flush(direction)
                    held = None
                continue
            if held is None:
                held = self.pending[direction] = [time_us, time_us, bytearray()]
            held[2].append(byte)
            if len(held[2]) >= LINE_CUT:
                self.flush(direction)
                held = None
        if held is not None:
            held[1] = time_us

    def flush(self, direction):
        held = self.pending.pop(direction, None)
        if held is not None and held[2]:
            self.entries.append((held[0], 0, "uart   %-4s %s" % (direction, shown(held[2]))))

    def finish(self):
        for direction in list(self.pending):
            self.flush(direction)
        return self.entries


def read_uart_log(path, raw, gap_us):
    joiner = SerialJoiner(gap_us)
    entries = []
    with open(path, encoding="latin-1") as log:
        for number, line in enumerate(log, 1):
            line = line.rstrip("\n")
            parts = line.split(" ", 2)
            if len(parts) < 2 or not parts[0].isdigit():
                print("%s:%d: not a traffic log line, skipped" % (path, number), file=sys.stderr)
                continue
            time_us = int(parts[0])
            direction = parts[1]
            rest = parts[2] if len(parts) > 2 else ""
            if direction == "*":
                entries.append((time_us, 0, "uart   *    " + rest))
            elif raw:
                entries.append((time_us, 0, "uart   %-4s %s" % (direction, rest)))
            else:
                joiner.burst(time_us, direction, decode_logged(rest))
    return entries + joiner.finish()


def read_capture(path, tshark):
    command = [tshark, "-r", path, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"]
    for field in FRAME_FIELDS:
        command += ["-e", field]
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace", check=False)
    except FileNotFoundError:
        sys.exit("timeline: %s not found (Debian package tshark)" % tshark)
    if result.returncode != 0 and not result.stdout:
        sys.exit("timeline: tshark cannot read %s: %s" % (path, result.stderr.strip()))
    entries = []
    for line in result.stdout.splitlines():
        values = line.split("\t", len(FRAME_FIELDS) - 1)
        values += [""] * (len(FRAME_FIELDS) - len(values))
        epoch, interface, direction, comment, protocol, source, destination, info = values
        if not epoch:
            continue
        flags = int(direction, 0) if direction else 0
        way = {1: "in", 2: "out"}.get(flags & 3, "?")
        mark = " dropped" if comment else ""
        text = "frame  %s %s%s  %s  %s -> %s  %s" % (
            interface or "?", way, mark, protocol, source, destination, info)
        entries.append((time_us_of(epoch), 1, text.rstrip()))
    return entries


def is_capture(path):
    with open(path, "rb") as f:
        head = f.read(4)
    return head == PCAPNG_MAGIC or head in PCAP_MAGICS


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Merge a --uart-log traffic log and packet captures into one timeline.")
    parser.add_argument("files", nargs="+", help="a traffic log and/or capture files (pcapng)")
    parser.add_argument("--absolute", action="store_true", help="print the clock's own seconds")
    parser.add_argument("--raw", action="store_true", help="one line per logged serial burst")
    parser.add_argument("--gap-ms", type=int, default=100,
                        help="cut serial bytes without a line end after this pause (default 100)")
    parser.add_argument("--tshark", default="tshark", help="the tshark program (default: tshark)")
    args = parser.parse_args(argv)

    entries = []
    for path in args.files:
        if not os.path.isfile(path):
            sys.exit("timeline: no such file: %s" % path)
        if is_capture(path):
            entries += read_capture(path, args.tshark)
        else:
            entries += read_uart_log(path, args.raw, args.gap_ms * 1000)
    # Serial before frames at the same microsecond; otherwise in file order.
    entries.sort(key=lambda entry: (entry[0], entry[1]))
    base = 0 if args.absolute or not entries else entries[0][0]
    out = sys.stdout
    for time_us, _, text in entries:
        offset = time_us - base
        out.write("%5d.%06d  %s\n" % (offset // 1000000, offset % 1000000, text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
