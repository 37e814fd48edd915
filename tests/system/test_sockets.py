"""Socket channels over the host's real TCP and UDP: the channel list, the
connect and disconnect notifications, connects that are refused or never
answered, a server's next client, eight channels and a ninth, peers that
reset or close, a peer that floods a slow host and eight channels receiving
at once."""

import re
import socket
import struct
import threading
import time

import pytest

from socket_peers import (CONNECT, DISCONNECT, LIST_HEAD, PEER, TcpPeer, UdpPeer, connect_when_listening,
                          fill_accept_queue, free_port, join)


def listing(serial):
    out = serial.command("AT+SMGMT=?")
    assert out.startswith(b"AT+SMGMT=?\r\n") and out.endswith(b"[OK]\r\n"), out
    return out[len(b"AT+SMGMT=?\r\n"):-len(b"[OK]\r\n")]


def test_channel_list_byte_for_byte(module):
    address, serial = join(module)
    assert listing(serial) == LIST_HEAD % 0

    # A TCP server without a client, then with one.
    server_port = free_port()
    assert serial.command(f"AT+SCON=O,TSN,,,{server_port},0").endswith(b"[OK]\r\n")
    assert listing(serial) == LIST_HEAD % 1 + b"0/TSN/0.0.0.0:0/%d/0\r\n" % server_port
    client = connect_when_listening(address, server_port)
    serial.until(b"\r\n[CONNECT 0]\r\n")
    client_port = client.getsockname()[1]

    # A UDP client on a chosen local port, and a TCP client on a port of the
    # stack's choice (the one its peer sees).
    udp = UdpPeer()
    udp_local = free_port(socket.SOCK_DGRAM)
    serial.open(f"AT+SCON=O,UCN,{PEER},{udp.port},{udp_local},0")
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    assert conn.getpeername()[0] == address
    tcp_local = conn.getpeername()[1]

    assert listing(serial) == (LIST_HEAD % 3
                               + b"0/TSN/%s:%d/%d/0\r\n" % (PEER.encode(), client_port, server_port)
                               + b"1/UCN/%s:%d/%d/0\r\n" % (PEER.encode(), udp.port, udp_local)
                               + b"2/TCN/%s:%d/%d/0\r\n" % (PEER.encode(), peer.port, tcp_local))

    # One channel closed, then the rest; each reports its disconnect once.
    # The socket thread reports the disconnect, so it may come before or after
    # the command's status line.
    out = serial.command("AT+SMGMT=1")
    if b"[DISCONNECT 1]" not in out:
        out += serial.until(b"\r\n[DISCONNECT 1]\r\n")
    assert out in (b"AT+SMGMT=1\r\n[OK]\r\n\r\n[DISCONNECT 1]\r\n",
                   b"AT+SMGMT=1\r\n\r\n[DISCONNECT 1]\r\n[OK]\r\n"), out
    out = serial.command("AT+SMGMT=all", timeout=15)
    out += serial.until(b"\r\n[DISCONNECT 2]\r\n", timeout=5) if b"[DISCONNECT 2]" not in out else b""
    out += serial.quiet(0.5)
    assert sorted(DISCONNECT.findall(out)) == [b"0", b"2"], out
    assert listing(serial) == LIST_HEAD % 0
    # The peers see the connections end.
    assert conn.recv(10) == b""
    assert client.recv(10) == b""


@pytest.mark.parametrize("line, answer", [
    ("AT+SMGMT=5", b"[ERROR: INVALID INPUT]\r\n"),
    ("AT+SMGMT=9", b"[ERROR: INVALID INPUT]\r\n"),
    ("AT+SMGMT=x", b"[ERROR: INVALID SCID]\r\n"),
    ("AT+SMGMT=", b"[OK]\r\n"),
])
def test_channel_close_arguments(module, line, answer):
    _, serial = join(module)
    assert serial.command(line) == line.encode() + b"\r\n" + answer


def test_tcp_client_notifications_and_peer_close(module):
    _, serial = join(module)
    peer = TcpPeer()
    out = serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    out += serial.quiet(0.3)
    assert out.count(b"[OK]\r\n") == 1 and CONNECT.findall(out) == [b"0"], out
    conn.close()
    assert serial.until(DISCONNECT, timeout=5) == b"\r\n[DISCONNECT 0]\r\n"
    assert serial.quiet(0.3) == b""
    assert listing(serial) == LIST_HEAD % 0


def test_refused_connect_ends_with_only_a_disconnect(module):
    _, serial = join(module)
    port = free_port()  # nobody listens there
    started = time.monotonic()
    out = serial.command(f"AT+SCON=O,TCN,{PEER},{port},,0")
    if b"[DISCONNECT 0]" not in out:
        out += serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=6)
    assert time.monotonic() - started < 5.5
    out += serial.quiet(0.5)
    assert CONNECT.findall(out) == [] and out.count(b"[DISCONNECT 0]") == 1, out
    assert listing(serial) == LIST_HEAD % 0


def test_unanswered_connect_gives_up_after_five_seconds(module):
    _, serial = join(module)
    server = socket.socket()
    server.bind((PEER, 0))
    server.listen(0)
    fillers = fill_accept_queue(server.getsockname()[1])
    try:
        started = time.monotonic()
        out = serial.command(f"AT+SCON=O,TCN,{PEER},{server.getsockname()[1]},,0")
        out += serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=10)
        waited = time.monotonic() - started
        assert 4.5 < waited < 7.5, waited
        assert CONNECT.findall(out) == [], out
    finally:
        for s in fillers:
            s.close()
        server.close()


def test_server_accepts_its_next_client(module):
    address, serial = join(module)
    port = free_port()
    assert serial.command(f"AT+SCON=O,TSN,,,{port},0").endswith(b"[OK]\r\n")
    for round_ in range(3):
        client = connect_when_listening(address, port)
        serial.until(b"\r\n[CONNECT 0]\r\n")
        client.sendall(b"round%d" % round_)
        assert serial.until(b"\r\n", timeout=5) == b"{0,%s,%d,6}round%d\r\n" % (
            PEER.encode(), client.getsockname()[1], round_)
        client.close()
        serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=5)
    # Closed from this side, the server does not listen again.
    client = connect_when_listening(address, port)
    serial.until(b"\r\n[CONNECT 0]\r\n")
    out = serial.command("AT+SMGMT=0")
    out += serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=5) if b"DISCONNECT" not in out else b""
    assert client.recv(10) == b""
    assert serial.quiet(1.0) == b""
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection((address, port), timeout=2)
    assert listing(serial) == LIST_HEAD % 0


def test_eight_channels_and_a_ninth(module):
    _, serial = join(module)
    peer = UdpPeer()
    for scid in range(8):
        assert CONNECT.findall(serial.open(f"AT+SCON=O,UCN,{PEER},{peer.port},,0")) == [b"%d" % scid]
    assert serial.command(f"AT+SCON=O,UCN,{PEER},{peer.port},,0").endswith(b"[ERROR: INVALID SCID]\r\n")
    lines = listing(serial).split(b"\r\n")
    assert lines[0] + b"\r\n" == LIST_HEAD % 8 and len(lines) == 10, lines
    # Every channel sends; the peer tells them apart by their source ports.
    for scid in range(8):
        assert serial.ssend(f"{scid},,,2", b"c%d" % scid) == (b"AT+SSEND=%d,,,2\r\n[%d,,,2]\r\n" % (scid, scid),
                                                             b"[OK]\r\n")
    got = {data: source[1] for data, source in peer.datagrams()}
    assert sorted(got) == [b"c%d" % scid for scid in range(8)]
    assert len(set(got.values())) == 8
    out = serial.command("AT+SMGMT=ALL", timeout=15) + serial.quiet(1.0)
    assert sorted(DISCONNECT.findall(out)) == [b"%d" % scid for scid in range(8)], out


@pytest.mark.uart_pace(False)  # moves much data
def test_peer_reset_during_transfer(module):
    _, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    conn.sendall(b"x" * 100000)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()  # a reset
    serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=10)
    serial.quiet(0.3)
    assert serial.command("AT") == b"AT\r\n[OK]\r\n"
    assert listing(serial) == LIST_HEAD % 0


def pattern(seed, length):
    """A stream that differs per channel and never lines up with a block."""
    period = bytes((seed * 37 + i * 7) % 251 for i in range(251))
    return (period * (length // len(period) + 1))[:length]


@pytest.mark.uart_pace(False)  # moves much data
def test_flood_from_a_peer_waits_for_a_slow_serial_reader(module):
    # The host stops reading while the peer sends far more than every buffer
    # on the way holds; back-pressure reaches the peer and nothing is lost.
    _, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    conn.settimeout(120)  # held back, one send may wait long on a loaded machine
    serial.quiet(0.2)
    data = pattern(1, 16_000_000)
    sender = threading.Thread(target=conn.sendall, args=(data,), daemon=True)
    sender.start()
    time.sleep(1.5)
    assert sender.is_alive(), "the peer was never held back"
    got = serial.exactly(len(data), timeout=120)  # a loaded machine moves it slowly
    assert got == data
    sender.join(5)
    serial.write(b"+++")
    assert serial.until(b"[OK]\r\n", timeout=5) == b"[OK]\r\n"


HEADER = re.compile(rb"\{(\d),([0-9.]+),(\d+),(\d+)\}")


@pytest.mark.uart_pace(False)  # moves much data
def test_eight_channels_receive_at_once_in_whole_frames(module):
    # Every received block is one frame: header, the block, CR LF, never cut
    # by another channel's output.
    _, serial = join(module)
    peer = TcpPeer()
    conns = []
    for scid in range(8):
        serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
        conns.append(peer.accept())
    serial.quiet(0.3)
    sent = [pattern(scid, 200_000) for scid in range(8)]
    senders = [threading.Thread(target=conn.sendall, args=(data,), daemon=True) for conn, data in zip(conns, sent)]
    for sender in senders:
        sender.start()
    received = [bytearray() for _ in range(8)]
    while sum(map(len, received)) < sum(map(len, sent)):
        header = serial.until(HEADER, timeout=20)
        match = HEADER.fullmatch(header)
        assert match, f"output between frames: {header[:80]!r}"
        scid, length = int(match[1]), int(match[4])
        block = serial.exactly(length + 2, timeout=20)
        assert block.endswith(b"\r\n"), block[-20:]
        received[scid] += block[:-2]
    for scid in range(8):
        assert received[scid] == sent[scid], f"channel {scid}"
