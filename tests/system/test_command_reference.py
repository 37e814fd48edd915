"""docs/commands.md runs: every example exchange of the command reference is
played against the module and its replies compared, and every row of the
command table has its section.

Notation of an example block (```at, optionally followed by setup words):
  > LINE       typed command line (CR added); its echo is expected first
  >> TEXT      bytes sent as they are (no CR, no echo), e.g. data or +++
  peer> TEXT   the host's TCP peer sends TEXT (escapes such as \\r\\n as in >>)
  peer< TEXT   the host's TCP peer receives exactly TEXT
  peer closes  the host's TCP peer closes its connection
  board> CMD   a command on the board's control socket, repeated until it
               answers "OK ..." (the board may still be getting there)
  other lines  a line the module prints, with its CR LF; a line ending in
               "\\" has no line end. Placeholders: {ip} an IPv4 address,
               {n} a decimal number, {mac} a MAC address, {*} any text within
               the line, {peer} the peer's port; a line "{...}" stands for
               any number of lines.
Setup words: "joined" (AT+WJOIN done first), "peer" (a TCP listener on
127.0.0.1 whose port is {peer} in typed lines too), "refused" (a port of
127.0.0.1 where nothing listens, {refused}), "silent" (a port of 127.0.0.1
whose connection requests go unanswered, {silent}).
A notification line ("[CONNECT n]", "[DISCONNECT n]", after its empty line)
shown right before "[OK]" may come right after it instead; shown after
"[OK]" it must come after it.
After the last step the module must be silent: no output left undescribed.
"""

import re
import socket
import time

import pytest

from conftest import REPO
from socket_peers import fill_accept_queue

DOC = REPO / "docs" / "commands.md"
TABLE = REPO / "src" / "at" / "cmd_table.cpp"
PLACEHOLDERS = {
    "{ip}": rb"\d{1,3}(?:\.\d{1,3}){3}",
    "{n}": rb"\d+",
    "{mac}": rb"[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){5}",
    "{*}": rb"[^\r\n]*",
}
STEP_TIMEOUT = 20.0
NOTICE = re.compile(r"\[(?:CONNECT|DISCONNECT) [0-9a-f]+\]")


def blocks():
    """(section title, setup words, lines) of every example block."""
    found = []
    section = None
    lines = None
    for line in DOC.read_text().splitlines():
        if lines is not None:
            if line.startswith("```"):
                found.append((section, setup, lines))
                lines = None
            else:
                lines.append(line)
        elif line.startswith("## "):
            section = line[3:].split(":")[0].strip()
        elif line.startswith("```at"):
            setup = line[5:].split()
            lines = []
    return found


def with_ports(text, ports):
    """text with {peer}, {refused} and {silent} replaced by their port numbers."""
    for name, port in ports.items():
        text = text.replace("{%s}" % name, str(port))
    return text


def line_pattern(text, ports):
    if text == "{...}":
        return rb"(?:[^\r\n]*\r\n)*?"
    end = b"" if text.endswith("\\") else rb"\r\n"
    text = with_ports(text[:-1] if text.endswith("\\") else text, ports)
    parts = re.split(r"(\{ip\}|\{n\}|\{mac\}|\{\*\})", text)
    out = b""
    for part in parts:
        if part in PLACEHOLDERS:
            out += PLACEHOLDERS[part]
        else:
            out += re.escape(part.encode("latin-1"))
    return out + end


def notice_then_ok(lines, i, ports):
    """The pattern for output lines i to i+2 when they are a connect or
    disconnect notification followed by [OK]: the notification may also come
    right after the [OK] (a connection that took longer than the command's
    100 ms wait). None for other lines."""
    if lines[i:i + 1] != [""] or len(lines) < i + 3 or not NOTICE.fullmatch(lines[i + 1]) or lines[i + 2] != "[OK]":
        return None
    notice = line_pattern("", ports) + line_pattern(lines[i + 1], ports)
    status = line_pattern("[OK]", ports)
    return b"(?:" + notice + status + b"|" + status + notice + b")"


def steps(lines, ports):
    """[(action, argument, expected regex)]: what to do, then what must come."""
    result = []
    i = 0
    while i < len(lines):
        line = lines[i]
        typed = with_ports(line, ports)
        if line == "peer closes":
            result.append(["peer-close", None, b""])
        elif line.startswith("> "):
            result.append(["type", typed[2:], re.escape(typed[2:].encode()) + rb"\r\n"])
        elif line.startswith(">> "):
            result.append(["raw", typed[3:].encode().decode("unicode_escape").encode("latin-1"), b""])
        elif line.startswith("peer> "):
            result.append(["peer-send", typed[6:].encode().decode("unicode_escape").encode("latin-1"), b""])
        elif line.startswith("peer< "):
            result.append(["peer-recv", typed[6:].encode(), b""])
        elif line.startswith("board> "):
            result.append(["board", typed[7:], b""])
        else:
            assert result, f"output before any input: {line!r}"
            either = notice_then_ok(lines, i, ports)
            if either:
                result[-1][2] += either
                i += 3
                continue
            result[-1][2] += line_pattern(line, ports)
        i += 1
    return result


class Peer:
    def __init__(self):
        self.server = socket.create_server(("127.0.0.1", 0))
        self.server.settimeout(STEP_TIMEOUT)
        self.port = self.server.getsockname()[1]
        self.conn = None

    def connection(self):
        if self.conn is None:
            self.conn, _ = self.server.accept()
            self.conn.settimeout(STEP_TIMEOUT)
        return self.conn

    def receive(self, length):
        got = b""
        while len(got) < length:
            chunk = self.connection().recv(length - len(got))
            if not chunk:
                break
            got += chunk
        return got

    def close_connection(self):
        """Closes the current connection; the next step that needs one
        accepts the next."""
        self.connection().close()
        self.conn = None

    def close(self):
        if self.conn:
            self.conn.close()
        self.server.close()


class Refuser:
    """A port of 127.0.0.1 bound but not listening: connections are refused."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class Silent:
    """A listener whose accept queue is full: connection requests get no answer."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0), backlog=0)
        self.port = self.sock.getsockname()[1]
        self.fillers = fill_accept_queue(self.port)

    def close(self):
        for s in self.fillers:
            s.close()
        self.sock.close()


def board_command(module, line):
    deadline = time.monotonic() + STEP_TIMEOUT
    while not (answer := module.control(line)).startswith("OK"):
        assert time.monotonic() < deadline, f"{line}: {answer}"
        time.sleep(0.05)


def join(module):
    module.command("AT+WJOIN", timeout=STEP_TIMEOUT)
    module.read_for(0.3)


SETUP_PORTS = {"peer": Peer, "refused": Refuser, "silent": Silent}


def play(module, setup, lines):
    ends = {name: SETUP_PORTS[name]() for name in setup if name in SETUP_PORTS}
    peer = ends.get("peer")
    try:
        if "joined" in setup:
            join(module)
        pending = b""
        for action, argument, expected in steps(lines, {name: end.port for name, end in ends.items()}):
            if action == "type":
                module.write(argument + "\r")
            elif action == "raw":
                module.write(argument)
            elif action == "peer-send":
                peer.connection().sendall(argument)
            elif action == "peer-recv":
                assert peer.receive(len(argument)) == argument
            elif action == "peer-close":
                peer.close_connection()
            elif action == "board":
                board_command(module, argument)
            pattern = re.compile(expected)
            deadline = time.monotonic() + STEP_TIMEOUT
            while not (found := pattern.match(pending)):
                assert time.monotonic() < deadline, \
                    f"after {argument!r}: expected /{expected!r}/, got {pending!r}"
                pending += module.read_some()
            pending = pending[found.end():]
        pending += module.read_for(0.5)
        assert pending == b"", f"output the example does not show: {pending!r}"
    finally:
        for end in ends.values():
            end.close()


EXAMPLES = blocks()


@pytest.mark.parametrize("section, setup, lines", EXAMPLES,
                         ids=[f"{s}-{i}" for i, (s, _, _) in enumerate(EXAMPLES)])
def test_example_exchange(module, section, setup, lines):
    play(module, setup, lines)


def test_every_command_of_the_table_has_a_section_with_an_example():
    names = re.findall(r'\{"\+([A-Z0-9]+)=?",', TABLE.read_text())
    assert len(names) == 41
    sections = {s for s, _, _ in EXAMPLES}
    text = DOC.read_text()
    for name in names:
        assert f"\n## AT+{name}:" in text, f"no section for AT+{name}"
        assert f"AT+{name}" in sections, f"no example for AT+{name}"
