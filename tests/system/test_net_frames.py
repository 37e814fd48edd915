"""The module's network as frames: its own TCP/IP stack (lwIP) sends and
receives Ethernet frames that the board's access point forwards, answers
(ARP, DHCP) or bridges to the host. A lossy link then loses TCP segments too
and the stack sends them again; DHCP, ARP and DNS show in the frame
counters; a peer beyond this host gets the module's datagrams.

Tests that need frames skip on the host-socket stack, where there are none."""

import os
import shutil
import socket
import subprocess
import threading
import time
import uuid

import pytest

from socket_peers import PEER, TcpPeer, connect_when_listening, free_port, join


def frame_counters(module):
    """The frame counters of `netstat` per interface ({"sta": {"sent": N,
    "arp": N, ...}, "ap": {...}}); None when the board has no frame network
    (the host-socket stack)."""
    try:
        answer = module.control("netstat")
    except Exception:  # noqa: BLE001 - an unknown command on a board without frames
        return None
    if not answer.startswith("OK") or ".sent=" not in answer:
        return None
    counters = {}
    for item in answer.split()[1:]:
        key, _, value = item.partition("=")
        interface, dot, name = key.partition(".")
        if dot and value.isdigit():
            counters.setdefault(interface, {})[name] = int(value)
    return counters


def needs_frames(module):
    """The frame counters of a joined module; skips where its stack sends no
    frames (the host-socket stack)."""
    counters = frame_counters(module)
    if counters is None or counters.get("sta", {}).get("sent", 0) == 0:
        pytest.skip("the module's stack runs on host sockets: no frames (build with TARKO_NET_STACK=lwip)")
    return counters


def read_exactly(conn, length, timeout):
    data = bytearray()
    deadline = time.monotonic() + timeout
    while len(data) < length:
        conn.settimeout(max(0.1, deadline - time.monotonic()))
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    return bytes(data)


def listed_endpoint(module, proto, address, port, timeout=10.0):
    """The host endpoint `services` lists for the module's address:port."""
    wanted = f"{proto}/sta/{address}:{port}="
    deadline = time.monotonic() + timeout
    while True:
        for item in module.control("services").split()[2:]:
            if item.startswith(wanted):
                host, _, host_port = item[len(wanted):].rpartition(":")
                return host, int(host_port)
        assert time.monotonic() < deadline, f"{wanted} not listed: {module.control('services')}"
        time.sleep(0.05)


def test_module_tcp_server_reached_at_its_host_address(module):
    # The listening channel is listed with the host endpoint that reaches it;
    # a host program connects there, and data goes both ways intact.
    address, serial = join(module)
    port = free_port()
    assert serial.command(f"AT+SCON=O,TSN,,,{port},0").endswith(b"[OK]\r\n")
    host, host_port = listed_endpoint(module, "tcp", address, port)
    assert host == address
    client = connect_when_listening(host, host_port)
    serial.until(b"\r\n[CONNECT 0]\r\n")
    payload = bytes(range(32, 127))
    client.sendall(payload)
    assert payload in serial.until(payload)
    echo, status = serial.ssend(f"0,,,{len(payload)}", payload)
    assert status.endswith(b"[OK]\r\n"), status
    assert read_exactly(client, len(payload), 10) == payload
    client.close()
    serial.until(b"\r\n[DISCONNECT 0]\r\n")


def test_dhcp_arp_and_dns_happen_as_frames(module):
    # A fresh module: every frame counted is one of this join and lookup.
    address, serial = join(module)
    joined = needs_frames(module)["sta"]
    assert joined["dhcp"] >= 2, joined  # discover and request
    assert joined["arp"] >= 1, joined
    # A lookup that no server answers still goes out as a DNS query frame.
    serial.command("AT+FDNS=nothing.invalid,1500", timeout=10)
    after = frame_counters(module)["sta"]
    assert after["dns"] - joined["dns"] >= 1, after
    assert after["received"] > 0 and after["sent"] > joined["sent"], after


def timed_transfer(module, serial, size):
    """Data mode to a host peer: size bytes in, the seconds until all of them
    arrived; checks that they came complete and in order."""
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    serial.quiet(0.2)
    data = bytes((i * 7 + i // 251) & 0xFF for i in range(size))
    start = time.monotonic()
    received = []
    reader = threading.Thread(target=lambda: received.append(read_exactly(conn, size, 120)), daemon=True)
    reader.start()
    serial.write(data)
    reader.join(130)
    elapsed = time.monotonic() - start
    assert received and received[0] == data, "the transfer arrived incomplete or out of order"
    serial.write(b"+++")
    serial.until(b"[OK]\r\n", timeout=5)
    assert serial.command("AT+SMGMT=all", timeout=15).endswith(b"[OK]\r\n")
    conn.close()
    peer.close()
    serial.quiet(0.5)
    return elapsed


@pytest.mark.uart_pace(False)  # moves much data
def test_tcp_transfer_over_a_lossy_link_is_complete_and_slower(module):
    _, serial = join(module)
    needs_frames(module)
    # A lost segment waits for its retransmission: the host gives each send
    # the longest time the command allows (20 s, not 5 s) before it gives up.
    assert serial.command("AT+FSOCK=1,20000").endswith(b"[OK]\r\n")
    clear = timed_transfer(module, serial, 48 * 1024)
    assert module.control("link 0 loss_percent=10").startswith("OK")
    lossy = timed_transfer(module, serial, 48 * 1024)
    module.control("link 0 clear")
    # Lost segments are sent again after a retransmission time-out or three
    # duplicate acknowledgements: the same data takes longer.
    assert lossy > clear, (clear, lossy)


@pytest.fixture
def namespace_peer():
    """A UDP echo peer in a network namespace behind a veth pair: a machine
    beyond this host, as far as the module's network can tell."""
    if os.geteuid() != 0 or shutil.which("ip") is None:
        pytest.skip("network namespaces need root and iproute2")
    name = f"tarko-{uuid.uuid4().hex[:8]}"
    host_if, peer_if = f"th{name[-8:]}", f"tp{name[-8:]}"
    subnet = 100 + int(name[-2:], 16) % 100
    host_addr, peer_addr = f"10.231.{subnet}.1", f"10.231.{subnet}.2"
    steps = [
        ["ip", "netns", "add", name],
        ["ip", "link", "add", host_if, "type", "veth", "peer", "name", peer_if],
        ["ip", "link", "set", peer_if, "netns", name],
        ["ip", "addr", "add", f"{host_addr}/24", "dev", host_if],
        ["ip", "link", "set", host_if, "up"],
        ["ip", "netns", "exec", name, "ip", "addr", "add", f"{peer_addr}/24", "dev", peer_if],
        ["ip", "netns", "exec", name, "ip", "link", "set", peer_if, "up"],
        ["ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"],
    ]
    try:
        for step in steps:
            done = subprocess.run(step, capture_output=True, text=True)
            if done.returncode != 0:
                pytest.skip(f"network namespaces are not permitted here: {' '.join(step)}: {done.stderr.strip()}")
        port = 47000 + int(name[-3:], 16) % 1000
        echo = subprocess.Popen(
            ["ip", "netns", "exec", name, "python3", "-c",
             "import socket,sys\n"
             "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
             f"s.bind(('{peer_addr}',{port}))\n"
             "print('ready',flush=True)\n"
             "while True:\n"
             "  d,a=s.recvfrom(2048)\n"
             "  s.sendto(b'echo:'+d,a)\n"],
            stdout=subprocess.PIPE, text=True)
        assert echo.stdout.readline().strip() == "ready"
        yield peer_addr, port
        echo.kill()
        echo.wait()
    finally:
        subprocess.run(["ip", "link", "del", host_if], capture_output=True)
        subprocess.run(["ip", "netns", "del", name], capture_output=True)


def test_udp_exchange_with_a_peer_beyond_this_host(module, namespace_peer):
    peer_addr, port = namespace_peer
    _, serial = join(module)
    needs_frames(module)
    serial.open(f"AT+SCON=O,UCN,{peer_addr},{port},,0")
    # Datagrams may be lost; a few tries get one answer through.
    for _ in range(5):
        echo, status = serial.ssend("0,,,4", b"ping")
        assert status.endswith(b"[OK]\r\n"), status
        try:
            out = serial.until(b"echo:ping", timeout=2)
            break
        except AssertionError:
            continue
    else:
        pytest.fail("no answer from the peer beyond this host")
    assert peer_addr.encode() in out or b"echo:ping" in out
