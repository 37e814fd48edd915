"""The module's unsolicited output as events: connect and disconnect
notifications, link up and down, resets, send errors and received data with
its receive header. The parser sees every byte the host reads, in order, so
an event is never lost because a command's reply or an expect() took the
bytes around it."""

import re
import time

# Notifications begin with an empty line.
NOTIFICATION = re.compile(rb"\r\n\[(CONNECT|DISCONNECT) ([0-9a-f]+)\]\r\n"
                          rb"|\r\n\[(Link-Up Event|Link-Down Event|Reset Event|TCP Send Error)\]\r\n")
KINDS = {b"CONNECT": "connect", b"DISCONNECT": "disconnect", b"Link-Up Event": "link-up",
         b"Link-Down Event": "link-down", b"Reset Event": "reset", b"TCP Send Error": "tcp-send-error"}
# At message level 2 and above a link-up is followed by the addresses.
LINK_UP_ADDRESSES = re.compile(rb"  IP Addr    : (\d+\.\d+\.\d+\.\d+)\r\n  Gateway    : (\d+\.\d+\.\d+\.\d+)\r\n")
ADDRESSES_START = b"  IP Addr    : "
# How long a link-up waits for its address lines before it is reported
# without them (at message level 1 none come).
ADDRESS_WAIT = 0.5
# The longest notification or receive header; a tail this long is kept
# while nothing matches, as the start of something still arriving.
LONGEST = 64

# The factory receive header form: "{scid,ip,port,length}" and CR LF after the data.
FACTORY_FORM = ("111111111", 0x7B, 0x2C, 0x7D, 0x0D, 0x0A)


def header_pattern(form):
    """The regex of a receive header for an AT+SFORM setting (switches,
    start, delim, end, cls1, cls2) and the trailer after the data, or
    (None, b"") when headers of that form cannot be told from other output
    (no Start byte or no length)."""
    switches, start, delim, end, cls1, cls2 = form
    on = [c == "1" for c in switches]

    def byte(value):
        return re.escape(bytes([value])) if value else b""

    if not (on[0] and start and on[5]):
        return None, b""
    sep = byte(delim) if on[2] else b""
    pattern = byte(start)
    if on[1]:
        pattern += rb"(?P<scid>[0-9a-f]+)" + sep
    if on[3]:
        pattern += rb"(?P<ip>\d+\.\d+\.\d+\.\d+)" + sep
    if on[4]:
        pattern += rb"(?P<port>\d+)" + sep
    pattern += rb"(?P<length>\d+)"
    if on[6]:
        pattern += byte(end)
    trailer = (bytes([cls1]) if on[7] and cls1 else b"") + (bytes([cls2]) if on[8] and cls2 else b"")
    return re.compile(pattern), trailer


def parse_form(text):
    """An AT+SFORM argument or its query answer ("111111111,7b,2c,7d,0d,0a")
    as a form; fields left out take the built-in values, as the module does.
    None when it is no valid form."""
    parts = text.strip().split(",")
    switches = parts[0].strip()
    if len(switches) != 9 or set(switches) - {"0", "1"}:
        return None
    values = list(FACTORY_FORM[1:])
    for i, field in enumerate(parts[1:6]):
        if field.strip():
            try:
                values[i] = int(field, 16) & 0xFF
            except ValueError:
                return None
    return (switches, *values)


def addresses_may_follow(rest):
    """Whether what follows a link-up line may still become its address lines."""
    if len(rest) < len(ADDRESSES_START):
        return ADDRESSES_START.startswith(rest)
    return rest.startswith(ADDRESSES_START) and rest.count(b"\r\n") < 2


class EventParser:
    """Turns the byte stream into events, in arrival order. Each event is a
    dict with "kind" and, by kind: "scid" (connect, disconnect, data), "ip"
    and "gateway" (link-up, when shown), "ip", "port", "length" and "data"
    (data: one received block, as far as its header tells)."""

    def __init__(self, form=FACTORY_FORM):
        self.pending = bytearray()
        self.held_since = None
        self.events = []
        self.set_form(form)

    def set_form(self, form):
        self.form = form
        self.header, self.trailer = header_pattern(form)

    def reset(self):
        """A new stream (the link was opened again): partial input is dropped."""
        self.pending.clear()
        self.held_since = None

    def feed(self, data):
        self.pending += data
        self._scan()

    def flush_held(self):
        """Reports a link-up that has waited long enough for its addresses."""
        if self.held_since is not None and time.monotonic() - self.held_since > ADDRESS_WAIT:
            self._scan(give_up=True)

    def _next(self):
        """The earliest notification or receive header in pending, or None."""
        note = NOTIFICATION.search(self.pending)
        head = self.header.search(self.pending) if self.header else None
        if head and (not note or head.start() < note.start()):
            return head
        return note

    def _scan(self, give_up=False):
        while True:
            found = self._next()
            if found is None:
                del self.pending[:max(0, len(self.pending) - LONGEST)]
                return
            if found.re is NOTIFICATION:
                done = self._notification(found, give_up)
            else:
                done = self._frame(found)
            if not done:
                del self.pending[:found.start()]
                return

    def _frame(self, head):
        length = int(head["length"])
        data_end = head.end() + length
        if len(self.pending) < data_end + len(self.trailer):
            return False
        event = {"kind": "data", "length": length, "data": bytes(self.pending[head.end():data_end])}
        names = head.re.groupindex
        if "scid" in names:
            event["scid"] = int(head["scid"], 16)
        if "ip" in names:
            event["ip"] = head["ip"].decode()
        if "port" in names:
            event["port"] = int(head["port"])
        self.events.append(event)
        end = data_end
        if self.pending[end:end + len(self.trailer)] == self.trailer:
            end += len(self.trailer)
        del self.pending[:end]
        return True

    def _notification(self, note, give_up):
        name = note[1] or note[3]
        event = {"kind": KINDS[name]}
        end = note.end()
        if note[2] is not None:
            event["scid"] = int(note[2], 16)
        if event["kind"] == "link-up":
            rest = bytes(self.pending[end:])
            addresses = LINK_UP_ADDRESSES.match(rest)
            if addresses:
                event["ip"], event["gateway"] = addresses[1].decode(), addresses[2].decode()
                end += addresses.end()
            elif not give_up and addresses_may_follow(rest):
                if self.held_since is None:
                    self.held_since = time.monotonic()
                return False
        self.held_since = None
        self.events.append(event)
        del self.pending[:end]
        return True
