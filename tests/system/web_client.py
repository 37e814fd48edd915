"""Helpers of the web server's system tests: where the module's web server
and DNS responder listen on the host, raw HTTP exchanges and DNS queries."""

import socket
import struct
import time

from wifi_world import at_level2


def service_endpoint(module, proto="tcp", iface="sta", port=80, timeout=10.0):
    """(host address, host port) of a module service from the control command
    "services"; waits until it is listed. None when it does not appear."""
    deadline = time.monotonic() + timeout
    while True:
        for item in module.control("services").split()[2:]:
            left, _, host = item.partition("=")
            kind, where, module_end = left.split("/", 2)
            if (kind, where) == (proto, iface) and module_end.endswith(f":{port}"):
                address, _, host_port = host.rpartition(":")
                return address, int(host_port)
        if time.monotonic() > deadline:
            return None
        time.sleep(0.05)


def service_gone(module, proto="tcp", iface="sta", port=80, timeout=10.0):
    deadline = time.monotonic() + timeout
    while service_endpoint(module, proto, iface, port, timeout=0) is not None:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def join_station(module):
    """AT+WJOIN of the factory station settings; the web server (type "A")
    starts at link-up. Returns its host endpoint."""
    at_level2(module)
    module.command("AT+WJOIN", timeout=20, end=b"[OK]\r\n")
    endpoint = service_endpoint(module)
    assert endpoint, module.control("services")
    return endpoint


def exchange(endpoint, data, timeout=10.0, shut_write=False):
    """Send data on a new connection; everything the server sends until it
    closes. b"<refused>" when nobody listens, a trailing b"<reset>" or
    b"<time-out>" when the connection ends that way."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    try:
        s.connect(endpoint)
    except ConnectionRefusedError:
        s.close()
        return b"<refused>"
    try:
        if data:
            s.sendall(data)
        if shut_write:
            s.shutdown(socket.SHUT_WR)
        out = bytearray()
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                return bytes(out) + b"<time-out>"
            except ConnectionResetError:
                return bytes(out) + b"<reset>"
            if not chunk:
                return bytes(out)
            out += chunk
    finally:
        s.close()


def get(endpoint, path, headers="", timeout=10.0):
    return exchange(endpoint, f"GET {path} HTTP/1.0\r\n{headers}\r\n".encode(), timeout)


def dns_query(name, qtype=1, query_id=0x4D2):
    question = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".") if label) + b"\0"
    return struct.pack(">HHHHHH", query_id, 0x0100, 1, 0, 0, 0) + question + struct.pack(">HH", qtype, 1)


def dns_ask(endpoint, name, qtype=1, timeout=3.0):
    """(rcode, [IPv4 answers]) of one query to endpoint, or None without an answer."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(timeout)
        query = dns_query(name, qtype)
        s.sendto(query, endpoint)
        try:
            answer, _ = s.recvfrom(512)
        except socket.timeout:
            return None
    query_id, flags, _, count = struct.unpack(">HHHH", answer[:8])
    assert query_id == 0x4D2 and flags & 0x8000, answer
    addresses = []
    at = len(query)
    for _ in range(count):
        rtype, _, _, length = struct.unpack(">HHIH", answer[at + 2:at + 12])
        if rtype == 1 and length == 4:
            addresses.append(socket.inet_ntoa(answer[at + 12:at + 16]))
        at += 12 + length
    return flags & 0x0F, addresses
