"""The send path against real peers: data mode with its blocks and the "+++"
escape, AT+SDATA, AT+SSEND with its echo and time-outs, and the TCP send
time-outs of AT+FSOCK bounding a send to a peer that does not read."""

import socket
import threading
import time

import pytest

from socket_peers import PEER, STATUS, TcpPeer, UdpPeer, free_port, join


def udp_data_mode(module):
    """A UDP client channel opened in data mode; the serial stream and the peer."""
    _, serial = join(module)
    peer = UdpPeer()
    serial.open(f"AT+SCON=O,UCN,{PEER},{peer.port},,1")
    serial.quiet(0.2)
    return serial, peer


def payloads(peer, quiet=0.5):
    return [data for data, _ in peer.datagrams(quiet)]


def test_data_mode_sends_full_blocks_and_the_rest_after_a_pause(module):
    serial, peer = udp_data_mode(module)
    burst = bytes(b"abcdefghij"[i % 10] for i in range(3000))
    serial.write(burst)
    assert payloads(peer) == [burst[:1461], burst[1461:2922], burst[2922:]]
    serial.write(b"xyz")
    assert payloads(peer) == [b"xyz"]
    assert serial.quiet(0.2) == b""  # no echo in data mode


def test_escape_after_three_plus_and_silence(module):
    serial, peer = udp_data_mode(module)
    serial.write(b"data")
    serial.write(b"+++")
    started = time.monotonic()
    assert serial.until(b"[OK]\r\n", timeout=3) == b"[OK]\r\n"
    assert 0.8 < time.monotonic() - started < 2.0
    assert payloads(peer) == [b"data"]
    # Command mode: echo and answers.
    assert serial.command("AT") == b"AT\r\n[OK]\r\n"
    # AT+SDATA goes back into data mode.
    assert serial.command("AT+SDATA") == b"AT+SDATA\r\n[OK]\r\n"
    serial.write(b"again")
    assert payloads(peer) == [b"again"]


@pytest.mark.parametrize("typed, pause, sent", [
    (b"++++", 0, b"++++"),  # a fourth "+" is data
    (b"++a", 0, b"++a"),  # any other byte sends the held ones at once
    (b"+", 1.5, b"+"),  # a lone "+" goes out after the escape time
])
def test_plus_signs_that_are_data(module, typed, pause, sent):
    serial, peer = udp_data_mode(module)
    started = time.monotonic()
    serial.write(typed)
    time.sleep(pause)
    got = payloads(peer, quiet=1.5)
    assert b"".join(got) == sent
    if typed == b"++a":
        assert time.monotonic() - started < 2.0 + pause
    assert serial.quiet(0.1) == b""  # still in data mode: no [OK]
    serial.write(b"z")
    assert payloads(peer) == [b"z"]


def read_all(conn, length, timeout=30.0):
    conn.settimeout(timeout)
    out = bytearray()
    while len(out) < length:
        chunk = conn.recv(1 << 16)
        if not chunk:
            break
        out += chunk
    return out


@pytest.mark.uart_pace(False)  # moves much data
def test_long_stream_with_plus_signs_reaches_a_tcp_peer_intact(module):
    # Single and double "+" signs are data wherever they fall in the blocks
    # the module sends; then "+++" and silence still leave data mode.
    _, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    serial.quiet(0.2)
    period = bytes(range(256)) + b"a+b++c" + bytes(range(255, -1, -1)) + b"++"
    data = (period * (4_000_000 // len(period) + 1))[:4_000_000]
    received = bytearray()
    reader = threading.Thread(target=lambda: received.extend(read_all(conn, len(data))), daemon=True)
    reader.start()
    serial.write(data)
    reader.join(30)
    assert bytes(received) == data
    serial.write(b"+++")
    assert serial.until(b"[OK]\r\n", timeout=3) == b"[OK]\r\n"


def test_escape_with_pauses_between_the_plus_signs(module):
    serial, peer = udp_data_mode(module)
    serial.write(b"+")
    time.sleep(0.5)
    serial.write(b"+")
    time.sleep(0.5)
    serial.write(b"+")
    assert serial.until(b"[OK]\r\n", timeout=3) == b"[OK]\r\n"
    assert payloads(peer) == []


def test_sdata_without_a_data_mode_channel(module):
    _, serial = join(module)
    assert serial.command("AT+SDATA") == b"AT+SDATA\r\n[ERROR: Mode Status]\r\n"


def test_ssend_on_tcp_and_udp_channels(module):
    address, serial = join(module)
    tcp = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{tcp.port},,0")
    conn = tcp.accept()
    assert serial.ssend("0,,,10", b"0123456789") == (b"AT+SSEND=0,,,10\r\n[0,,,10]\r\n", b"[OK]\r\n")
    assert conn.recv(100) == b"0123456789"

    first = UdpPeer()
    second = UdpPeer()
    local = free_port(socket.SOCK_DGRAM)
    serial.open(f"AT+SCON=O,UCN,{PEER},{first.port},{local},0")
    echo, status = serial.ssend(f"1,{PEER},{second.port},5,2000", b"hello")
    assert echo == b"AT+SSEND=1,%s,%d,5,2000\r\n[1,%s,%d,5,2000]\r\n" % (
        PEER.encode(), second.port, PEER.encode(), second.port)
    assert status == b"[OK]\r\n"
    assert second.datagrams() == [(b"hello", (address, local))]
    # The new peer is kept for later sends.
    assert serial.ssend("1,,,3", b"abc")[1] == b"[OK]\r\n"
    assert payloads(second) == [b"abc"] and payloads(first) == []


def test_ssend_in_chunks_of_1400(module):
    _, serial = join(module)
    peer = UdpPeer()
    serial.open(f"AT+SCON=O,UCN,{PEER},{peer.port},,0")
    data = bytes(i % 251 for i in range(3000))
    assert serial.ssend("0,,,3000", data)[1] == b"[OK]\r\n"
    assert payloads(peer) == [data[:1400], data[1400:2800], data[2800:]]


def test_ssend_time_out_and_bad_requests(module):
    address, serial = join(module)
    tcp = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{tcp.port},,0")
    conn = tcp.accept()
    started = time.monotonic()
    echo, status = serial.ssend("0,,,10,500", b"abc")
    assert echo == b"AT+SSEND=0,,,10,500\r\n[0,,,10,500]\r\n"
    assert status == b"[ERROR]\r\n"
    assert 0.4 < time.monotonic() - started < 2.0
    # The bytes it did not take are read as command input.
    assert serial.command("").startswith(b"abc\r\n[ERROR")
    conn.settimeout(0.3)
    with pytest.raises(TimeoutError):
        conn.recv(10)

    for args in ("9,,,10", "0", "0,,,", "x,,,3"):
        assert serial.command(f"AT+SSEND={args}").endswith(b"[ERROR: INVALID INPUT]\r\n"), args
    # A TCP server without a client has no peer to send to.
    port = free_port()
    serial.command(f"AT+SCON=O,TSN,,,{port},0")
    assert serial.command("AT+SSEND=1,,,3").endswith(b"[ERROR: INVALID INPUT]\r\n")


@pytest.mark.uart_pace(False)  # moves much data
@pytest.mark.parametrize("settings", [("AT+FSOCK=1,2000",), ("AT+FSOCK=1,0", "AT+FSOCK=2,2000")])
def test_send_time_out_bounds_a_send_to_a_peer_that_does_not_read(module, settings):
    _, serial = join(module)
    for line in settings:
        assert serial.command(line).endswith(b"[OK]\r\n")
    tcp = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{tcp.port},,0")
    conn = tcp.accept()  # never reads
    block = bytes(i % 251 for i in range(60000))
    for _ in range(200):
        started = time.monotonic()
        echo, status = serial.ssend("0,,,60000", block, timeout=30)
        took = time.monotonic() - started
        if status != b"[OK]\r\n":
            break
    assert status == b"\r\n[TCP Send Error]\r\n", status
    # Three attempts of one packet each, every one bounded by the time-out.
    assert 1.8 < took < 10, took
    # The rest of the block was not taken: it arrives as command input.
    while serial.quiet(1.0):
        pass
    serial.write(b"\r")
    serial.quiet(0.5)
    assert serial.command("AT") == b"AT\r\n[OK]\r\n"
    conn.close()


def test_peer_closes_during_ssend(module):
    _, serial = join(module)
    tcp = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{tcp.port},,0")
    conn = tcp.accept()
    serial.write(b"AT+SSEND=0,,,2000\r")
    serial.until(b"[0,,,2000]\r\n")
    serial.write(bytes(1000))
    time.sleep(0.3)
    conn.close()  # the peer goes while the module still collects the block
    disconnect = serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=5)
    serial.write(bytes(1000))
    status = serial.until(STATUS, timeout=15)
    assert status.endswith((b"[TCP Send Error]\r\n", b"[ERROR: INVALID SCID]\r\n", b"[ERROR]\r\n")), (disconnect, status)
    # What the failed send did not take ends a command line of its own.
    serial.write(b"\r")
    serial.quiet(0.5)
    assert serial.command("AT") == b"AT\r\n[OK]\r\n"
