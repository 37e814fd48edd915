"""Helpers of the socket system tests: a joined module, TCP, UDP and TLS peers
on loopback, and a self-signed certificate made at test time."""

import re
import socket
import ssl
import subprocess
import threading
import time

from wifi_world import assoc, result

CONNECT = re.compile(rb"\r\n\[CONNECT ([0-9a-f])\]\r\n")
DISCONNECT = re.compile(rb"\r\n\[DISCONNECT ([0-9a-f])\]\r\n")
LIST_HEAD = b"Number of Sockets : %d (SCID/Mode/Remote/Local/DataMode)\r\n"
PEER = "127.0.0.1"


# A command's status line (notifications such as the connect lines are not).
STATUS = re.compile(rb"\[(OK|ERROR[^\]\r\n]*|TCP Send Error)\]\r\n")


class Serial:
    """The module's serial output as a stream: what a wait reads beyond what
    it waited for is kept for the next one, so no notification is lost."""

    def __init__(self, module):
        self.module = module
        self.buffer = bytearray()  # grows in place: a long stream is not copied per read

    def write(self, data):
        self.module.write(data)

    def _fill(self, deadline, what):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what!r}; got {self.buffer!r}")
        self.buffer += self.module.read_some()

    def until(self, expected, timeout=10.0):
        """Bytes up to and including expected (a bytes text or a compiled pattern)."""
        deadline = time.monotonic() + timeout
        while True:
            if isinstance(expected, bytes):
                end = self.buffer.find(expected)
                end = -1 if end < 0 else end + len(expected)
            else:
                match = expected.search(self.buffer)
                end = match.end() if match else -1
            if end >= 0:
                out = bytes(self.buffer[:end])
                del self.buffer[:end]
                return out
            self._fill(deadline, expected)

    def exactly(self, length, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.buffer) < length:
            self._fill(deadline, f"{length} bytes")
        out = bytes(self.buffer[:length])
        del self.buffer[:length]
        return out

    def quiet(self, seconds):
        """Everything that arrives within the given time (and was kept)."""
        self.buffer += self.module.read_for(seconds)
        out = bytes(self.buffer)
        self.buffer.clear()
        return out

    def command(self, line, timeout=10.0):
        """A command line's bytes up to its status line (notifications that
        come first are included)."""
        self.write(line.encode() + b"\r")
        return self.until(STATUS, timeout)

    def ssend(self, args, data, timeout=10.0):
        """AT+SSEND with its arguments: the echo line, then the data, then the
        status line. Returns (echo, status)."""
        self.write(b"AT+SSEND=" + args.encode() + b"\r")
        echo = self.until(b"]\r\n", timeout)
        self.write(data)
        return echo, self.until(STATUS, timeout)

    def open(self, line, timeout=10.0):
        """AT+SCON that opens a channel: the bytes up to both its status line
        and the channel's connect notification (in either order)."""
        out = self.command(line, timeout)
        assert out.endswith(b"[OK]\r\n"), out
        if not CONNECT.search(out):
            out += self.until(CONNECT, timeout)
        return out


def join(module):
    """Joins the built-in world's access point; returns the module's address
    and the serial stream."""
    out = result(module, "AT+WJOIN", timeout=20)
    assert out.endswith(b"[OK]\r\n"), out
    address = assoc(module)["ip"]
    module.read_for(0.2)
    return address, Serial(module)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind((PEER, 0))
        return s.getsockname()[1]


class TcpPeer:
    """A listening TCP peer on loopback."""

    def __init__(self, backlog=8):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((PEER, 0))
        self.sock.listen(backlog)
        self.port = self.sock.getsockname()[1]

    def accept(self, timeout=10.0):
        self.sock.settimeout(timeout)
        conn, _ = self.sock.accept()
        conn.settimeout(10.0)
        return conn

    def close(self):
        self.sock.close()


class UdpPeer:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((PEER, 0))
        self.port = self.sock.getsockname()[1]

    def datagrams(self, quiet=0.5, limit=100):
        """Datagrams until none arrives for quiet seconds."""
        out = []
        self.sock.settimeout(quiet)
        try:
            while len(out) < limit:
                out.append(self.sock.recvfrom(70000))
        except socket.timeout:
            pass
        return out

    def close(self):
        self.sock.close()


def connect_when_listening(address, port, timeout=10.0):
    """Connects to a module's server, retrying while it is not listening yet."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection((address, port), timeout=5)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)



def fill_accept_queue(port):
    """Connections that fill the accept queue of a listener with backlog 0,
    so that the host drops further connection requests unanswered."""
    fillers = []
    for _ in range(3):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex((PEER, port))
        fillers.append(s)
    time.sleep(0.1)
    return fillers


def store(serial, item, text):
    """AT+MCERT=W: stores a key ("K") or certificate ("C") text."""
    serial.write(f"AT+MCERT=W,{item},{len(text)}\r".encode())
    serial.until(b"\r\n")  # the echoed command line
    serial.write(text)
    assert serial.until(b"]\r\n", timeout=15) == b"[OK]\r\n"


def make_certificate(directory):
    """A self-signed EC certificate and its key (PEM texts), by the openssl tool."""
    key = directory / "key.pem"
    cert = directory / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-days", "2", "-subj", "/CN=tarko-test", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert, key


class TlsServer:
    """A TLS server on loopback that accepts one client in a thread."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(str(cert), str(key))
        self.peer = TcpPeer()
        self.port = self.peer.port
        self.conn = None
        self.error = None
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        try:
            raw = self.peer.accept(timeout=20)
            self.conn = self.context.wrap_socket(raw, server_side=True)
        except (OSError, ssl.SSLError) as error:
            self.error = error

    def wait(self, timeout=20.0):
        self.thread.join(timeout)
        assert self.conn is not None, f"no TLS client: {self.error}"
        return self.conn

    def close(self):
        if self.conn:
            self.conn.close()
        self.peer.close()


def tls_client(address, port):
    """A TLS client that does not check the module's certificate."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    raw = connect_when_listening(address, port)
    return context.wrap_socket(raw)
