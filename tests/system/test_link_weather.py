"""Weather on the module's links: latency, rate, loss and segmenting of the
joined access point's link, set in the world file or live with the control
command "link", and the faults of the control command "fault". Peers are real
sockets on loopback; timing windows are generous (the machine is shared)."""

import re
import socket
import time

import pytest

from socket_peers import CONNECT, DISCONNECT, PEER, TcpPeer, free_port, join
from web_client import dns_ask, get, service_endpoint
from wifi_world import (TARKO_BSSID, at_level2, DnsResponder, factory_passphrase, low_port_offset, start_refused,
                        unused_loopback, world_module)

# The weather of the radio link is measured here, not the serial link's
# line time: the serial link runs unpaced.
pytestmark = pytest.mark.uart_pace(False)

HEADER = re.compile(rb"\{0,127\.0\.0\.1,(\d+),(\d+)\}")


def link(module, line):
    answer = module.control("link " + line)
    assert answer.startswith("OK link "), answer
    return dict(item.split("=", 1) for item in answer.split()[2:] if "=" in item)


def timed_connect(serial, peer):
    """Seconds from AT+SCON of a TCP client to its connect notice."""
    start = time.monotonic()
    serial.write(f"AT+SCON=O,TCN,{PEER},{peer.port},,0\r".encode())
    out = serial.until(CONNECT, timeout=10)
    elapsed = time.monotonic() - start
    if b"[OK]\r\n" not in out:
        serial.until(b"[OK]\r\n")
    return elapsed, peer.accept()


def echo_round_trip(serial, conn, payload=b"ping!"):
    """Seconds from the last byte of an AT+SSEND to the echo's receive header."""
    serial.write(f"AT+SSEND=0,,,{len(payload)}\r".encode())
    serial.until(b"]\r\n")
    start = time.monotonic()
    serial.write(payload)
    assert conn.recv(100) == payload
    conn.sendall(payload)
    serial.until(payload + b"\r\n", timeout=10)
    return time.monotonic() - start


def close_channel(serial):
    out = serial.command("AT+SMGMT=ALL")
    if not DISCONNECT.search(out):
        serial.until(DISCONNECT, timeout=10)


def test_link_command_shows_sets_and_clears(module):
    assert module.control("link 0") == ("OK link ap=0 latency_ms=0 jitter_ms=0 rate_kbps=0 loss_percent=0.00 "
                                        "segment_bytes=0 rssi_loss=on")
    set_ = module.control(f"link {TARKO_BSSID} latency_ms=120 jitter_ms=5 rate_kbps=512 loss_percent=12.5 "
                          "segment_bytes=100 rssi_loss=off")
    assert set_ == ("OK link ap=0 latency_ms=120 jitter_ms=5 rate_kbps=512 loss_percent=12.50 "
                    "segment_bytes=100 rssi_loss=off")
    # A bad word refuses the whole command and changes nothing.
    for bad, reason in [("latency_ms=60001", "latency_ms must be an integer from 0 to 60000"),
                        ("loss_percent=101", "loss_percent must be a number from 0 to 100"),
                        ("colour=1", "unknown link key 'colour'"),
                        ("latency_ms", "expected KEY=VALUE"),
                        ("rssi_loss=maybe", "rssi_loss must be on or off")]:
        answer = module.control(f"link 0 latency_ms=1 {bad}")
        assert answer.startswith("ERROR " + reason), answer
    assert module.control("link 0") == set_
    assert module.control("link 9") == "ERROR no access point 9"
    assert module.link_conditions(0, clear=True) == {
        "ap": "0", "latency_ms": "0", "jitter_ms": "0", "rate_kbps": "0", "loss_percent": "0.00",
        "segment_bytes": "0", "rssi_loss": "on"}
    assert module.link_conditions("softap", latency_ms=7)["latency_ms"] == "7"


WORLD_AP = "[[ap]]\nssid = \"A\"\nbssid = \"02:00:00:00:00:01\"\nchannel = 6\nsecurity = \"OPEN\"\n"


@pytest.mark.parametrize("text, message", [
    (WORLD_AP + "[ap.link]\nlatency_ms = 20\nspeed = 3\n", ":8: unknown key 'speed' in a link table"),
    (WORLD_AP + "[ap.link]\nloss_percent = 150\n", ":7: loss_percent must be a number from 0 to 100"),
    (WORLD_AP + "[ap.link]\nsegment_bytes = \"many\"\n", ":7: segment_bytes must be a number"),
    ("[softap.link]\nrate_kbps = -1\n", ":2: rate_kbps must be an integer from 0 to 10000000"),
    ("[softap]\nssid = \"x\"\n", ":2: unknown key 'ssid' in [softap]"),
])
def test_bad_link_table_stops_the_start(tmp_path, text, message):
    start_refused(tmp_path, text, message)


def test_latency_lengthens_connect_and_round_trip(module):
    _, serial = join(module)
    peer = TcpPeer()
    base_connect, conn = timed_connect(serial, peer)
    base_trip = echo_round_trip(serial, conn)
    close_channel(serial)
    conn.close()
    link(module, "0 latency_ms=150")
    connect, conn = timed_connect(serial, peer)
    trip = echo_round_trip(serial, conn)
    # A connect waits for the SYN out and the answer back; a round trip
    # crosses the link twice. The link's delay and a loaded machine's run
    # at the same time rather than one after the other, so the lower bound
    # is the link's own; the upper one is taken against the clear link.
    assert 0.28 <= connect and connect - base_connect <= 2.0, (base_connect, connect)
    assert 0.28 <= trip and trip - base_trip <= 2.0, (base_trip, trip)
    # Live: cleared, round trips are fast again (the quickest of three,
    # as a loaded machine may hold up any one).
    link(module, "0 clear")
    assert min(echo_round_trip(serial, conn) for _ in range(3)) < 0.28
    close_channel(serial)


@pytest.mark.uart_pace(False)  # the link's rate, not the serial line's, is measured
def test_rate_limit_paces_a_transfer_both_ways(module):
    _, serial = join(module)
    link(module, "0 rate_kbps=256")
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    size = 64 * 1024
    expected = size * 8 / 256000  # 2.05 s
    data = bytes(i % 251 for i in range(size))
    # Module to peer: the host writes in data mode.
    got = bytearray()
    start = time.monotonic()
    serial.write(data)
    conn.settimeout(30)
    while len(got) < size:
        chunk = conn.recv(65536)
        assert chunk, "peer connection ended"
        got += chunk
    up = time.monotonic() - start
    assert bytes(got) == data
    # Peer to module: the host reads it raw in data mode.
    start = time.monotonic()
    conn.sendall(data)
    assert serial.exactly(size, timeout=30) == data
    down = time.monotonic() - start
    for elapsed in (up, down):
        assert 0.85 * expected <= elapsed <= 2.0 * expected + 1.0, (up, down, expected)
    # Without the limit the same transfer is far quicker.
    link(module, "0 clear")
    start = time.monotonic()
    conn.sendall(data)
    assert serial.exactly(size, timeout=30) == data
    assert time.monotonic() - start < 0.5 * expected


def test_segmented_link_gives_one_receive_header_per_segment(module):
    _, serial = join(module)
    link(module, "0 segment_bytes=100")
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    data = bytes(ord("a") + i % 26 for i in range(1000))
    conn.sendall(data)
    received = bytearray()
    lengths = []
    while len(received) < len(data):
        header = serial.until(HEADER, timeout=10)
        length = int(HEADER.search(header).group(2))
        lengths.append(length)
        received += serial.exactly(length)
        assert serial.exactly(2) == b"\r\n"
    assert bytes(received) == data
    assert lengths == [100] * 10
    close_channel(serial)


def udp_server(module):
    """A joined module with a UDP server channel, and a sender on loopback."""
    address, serial = join(module)
    port = free_port(socket.SOCK_DGRAM)
    serial.open(f"AT+SCON=O,USN,,,{port},0")
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.bind((PEER, 0))
    return serial, sender, address, port


def udp_count(serial, sender, module_address, module_port, count):
    """Sends count numbered datagrams to the module's UDP server; returns the
    numbers that reached the host, in order of arrival. Small batches, each
    printed before the next goes: the module's socket buffer never fills,
    so only the link loses datagrams, however slow the machine."""
    out = bytearray()
    for first in range(0, count, 25):
        for n in range(first, min(count, first + 25)):
            sender.sendto(b"%04d" % n, (module_address, module_port))
        while chunk := serial.quiet(0.1):
            out += chunk
    out += serial.quiet(0.5)
    out = bytes(out)
    return [int(m) for m in re.findall(rb"\{0,127\.0\.0\.1,\d+,4\}(\d{4})\r\n", out)], out


def test_datagram_loss_loses_its_share_and_nothing_else(module):
    serial, sender, address, port = udp_server(module)
    link(module, "0 loss_percent=30")
    numbers, out = udp_count(serial, sender, address, port, 1000)
    assert len(set(numbers)) == len(numbers)  # no duplicates
    assert numbers == sorted(numbers)
    assert 600 <= len(numbers) <= 800, len(numbers)
    assert out.count(b"{0,") == len(numbers)  # nothing garbled
    # TCP on the same link loses nothing.
    serial.command("AT+SMGMT=ALL")
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    conn.sendall(b"x" * 5000)
    got = 0
    while got < 5000:
        header = serial.until(re.compile(rb"\{0,127\.0\.0\.1,\d+,(\d+)\}"), timeout=10)
        length = int(re.search(rb",(\d+)\}$", header).group(1))
        assert serial.exactly(length) == b"x" * length
        got += length
    sender.close()


def test_weak_signal_loses_datagrams(module):
    serial, sender, address, port = udp_server(module)
    # -90 dBm: 40 % by the curve, with no link conditions set.
    assert module.control("ap 0 rssi -90").startswith("OK")
    numbers, _ = udp_count(serial, sender, address, port, 400)
    assert 160 <= len(numbers) <= 320, len(numbers)
    link(module, "0 rssi_loss=off")
    numbers, _ = udp_count(serial, sender, address, port, 100)
    assert len(numbers) == 100
    sender.close()


def test_drop_fault_takes_the_next_datagrams(module):
    serial, sender, address, port = udp_server(module)
    answer = module.fault(f"port={port}", "drop", 3)
    assert answer.pop("fault").isdigit()
    assert answer == {"kind": "drop", "target": f"port={port}", "remaining": "3", "hits": "0"}
    numbers, _ = udp_count(serial, sender, address, port, 6)
    assert numbers == [3, 4, 5]
    assert f"kind=drop target=port={port} remaining=0 hits=3" in module.control("fault")
    assert module.control("fault port=0 drop 3").startswith("ERROR port must be 1 to 65535")
    assert module.control("fault all drop").startswith("ERROR usage: fault")
    assert module.control("fault all explode").startswith("ERROR usage: fault")
    sender.close()


def test_stalled_then_reset_connection_gives_the_disconnect_notice(module):
    _, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    peer_port = conn.getsockname()[1]
    assert module.control(f"fault peer={PEER}:{peer_port} stall").startswith("OK fault=")
    time.sleep(0.2)
    conn.sendall(b"held")
    assert serial.quiet(1.0) == b""  # bytes held, nothing closed
    assert module.control(f"fault peer={PEER}:{peer_port} reset").startswith("OK fault=")
    out = serial.until(DISCONNECT, timeout=10)
    assert out.endswith(b"\r\n[DISCONNECT 0]\r\n")
    assert b"held" not in out
    conn.settimeout(5)
    with pytest.raises(ConnectionResetError):
        conn.recv(10)


def test_stall_and_resume_delivers_what_was_held(module):
    _, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    module.control("fault all stall")
    time.sleep(0.2)
    conn.sendall(b"later")
    assert serial.quiet(0.8) == b""
    module.control("fault all resume")
    assert serial.until(b"later\r\n", timeout=5).endswith(b",5}later\r\n")
    close_channel(serial)


def test_half_close_ends_the_channel_as_a_peer_fin(module):
    _, serial = join(module)
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,0")
    conn = peer.accept()
    conn.sendall(b"before")
    serial.until(b"before\r\n")
    module.control("fault all halfclose")
    serial.until(DISCONNECT, timeout=10)
    # The module then closes its side: the peer reads the end.
    conn.settimeout(5)
    assert conn.recv(10) == b""


def scripted_world(passphrase, extra):
    return f"""{extra}
[[ap]]
ssid = "TarkoAP"
bssid = "{TARKO_BSSID}"
channel = 6
security = "WPA2"
passphrase = "{passphrase}"
"""


def test_scripted_ap_out_after_link_up_ends_a_data_mode_session(make_module, uart_flash, tmp_path):
    text = scripted_world(factory_passphrase(), '[[event]]\nafter_link_up_ms = 2000\naction = "ap 0 out"\n')
    module = world_module(make_module, uart_flash, tmp_path, text)
    _, serial = join(module)
    up = time.monotonic()  # the link came up just before the join's answer
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    serial.write(b"streaming")
    assert conn.recv(100) == b"streaming"
    out = serial.until(b"\r\n[Link-Down Event]\r\n", timeout=10)
    assert 1.5 <= time.monotonic() - up <= 5.0
    assert b"\r\n[DISCONNECT 0]\r\n" in out
    conn.settimeout(5)
    assert conn.recv(10) == b""
    assert serial.command("AT") == b"AT\r\n[OK]\r\n"  # command mode again
    assert re.search(r"event .*:\d+: ap 0 out: OK ap=0 .* range=out", module.log())


def test_repeated_events_and_the_field_timing_preset(make_module, uart_flash, tmp_path):
    events = ('[radio]\ntiming = "field"\nscan_channel_ms = 5\n'
              '[[event]]\nat_ms = 100\nrepeat_ms = 300\naction = "link 0 latency_ms=7"\n'
              '[[event]]\nat_ms = 200\nrepeat_ms = 300\naction = "link 0 clear"\n')
    module = world_module(make_module, uart_flash, tmp_path, scripted_world(factory_passphrase(), events))
    time.sleep(1.5)
    log = module.log()
    assert log.count("link 0 latency_ms=7: OK link ap=0 latency_ms=7") >= 3
    assert log.count("link 0 clear: OK link ap=0 latency_ms=0") >= 3
    # Field timing: an association attempt takes 2 s and DHCP 1.5 s.
    start = time.monotonic()
    join(module)
    assert time.monotonic() - start >= 3.3


@pytest.mark.parametrize("text, message", [
    ('[[event]]\nat_ms = 5\naction = "reset"\n', ":3: an action is an ap, link or fault command, not 'reset'"),
    ('[[event]]\nat_ms = 5\naction = "ap 3 out"\n', ":3: no access point 3"),
    ('[[event]]\nat_ms = 5\naction = "link softap speed=3"\n', ":3: unknown link key 'speed'"),
    ('[[event]]\nat_ms = 5\naction = "fault all drop"\n', ":3: usage: fault"),
    ('[[event]]\naction = "fault all stall"\n', ":1: an event needs at_ms or after_link_up_ms"),
    ('[[event]]\nat_ms = 1\nafter_link_up_ms = 1\naction = "fault all stall"\n', ":1: an event needs at_ms or"),
    ('[[event]]\nat_ms = 5\nwhen = 3\n', ":3: unknown key 'when' in [[event]]"),
    ('[radio]\ntiming = "slow"\n', ":2: timing must be \"fast\" or \"field\""),
])
def test_bad_event_or_timing_stops_the_start(tmp_path, text, message):
    start_refused(tmp_path, text, message)


def test_ping_and_dns_cross_the_link(module):
    _, serial = join(module)
    link(module, "0 latency_ms=100")
    out = serial.command("AT+FPING=2,127.10.0.1", timeout=15)
    times = [int(t) for t in re.findall(rb"Ping Reply : +(\d+) ms\r\n", out)]
    assert len(times) == 2 and all(200 <= t <= 1500 for t in times), out
    # A link that loses everything: the requests time out.
    link(module, "0 latency_ms=0 loss_percent=100")
    out = serial.command("AT+FPING=1,127.10.0.1", timeout=15)
    assert b"Ping timeout\r\n" in out, out
    dns = DnsResponder(unused_loopback(), 53 + low_port_offset(module), {"tarko.test": "10.1.2.3"})
    try:
        host, _ = dns.sock.getsockname()
        assert serial.command(f"AT+WADNS={host}").endswith(b"[OK]\r\n")
        start = time.monotonic()
        assert serial.command("AT+FDNS=tarko.test,2000", timeout=15).endswith(b"[ERROR]\r\n")
        assert time.monotonic() - start >= 1.8
        assert not dns.queries  # every query was lost on the way
        link(module, "0 loss_percent=0 latency_ms=150")
        start = time.monotonic()
        assert serial.command("AT+FDNS=tarko.test,3000", timeout=15).endswith(b"10.1.2.3\r\n[OK]\r\n")
        assert 0.28 <= time.monotonic() - start <= 2.5
    finally:
        dns.close()


def test_soft_ap_link_delays_its_web_server_and_dns_responder(module):
    at_level2(module)
    assert module.command("AT+WSET=1,WeatherAP").endswith(b"[OK]\r\n")
    module.command("AT+WJOIN", timeout=20, end=b"[OK]\r\n")
    web = service_endpoint(module, iface="ap")
    dns = service_endpoint(module, proto="udp", iface="ap", port=53)
    assert web and dns, module.control("services")
    start = time.monotonic()
    page = get(web, "/")
    clear = time.monotonic() - start
    start = time.monotonic()
    answer = dns_ask(dns, "tarko310.config")
    clear_dns = time.monotonic() - start
    assert answer and answer[0] == 0 and answer[1], answer
    link(module, "softap latency_ms=200")
    start = time.monotonic()
    assert get(web, "/") == page  # the same page, a request and an answer later
    assert 0.38 <= time.monotonic() - start - clear <= 3.0
    start = time.monotonic()
    assert dns_ask(dns, "tarko310.config") == answer  # a query and an answer later
    assert 0.38 <= time.monotonic() - start - clear_dns <= 3.0
    link(module, "softap latency_ms=0 loss_percent=100")
    assert dns_ask(dns, "tarko310.config", timeout=1.0) is None
    # The station's links are not the soft AP's.
    assert module.control("link 0").endswith("latency_ms=0 jitter_ms=0 rate_kbps=0 loss_percent=0.00 "
                                             "segment_bytes=0 rssi_loss=on")
