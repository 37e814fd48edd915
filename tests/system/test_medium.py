"""Modules on one shared radio medium: a station module scans and joins
another module's soft AP under its security rules, gets its lease from that
AP, moves TCP data both ways with it, and follows the AP module's link
events; the control socket lists and changes module APs."""

import os
import pathlib
import random
import re
import shutil
import socket
import subprocess
import time

import pytest

from conftest import BANNER, SIM
from socket_peers import CONNECT, Serial, make_certificate, store
from wifi_world import assoc, at_level2, result

LINK_UP = re.compile(rb"\[Link-Up Event\]\r\n  IP Addr    : (\d+\.\d+\.\d+\.\d+)\r\n"
                     rb"  Gateway    : (\d+\.\d+\.\d+\.\d+)\r\n")
LINK_DOWN = b"\r\n[Link-Down Event]\r\n"
AP_MAC = "02:00:00:00:0A:01"
AP_ADDRESS = "192.168.12.101"
KEY = "gatewaykey"


def medium_name():
    return f"t{os.getpid()}-{random.randrange(1 << 30)}"


def medium_file(name):
    return pathlib.Path("/dev/shm/tarko310-sim.medium." + name)


# The slot table of the medium file (medium.h): 256 slots of 144 bytes after
# a header; in a slot the SSID length at 16, the BSSID at 49, the channel at
# 55, the key length at 60 and the RSSI at 126.
SLOT_SIZE, SLOT_COUNT, BSSID_AT = 144, 256, 49
LEFT = re.compile(r"medium \S+ [^\n]*the module is alone in its radio world")
BAD_SLOT = re.compile(r"medium \S+: slot \d+ holds [^\n]*; such slots are skipped")


def scan_rows(module):
    """The rows of a full AT+WSCAN."""
    out = module.command("AT+WSCAN", timeout=15)
    assert out.endswith(b"[OK]\r\n"), out
    return re.findall(rb"\r\n(\d{3}/[^\r]*)", out)


def wait_lines(module, pattern, count, timeout=10):
    """Waits until the module's log holds count lines of pattern; returns them."""
    deadline = time.monotonic() + timeout
    while len(pattern.findall(module.log())) < count:
        assert time.monotonic() < deadline, module.log()
        time.sleep(0.05)
    return pattern.findall(module.log())


@pytest.fixture
def medium_module(make_module, uart_flash, tmp_path):
    """Factory of factory-set modules on one medium, each with its own MAC."""
    name = medium_name()
    count = [0]

    def make(mac=None, args=()):
        count[0] += 1
        flash = tmp_path / f"flash{count[0]}.bin"
        shutil.copy(uart_flash, flash)
        mac = mac or f"02:00:00:00:0b:{count[0]:02x}"
        m = make_module(flash=flash, args=["--medium", name, "--mac", mac, *args], name=f"n{count[0]}")
        m.read_until(BANNER)
        at_level2(m)
        return m

    make.name = name
    return make


def start_soft_ap(module, ssid="Gateway", security="WPA2", key=KEY):
    assert module.command(f"AT+WSET=1,{ssid}").endswith(b"[OK]\r\n")
    if security != "OPEN":
        assert module.command(f"AT+WSEC=1,{security},{key}").endswith(b"[OK]\r\n")
    out = result(module, "AT+WJOIN")
    assert LINK_UP.search(out), out


def station_join(module, ssid="Gateway", key=KEY, timeout=15):
    """Joins with WPA2 and the key; returns (output, address, gateway)."""
    module.command(f"AT+WSET=0,{ssid}")
    module.command(f"AT+WSEC=0,WPA2,{key}")
    out = result(module, "AT+WJOIN", timeout=timeout)
    match = LINK_UP.search(out)
    return out, match and match.group(1).decode(), match and match.group(2).decode()


def test_station_module_scans_joins_and_talks_tcp_with_the_ap_module(medium_module):
    a = medium_module(mac=AP_MAC, args=["--rssi", "-42"])
    b = medium_module()
    start_soft_ap(a)
    rows = b.command("AT+WSCAN=Gateway", timeout=15)
    assert re.search(rb"\r\n001/Gateway/02:00:00:00:0A:01/-42/72\.2/Infra/WPA2[^/]*/2\.4/6\r\n\[OK\]", rows), rows
    # A wrong key fails as for a world access point; the right one joins.
    out, address, _ = station_join(b, key="not-the-key")
    assert b"Failed to join : Gateway (wrong key)\r\n" in out and out.endswith(b"[ERROR]\r\n"), out
    out, address, gateway = station_join(b)
    assert gateway == AP_ADDRESS and address.startswith("192.168.12.") and address != AP_ADDRESS, out
    state = assoc(b)
    assert (state["sta"], state["bssid"], state["rssi"]) == ("up", AP_MAC, "-42")
    # The station is carried in the AP's host block.
    assert state["host"].rsplit(".", 1)[0] == assoc(a)["ap_host"].rsplit(".", 1)[0]

    sa, sb = Serial(a), Serial(b)
    port = 7100 + random.randrange(500)
    assert sa.command(f"AT+SCON=O,TSN,,,{port},0").endswith(b"[OK]\r\n")
    # B in data mode: its bytes stream to A, which names B by its lease.
    sb.open(f"AT+SCON=O,TCN,{AP_ADDRESS},{port},,1")
    sa.until(CONNECT)
    sb.write(b"stream-bytes")
    header = sa.until(b"stream-bytes\r\n")
    assert re.fullmatch(rb"\{0,%s,\d+,12\}stream-bytes\r\n" % address.encode(), header), header
    sb.write(b"+++")
    sb.until(b"[OK]\r\n", timeout=5)
    echo, status = sb.ssend("0,,,5", b"hello")
    assert status == b"[OK]\r\n"
    assert sa.until(b"hello\r\n").endswith(b",5}hello\r\n")
    echo, status = sa.ssend("0,,,3", b"abc")
    assert status == b"[OK]\r\n"
    assert sb.until(b"abc\r\n") == b"{0,%s,%d,3}abc\r\n" % (AP_ADDRESS.encode(), port)


def test_station_reaches_the_ap_modules_web_server_dns_responder_and_ping(medium_module):
    a = medium_module(mac=AP_MAC)
    b = medium_module()
    start_soft_ap(a)
    assert a.command("AT+FWEBS=1").endswith(b"[OK]\r\n")
    station_join(b)
    # The station's DNS server is the AP module, whose responder names itself.
    assert b.command("AT+FDNS=tarko310.config,3000").endswith(b"\r\n%s\r\n[OK]\r\n" % AP_ADDRESS.encode())
    out = b.command(f"AT+FPING=2,{AP_ADDRESS}", timeout=10)
    assert out.count(b"Ping Reply : ") == 2, out
    sb = Serial(b)
    sb.open(f"AT+SCON=O,TCN,{AP_ADDRESS},80,,0")
    request = b"GET / HTTP/1.0\r\n\r\n"
    # The answer may come before the command's status line; HTTP/1.0 closes after it.
    echo, status = sb.ssend(f"0,,,{len(request)}", request)
    answer = echo + status + sb.until(b"[DISCONNECT 0]\r\n", timeout=10)
    assert re.search(rb"\{0,%s,80,\d+\}HTTP/1\.0 200 " % AP_ADDRESS.encode(), answer), answer[:300]


def test_udp_and_tls_between_the_modules_and_a_host_program_reaching_the_station(medium_module, tmp_path):
    a = medium_module(mac=AP_MAC)
    b = medium_module()
    start_soft_ap(a)
    _, address, _ = station_join(b)
    sa, sb = Serial(a), Serial(b)
    # UDP both ways between the module addresses.
    port = 7700 + random.randrange(200)
    local = port + 300
    sa.open(f"AT+SCON=O,USN,,,{port},0")
    sb.open(f"AT+SCON=O,UCN,{AP_ADDRESS},{port},{local},0")
    assert sb.ssend("0,,,5", b"dgram")[1] == b"[OK]\r\n"
    assert sa.until(b"dgram\r\n") == b"{0,%s,%d,5}dgram\r\n" % (address.encode(), local)
    assert sa.ssend("0,,,4", b"back")[1] == b"[OK]\r\n"
    assert sb.until(b"back\r\n") == b"{0,%s,%d,4}back\r\n" % (AP_ADDRESS.encode(), port)
    # A host program reaches the station at the host address that carries it.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as host:
        host.sendto(b"from host", (assoc(b)["host"], local))
        assert sb.until(b"from host\r\n").endswith(b",9}from host\r\n")
    for serial in (sa, sb):
        assert serial.command("AT+SMGMT=all", timeout=15).endswith(b"[OK]\r\n")
    # TLS: A serves with its stored certificate, B connects to A's address.
    cert, key = make_certificate(tmp_path)
    store(sa, "K", key.read_bytes())
    store(sa, "C", cert.read_bytes())
    assert sa.command(f"AT+SCON=O,TSS,,,{port},0").endswith(b"[OK]\r\n")
    sb.open(f"AT+SCON=O,TCS,{AP_ADDRESS},{port},,0", timeout=20)
    sa.until(CONNECT)
    assert sb.ssend("0,,,9", b"tls-hello")[1] == b"[OK]\r\n"
    assert re.fullmatch(rb"\{0,%s,\d+,9\}tls-hello\r\n" % address.encode(), sa.until(b"tls-hello\r\n"))
    assert sa.ssend("0,,,5", b"reply")[1] == b"[OK]\r\n"
    assert sb.until(b"reply\r\n") == b"{0,%s,%d,5}reply\r\n" % (AP_ADDRESS.encode(), port)


def test_ap_module_link_events_reach_its_stations(medium_module):
    a = medium_module(mac=AP_MAC)
    b = medium_module()
    start_soft_ap(a)
    _, address, _ = station_join(b)
    sb = Serial(b)
    # AT+WLEAVE on the AP module: the station loses its link; a new start brings it back.
    assert result(a, "AT+WLEAVE").endswith(b"[OK]\r\n")
    sb.until(LINK_DOWN, timeout=5)
    assert assoc(b)["sta"] == "lost"
    start_soft_ap(a)
    assert LINK_UP.search(sb.until(LINK_UP, timeout=8)).group(1).decode() == address
    # A reset of the AP module: loss at once, and the same lease after it starts its AP again.
    a.control("reset")
    sb.until(LINK_DOWN, timeout=5)
    a.read_until(BANNER)
    at_level2(a)
    start_soft_ap(a)
    assert LINK_UP.search(sb.until(LINK_UP, timeout=8)).group(1).decode() == address
    # A frozen AP module stops beaconing; it is heard again once it runs.
    assert a.control("freeze 3500").startswith("OK")
    sb.until(LINK_DOWN, timeout=5)
    sb.until(LINK_UP, timeout=8)
    # Taken out of range for the station alone.
    world = b.control("world")
    index = re.search(r" (\d+)=" + AP_MAC + r'/"Gateway"/in/-50/module', world)
    assert index, world
    assert " range=out " in b.control(f"ap {index.group(1)} out")
    sb.until(LINK_DOWN, timeout=5)
    assert f'{AP_MAC}/"Gateway"/out/-50/module' in b.control("world")
    assert " range=in " in b.control(f"ap {AP_MAC} in")
    sb.until(LINK_UP, timeout=8)
    # This member's own RSSI for the module AP, which its firmware reports.
    assert " rssi=-70 " in b.control(f"ap {index.group(1)} rssi -70")
    assert assoc(b)["rssi"] == "-70"
    assert b.command("AT+WSTAT").count(b"/70\r\n") == 1


def test_three_modules_get_different_leases_and_the_ap_module_is_not_in_its_own_world(medium_module):
    a = medium_module(mac=AP_MAC)
    b = medium_module()
    c = medium_module()
    start_soft_ap(a)
    _, first, _ = station_join(b)
    _, second, _ = station_join(c)
    assert first and second and first != second
    assert "/module" not in a.control("world")
    assert AP_MAC in b.control("world") and AP_MAC in c.control("world")
    # The AP module is killed with its board, so nobody frees its AP: it
    # stops beaconing and leaves every world 2000 ms after its last beacon.
    a.proc.kill()
    Serial(b).until(LINK_DOWN, timeout=5)
    deadline = time.monotonic() + 5
    while "/module" in c.control("world"):
        assert time.monotonic() < deadline, c.control("world")
        time.sleep(0.1)


@pytest.mark.parametrize("name, reason", [
    ("x" * 33, "1 to 32 characters"),
    ("bad/name", "only letters, digits"),
    (".hidden", "does not start with '.'"),
])
def test_bad_medium_name_stops_the_start(tmp_path, name, reason):
    run = subprocess.run([SIM, "--uart", "pty", "--flash", str(tmp_path / "f.bin"), "--medium", name],
                         capture_output=True, timeout=20)
    assert run.returncode == 2  # a command-line error
    assert reason.encode() in run.stderr and b"--medium" in run.stderr, run.stderr


@pytest.mark.parametrize("size", [0, 4096])
def test_members_leave_a_medium_that_shrinks_and_go_on_alone(medium_module, size):
    a = medium_module(mac=AP_MAC)
    b = medium_module()
    start_soft_ap(a)  # its driver writes its slot every 200 ms
    assert AP_MAC in b.control("world")
    resets = [m.resets()[0] for m in (a, b)]
    path = medium_file(medium_module.name)
    os.truncate(path, size)
    # A member that starts while others hold the shrunk file does not set it
    # up again: it goes on alone.
    c = medium_module()
    assert path.stat().st_size == size
    assert len(wait_lines(c, LEFT, 1)) == 1
    for m in (a, b, c):
        world = m.control("world")
        assert world.startswith("OK aps=") and "/module" not in world, world
    # A's board and firmware (which beacons) each say once that they left;
    # B's firmware, which had not used the medium, is alone from the start.
    rows = b.command("AT+WSCAN", timeout=15)
    assert rows.endswith(b"[OK]\r\n") and b"Gateway" not in rows, rows
    wait_lines(a, LEFT, 2)
    for m in (a, b, c):
        assert m.control("world").startswith("OK aps=")
    assert [len(LEFT.findall(m.log())) for m in (a, b, c)] == [2, 1, 1]
    assert [m.resets()[0] for m in (a, b)] == resets
    # The soft AP and the station go on as on a module alone.
    assert result(a, "AT+WLEAVE").endswith(b"[OK]\r\n")
    start_soft_ap(a)
    out, _, _ = station_join(b)
    assert b"Failed to join : Gateway" in out, out


def test_bad_slots_written_by_another_process_are_skipped_with_one_line(medium_module):
    a = medium_module(mac=AP_MAC, args=["--rssi", "-42"])
    b = medium_module()
    start_soft_ap(a)
    path = medium_file(medium_module.name)
    # The first soft AP of a new medium takes its first slot.
    data = path.read_bytes()
    table_at = data.index(bytes.fromhex(AP_MAC.replace(":", ""))) - BSSID_AT
    own_image = data[table_at:table_at + SLOT_SIZE]
    # Copies of A's slot (a live owner, a fresh beacon) that each break one
    # rule, under their own BSSIDs, then random bytes in every other slot.
    spoilers = [(126, b"\xba\xfc"), (16, b"\xc8"), (55, b"\x00"), (55, b"\x24"), (60, b"\x03")]
    others = range(1, SLOT_COUNT)
    scan = scan_rows(b)
    assert any(row.startswith(b"%03d/Gateway/" % i) for i, row in enumerate(scan, 1)) or \
        any(b"/Gateway/" + AP_MAC.encode() in row for row in scan), scan
    rng = random.Random(24)
    with open(path, "r+b") as f:
        for slot in others:
            image = bytearray(rng.randbytes(SLOT_SIZE))
            if spoilers:
                offset, value = spoilers.pop()
                image = bytearray(own_image)
                image[BSSID_AT:BSSID_AT + 6] = bytes([2, 0, 0, 0, 0x0E, slot])
                image[offset:offset + len(value)] = value
            f.seek(table_at + slot * SLOT_SIZE)
            f.write(image)
    for _ in range(2):
        world = b.control("world")
        assert world.count("/module") == 1 and f'{AP_MAC}/"Gateway"/in/-42/module' in world, world
    assert scan_rows(b) == scan
    # One line from the board and one from the firmware, not one per slot or scan.
    assert len(wait_lines(b, BAD_SLOT, 2)) == 2
    scan_rows(b)
    b.control("world")
    assert len(BAD_SLOT.findall(b.log())) == 2, b.log()
    # The station still joins the AP that is good.
    _, address, gateway = station_join(b)
    assert gateway == AP_ADDRESS, address
