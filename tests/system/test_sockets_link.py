"""Socket channels and the link: the stored service opens at every link-up,
and a lost link closes the channels and ends data mode."""

import socket
import time

import pytest

from socket_peers import PEER, Serial, TcpPeer, UdpPeer, connect_when_listening, free_port, join
from wifi_world import TARKO_BSSID, assoc, result


def link_down(module, serial):
    assert module.control("ap 0 out").startswith("OK ap=0 ")
    return serial.until(b"\r\n[Link-Down Event]\r\n", timeout=10)


def link_up(module, serial):
    module.control(f"ap {TARKO_BSSID} in")
    return serial.until(b"Gateway    : 127.10.0.1\r\n", timeout=10)


@pytest.mark.parametrize("open_type", ["S", "SO"])
def test_stored_server_opens_at_every_link_up(module, open_type):
    serial = Serial(module)
    port = free_port()
    line = f"AT+SCON={open_type},TSN,,,{port},0"
    if open_type == "S":
        # Stored while the link is down; the join opens it.
        assert serial.command(line) == line.encode() + b"\r\n[OK]\r\n"
        assert result(module, "AT+WJOIN", timeout=20).endswith(b"[OK]\r\n")
    else:
        # "SO" needs a link: refused (and not stored) without one, opened at once with one.
        assert serial.command(line) == line.encode() + b"\r\n[ERROR: WiFi Status]\r\n"
        assert serial.command("AT+SCON=?") == b"AT+SCON=?\r\nO,TSN,,0,5000,1\r\n[OK]\r\n"
        assert result(module, "AT+WJOIN", timeout=20).endswith(b"[OK]\r\n")
        assert serial.command(line).endswith(b"[OK]\r\n")
    address = assoc(module)["ip"]
    for round_ in range(2):
        client = connect_when_listening(address, port)
        serial.until(b"\r\n[CONNECT 0]\r\n", timeout=10)
        client.sendall(b"up%d" % round_)
        assert serial.until(b"\r\n").endswith(b",3}up%d\r\n" % round_)
        # The link goes: the channel closes; it comes back: the server listens again.
        out = link_down(module, serial)
        assert b"\r\n[DISCONNECT 0]\r\n" in out
        assert client.recv(10) == b""
        link_up(module, serial)
    connect_when_listening(address, port).close()
    serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=5)
    # "S" is re-issued as an "O" open and stored as "S" again once that open
    # has returned (it pauses 100 ms for the new channel).
    time.sleep(0.5)
    assert serial.command("AT+SCON=?") == f"AT+SCON=?\r\n{open_type},TSN,0.0.0.0,0,{port},0\r\n[OK]\r\n".encode()


@pytest.mark.parametrize("open_type", ["S", "SO"])
def test_stored_udp_server_opens_at_every_link_up(module, open_type):
    # A server given without a remote is stored as 0.0.0.0 and port 0; the
    # link-up open must take that as no remote, as the first open did.
    address, serial = join(module)
    port = free_port(socket.SOCK_DGRAM)
    line = f"AT+SCON={open_type},USN,,,{port},0"
    if open_type == "SO":
        serial.open(line)
    else:
        assert serial.command(line) == line.encode() + b"\r\n[OK]\r\n"
    sender = UdpPeer()
    for round_ in range(2):
        if open_type == "S" or round_ > 0:
            link_down(module, serial)
            link_up(module, serial)
            serial.until(b"\r\n[CONNECT 0]\r\n", timeout=10)
        sender.sock.sendto(b"up%d" % round_, (address, port))
        header = b"{0,%s,%d,3}" % (PEER.encode(), sender.port)
        assert serial.until(b"up%d\r\n" % round_).endswith(header + b"up%d\r\n" % round_)
    time.sleep(0.5)
    assert serial.command("AT+SCON=?").endswith(
        f"{open_type},USN,0.0.0.0,0,{port},0\r\n[OK]\r\n".encode())


def test_link_loss_in_data_mode_returns_to_command_mode(module):
    _, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    serial.write(b"in data mode")
    conn.settimeout(5)
    assert conn.recv(100) == b"in data mode"
    out = link_down(module, serial)
    assert b"\r\n[DISCONNECT 0]\r\n" in out
    assert conn.recv(10) == b""
    # Command mode: the module echoes and answers again.
    assert serial.command("AT") == b"AT\r\n[OK]\r\n"
    assert serial.command("AT+SDATA") == b"AT+SDATA\r\n[ERROR: Mode Status]\r\n"
    link_up(module, serial)
    time.sleep(0.3)
    assert serial.quiet(0.5) == b""  # a channel opened with "O" is not reopened
