"""The receive path: data from real peers framed by the receive header form
(AT+SFORM) in command mode, the peer each header names for TCP and UDP
channels, and a UDP datagram larger than the module's packet buffers."""

import socket

import pytest

from socket_peers import PEER, TcpPeer, UdpPeer, connect_when_listening, free_port, join


def tcp_client_channel(module):
    address, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    return serial, peer.accept(), peer.port


def test_default_header_names_channel_peer_and_length(module):
    serial, conn, port = tcp_client_channel(module)
    conn.sendall(b"hello")
    assert serial.until(b"hello\r\n") == b"{0,%s,%d,5}hello\r\n" % (PEER.encode(), port)
    assert serial.quiet(0.3) == b""


@pytest.mark.parametrize("form, framed", [
    ("000000000", b"hello"),
    ("111111111,5b,,5d", b"[0,{peer},{port},5]hello\r\n"),
    ("111000000", b"{0,hello"),
    ("101111100", b"{127.0.0.1,{port},5}hello"),
    ("111111101", b"{0,{peer},{port},5}hello\n"),
    ("111111110", b"{0,{peer},{port},5}hello\r"),
    ("111111111,28,3b,29,21,7e", b"(0;{peer};{port};5)hello!~"),
    ("111111111,0", b"0,{peer},{port},5}hello\r\n"),  # a zero byte adds nothing
    ("111111111,15b", b"[0,{peer},{port},5}hello\r\n"),  # low 8 bits of 0x15b
])
def test_header_forms(module, form, framed):
    serial, conn, port = tcp_client_channel(module)
    assert serial.command(f"AT+SFORM={form}") == f"AT+SFORM={form}\r\n[OK]\r\n".encode()
    conn.sendall(b"hello")
    expected = framed.replace(b"{peer}", PEER.encode()).replace(b"{port}", b"%d" % port)
    assert serial.until(b"hello") + serial.quiet(0.3) == expected


def test_header_form_query_and_bad_forms(module):
    _, serial = join(module)
    assert serial.command("AT+SFORM=?") == b"AT+SFORM=?\r\n111111111,7b,2c,7d,0d,0a[OK]\r\n"
    for bad in ("11111111", "1111111111", "11111111x", "111111111,0x5b", "111111111,,zz"):
        assert serial.command(f"AT+SFORM={bad}").endswith(b"[ERROR: INVALID INPUT]\r\n"), bad
    assert serial.command("AT+SFORM=101010101,41,42,43,44,45") .endswith(b"[OK]\r\n")
    assert serial.command("AT+SFORM=?") == b"AT+SFORM=?\r\n101010101,41,42,43,44,45[OK]\r\n"
    # The bytes restart from the built-in values, not from the stored ones.
    assert serial.command("AT+SFORM=111111111").endswith(b"[OK]\r\n")
    assert serial.command("AT+SFORM=?") == b"AT+SFORM=?\r\n111111111,7b,2c,7d,0d,0a[OK]\r\n"


def test_server_header_names_its_client(module):
    address, serial = join(module)
    port = free_port()
    assert serial.command(f"AT+SCON=O,TSN,,,{port},0").endswith(b"[OK]\r\n")
    client = connect_when_listening(address, port)
    serial.until(b"\r\n[CONNECT 0]\r\n")
    client.sendall(b"abc")
    assert serial.until(b"abc\r\n") == b"{0,%s,%d,3}abc\r\n" % (PEER.encode(), client.getsockname()[1])


def test_udp_headers_name_the_sender(module):
    address, serial = join(module)
    configured = UdpPeer()
    other = UdpPeer()
    local = free_port(socket.SOCK_DGRAM)
    serial.open(f"AT+SCON=O,UCN,{PEER},{configured.port},{local},0")
    # A UDP client shows each datagram's sender, and keeps its configured peer.
    other.sock.sendto(b"from other", (address, local))
    assert serial.until(b"from other\r\n") == b"{0,%s,%d,10}from other\r\n" % (PEER.encode(), other.port)
    assert serial.ssend("0,,,2", b"ok")[1] == b"[OK]\r\n"
    assert configured.datagrams() == [(b"ok", (address, local))]

    # A UDP server answers its last sender.
    server_port = free_port(socket.SOCK_DGRAM)
    serial.open(f"AT+SCON=O,USN,,,{server_port},0")
    other.sock.sendto(b"hi", (address, server_port))
    assert serial.until(b"hi\r\n") == b"{1,%s,%d,2}hi\r\n" % (PEER.encode(), other.port)
    assert serial.ssend("1,,,5", b"reply")[1] == b"[OK]\r\n"
    assert other.datagrams() == [(b"reply", (address, server_port))]


def test_datagram_larger_than_a_packet_shows_its_first_fragment(module):
    address, serial = join(module)
    local = free_port(socket.SOCK_DGRAM)
    serial.open(f"AT+SCON=O,USN,,,{local},0")
    sender = UdpPeer()
    datagram = bytes(i % 251 for i in range(5000))
    sender.sock.sendto(datagram, (address, local))
    header = b"{0,%s,%d,1472}" % (PEER.encode(), sender.port)
    assert serial.until(header) == header
    assert serial.exactly(1472 + 2) == datagram[:1472] + b"\r\n"
    # The module carries on with the next datagram.
    sender.sock.sendto(b"next", (address, local))
    assert serial.until(b"next\r\n") == b"{0,%s,%d,4}next\r\n" % (PEER.encode(), sender.port)
