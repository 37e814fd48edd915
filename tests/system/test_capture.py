"""Packet capture of the module's frames (--pcap, --pcap-max, the control
commands "capture FILE" and "capture stop"), read back with the real tshark
and capinfos, and the merge of a capture with the traffic log
(tools/timeline.py)."""

import pathlib
import struct
import subprocess
import threading

import pytest

from conftest import BANNER, MAC, REPO, SIM
from socket_peers import PEER, TcpPeer, TlsServer, join, make_certificate
from test_sockets_send import read_all

TIMELINE = REPO / "tools" / "timeline.py"
NEW_MAC = "02:AB:CD:EF:01:23"


def run_sim(*args, timeout=10):
    return subprocess.run([SIM, *args], capture_output=True, text=True, timeout=timeout)


def capinfos(path):
    run = subprocess.run(["capinfos", "-M", str(path)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout


def interfaces(path):
    """(name, MAC) of each interface block, in order: the tools do not print
    the MAC option, so the blocks are read here."""
    data = pathlib.Path(path).read_bytes()
    found = []
    at = 0
    while at + 12 <= len(data):
        kind, total = struct.unpack_from("<II", data, at)
        assert total >= 12 and total % 4 == 0, f"bad block at {at}"
        if kind == 1:
            options = {}
            position = at + 16
            while position + 4 <= at + total - 4:
                code, length = struct.unpack_from("<HH", data, position)
                if code == 0:
                    break
                options[code] = data[position + 4:position + 4 + length]
                position += 4 + (length + 3) // 4 * 4
            found.append((options[2].decode(), ":".join("%02X" % b for b in options[6])))
        at += total
    assert at == len(data), "the file ends inside a block"
    return found


def frame_path(module):
    """True when this simulator's module speaks frames through the board."""
    return " netstat" in module.control("help")


@pytest.mark.parametrize("where, reason", [
    ("missing/dir/c.pcapng", "No such file or directory"),
    ("adir", "Is a directory"),
])
def test_unwritable_capture_path_stops_the_start(tmp_path, where, reason):
    (tmp_path / "adir").mkdir()
    path = tmp_path / where
    run = run_sim("--uart", "tcp:127.0.0.1:0", "--flash", str(tmp_path / "f.bin"), "--pcap", str(path))
    assert run.returncode == 2
    assert f"cannot write the capture file {path}: {reason}" in run.stderr
    assert "firmware started" not in run.stderr


def test_capture_option_values_are_checked():
    for args in (["--pcap", ""], ["--pcap-max", "0"], ["--pcap-max", "65537"], ["--pcap-max", "x"]):
        run = run_sim(*args)
        assert run.returncode == 2, args
    assert "--pcap FILE" in run_sim("--help").stdout
    assert "--pcap-max MB" in run_sim("--help").stdout


def test_a_capture_runs_across_resets_and_names_the_interfaces_with_the_modules_mac(module, tmp_path):
    module.stop()
    capture = tmp_path / "c.pcapng"
    module.args += ["--pcap", str(capture)]
    module.start()
    module.read_until(BANNER)
    assert module.control("capture").startswith(f"OK capture=on file={capture} frames=")
    assert interfaces(capture) == [("station", MAC.upper()), ("soft AP", MAC.upper())]
    # A new MAC takes effect with the restart it causes: the capture goes on
    # and names both interfaces again with it.
    module.write(f"AT+MMAC={NEW_MAC}\r")
    module.wait_resets(1)
    module.read_until(BANNER)
    assert module.control("capture").startswith(f"OK capture=on file={capture}")
    assert interfaces(capture) == [("station", MAC.upper()), ("soft AP", MAC.upper()),
                                   ("station", NEW_MAC), ("soft AP", NEW_MAC)]
    info = capinfos(capture)
    assert "Number of interfaces in file: 4" in info
    assert "Name = station" in info and "Name = soft AP" in info
    assert "Time precision = microseconds (6)" in info


def test_control_commands_start_and_stop_captures(module, tmp_path):
    first = tmp_path / "first.pcapng"
    second = tmp_path / "second.pcapng"
    assert module.control("capture") == "OK capture=off"
    assert module.control("capture stop") == "OK capture=off"
    assert module.control(f"capture {first}") == f"OK capture=on file={first} frames=0"
    assert module.control(f"capture {second}") == "ERROR a capture is running: capture stop first"
    assert not second.exists()
    module.reset()
    assert module.control("capture").startswith(f"OK capture=on file={first}")
    assert module.control("capture stop").startswith(f"OK capture=off file={first} frames=")
    assert module.control("capture") == "OK capture=off"
    assert [name for name, _ in interfaces(first)] == ["station", "soft AP"]
    # A path that cannot be written, and one that cannot be shown.
    assert module.control(f"capture {tmp_path}/missing/c.pcapng") == \
        f"ERROR cannot write the capture file {tmp_path}/missing/c.pcapng: No such file or directory"
    assert module.control("capture /nonexistent/\x7f") == \
        "ERROR cannot write the capture file <unprintable>: No such file or directory"
    # A NUL byte would cut the path short and name another file.
    assert module.control(f"capture {tmp_path}/cut\0.pcapng") == \
        "ERROR cannot write the capture file <unprintable>: the path holds a NUL byte"
    assert not (tmp_path / "cut").exists()
    assert module.control("capture") == "OK capture=off"
    assert module.control(f"capture {second}") == f"OK capture=on file={second} frames=0"
    assert module.control("capture stop").startswith(f"OK capture=off file={second} frames=")
    assert "Number of interfaces in file: 2" in capinfos(second)


def pcapng_with_one_frame(path, time_us, frame):
    """A minimal pcapng file: header, one Ethernet interface in microseconds,
    one outbound frame."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)
    header = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    interface = block(1, struct.pack("<HHI", 1, 0, 65535) + struct.pack("<HH", 2, 7) + b"station\0"
                      + struct.pack("<HHB3x", 9, 1, 6) + struct.pack("<HH", 0, 0))
    packet = block(6, struct.pack("<IIIII", 0, time_us >> 32, time_us & 0xFFFFFFFF, len(frame), len(frame))
                   + frame + b"\0" * (-len(frame) % 4) + struct.pack("<HHI", 2, 4, 2) + struct.pack("<HH", 0, 0))
    pathlib.Path(path).write_bytes(header + interface + packet)


def test_timeline_merges_the_traffic_log_and_a_capture(tmp_path):
    """tools/timeline.py on a traffic log and a capture: serial lines, events
    and frames (summarised by tshark) in time order."""
    log = tmp_path / "uart.log"
    log.write_bytes(b"1000000 * firmware started (count=0 cause=power-on)\n"
                    b"1500000 h>m AT+SSEND=0,5\\x0d\n"
                    b"1500100 h>m hel\n"
                    b"1500200 h>m lo\n"
                    b"1700000 m>h [OK]\\x0d\\x0a\n"
                    b"2400000 m>h [DISCONNECT 0]\\x0d\\x0a\n")
    frame = bytes.fromhex("020000000001021122334455080045000021000040004011"
                          "00000a0000020a0000019c401b58000d000068656c6c6f")
    capture = tmp_path / "c.pcapng"
    pcapng_with_one_frame(capture, 1600000, frame)
    run = subprocess.run(["python3", str(TIMELINE), str(log), str(capture)],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == "    0.000000  uart   *    firmware started (count=0 cause=power-on)"
    assert lines[1] == "    0.500000  uart   h>m  AT+SSEND=0,5"
    assert lines[2] == "    0.500100  uart   h>m  hello"
    assert lines[3] == "    0.600000  frame  station out  UDP  10.0.0.2 -> 10.0.0.1  40000 \u2192 7000 Len=5"
    assert lines[4] == "    0.700000  uart   m>h  [OK]"
    assert lines[5] == "    1.400000  uart   m>h  [DISCONNECT 0]"
    assert len(lines) == 6


# ---- on the module's frame network (skipped on the host-socket stack) --------

def joined_on_frames(module):
    """Joins the access point; skips where the module's stack runs on host
    sockets (its join sends no frame: netstat counts none)."""
    address, serial = join(module)
    sent = [item for item in module.control("netstat").split() if item.startswith("sta.sent=")]
    if not sent or sent[0] == "sta.sent=0":
        pytest.skip("the module's stack runs on host sockets: no frames (build with TARKO_NET_STACK=lwip)")
    return address, serial


def tshark_fields(path, fields, display_filter=None, options=()):
    """One list of field values per frame of the capture."""
    command = ["tshark", "-r", str(path), *options, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=f"]
    if display_filter:
        command += ["-Y", display_filter]
    for field in fields:
        command += ["-e", field]
    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return [line.split("\t") for line in run.stdout.splitlines()]


def way(flags):
    return {1: "in", 2: "out"}[int(flags, 0) & 3]


def follow_tcp(path, stream=0, options=()):
    """The bytes of a TCP connection as `tshark -z follow,tcp,raw` gives
    them: (bytes of node 0, bytes of node 1), node 0 being the side that
    sent the first segment."""
    run = subprocess.run(["tshark", "-r", str(path), *options, "-q", "-z", f"follow,tcp,raw,{stream}"],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    nodes = [bytearray(), bytearray()]
    lines = run.stdout.splitlines()
    assert "Follow: tcp,raw" in lines, run.stdout
    for line in lines:
        text = line.strip()
        if not text or ":" in text or set(text) == {"="}:
            continue  # the header and its frame
        nodes[1 if line.startswith("\t") else 0] += bytes.fromhex(text)
    return bytes(nodes[0]), bytes(nodes[1])


@pytest.fixture
def captured(module, tmp_path):
    """The factory module with --pcap on (restarted with it) and the file."""
    path = tmp_path / "frames.pcapng"
    module.stop()
    module.args += ["--pcap", str(path)]
    module.start()
    module.read_until(BANNER)
    return module, path


def test_the_joins_dhcp_exchange_is_captured_across_a_reset(captured):
    module, path = captured
    first, _ = joined_on_frames(module)
    module.reset()
    module.read_until(BANNER)
    second, _ = join(module)
    # What crossed the link (a discover sent before the access point took
    # the station shows as dropped, as sent only).
    dropped = tshark_fields(path, ["frame.packet_flags_direction"], "dhcp && frame.comment")
    assert all(way(row[0]) == "out" for row in dropped)
    rows = tshark_fields(path, ["dhcp.option.dhcp", "frame.packet_flags_direction", "frame.interface_name",
                                "dhcp.ip.your"], "dhcp && !frame.comment")
    kinds = [(row[0], way(row[1])) for row in rows]
    exchange = [("1", "out"), ("2", "in"), ("3", "out"), ("5", "in")]  # discover, offer, request, ack
    assert kinds == exchange * 2, kinds
    assert all(row[2] == "station" for row in rows)
    assert [rows[3][3], rows[7][3]] == [first, second]
    # The new firmware announces its address with ARP in the same file.
    arp = tshark_fields(path, ["arp.src.proto_ipv4", "frame.packet_flags_direction"], "arp")
    assert (second, "out") in [(row[0], way(row[1])) for row in arp]


def test_a_dns_lookup_is_captured(captured):
    module, path = captured
    _, serial = joined_on_frames(module)
    serial.command("AT+FDNS=capture-test.invalid,1500", timeout=10)
    queries = tshark_fields(path, ["dns.id", "frame.packet_flags_direction", "dns.qry.name", "dns.flags.response"],
                            "dns.qry.name == \"capture-test.invalid\" && !icmp")
    assert queries, "no query frame"
    asked = {row[0] for row in queries if row[3] == "0"}
    assert asked and all(way(row[1]) == "out" for row in queries if row[3] == "0")
    # Whatever came back for it (an answer, or an ICMP error quoting the
    # query) came in.
    assert all(way(row[1]) == "in" and row[0] in asked for row in queries if row[3] == "1")
    errors = tshark_fields(path, ["frame.packet_flags_direction"], "icmp && dns.qry.name == \"capture-test.invalid\"")
    assert all(way(row[0]) == "in" for row in errors)


def data_mode_transfer(serial, data, reply):
    """data from the module to a host peer in data mode, reply back; both
    checked where they arrive."""
    peer = TcpPeer()
    serial.open(f"AT+SCON=O,TCN,{PEER},{peer.port},,1")
    conn = peer.accept()
    serial.quiet(0.2)
    received = []
    reader = threading.Thread(target=lambda: received.append(bytes(read_all(conn, len(data), 120))), daemon=True)
    reader.start()
    serial.write(data)
    reader.join(130)
    assert received and received[0] == data, "the transfer arrived incomplete or out of order"
    conn.sendall(reply)
    assert serial.exactly(len(reply), timeout=30) == reply
    serial.write(b"+++")
    serial.until(b"[OK]\r\n", timeout=5)
    assert serial.command("AT+SMGMT=all", timeout=15).endswith(b"[OK]\r\n")
    conn.close()
    peer.close()
    serial.quiet(0.5)


@pytest.mark.uart_pace(False)  # moves much data
@pytest.mark.parametrize("loss", [0, 20])
def test_a_data_mode_stream_is_reassembled_byte_for_byte(captured, loss):
    module, path = captured
    _, serial = joined_on_frames(module)
    if loss:
        assert module.control(f"link 0 loss_percent={loss}").startswith("OK")
    data = bytes((i * 13 + i // 253) & 0xFF for i in range(24 * 1024))
    reply = bytes((i * 5 + 1) & 0xFF for i in range(3000))
    data_mode_transfer(serial, data, reply)
    module.control("link 0 clear")
    sent, came_back = follow_tcp(path)
    assert sent == data
    assert came_back == reply
    retransmitted = tshark_fields(path, ["frame.number"], "tcp.analysis.retransmission")
    dropped = tshark_fields(path, ["frame.packet_flags_direction"], "tcp && frame.comment == \"dropped on the link\"")
    if loss:
        # The sender's view of each lost segment: recorded once, marked, and
        # the segment sent again shows as a retransmission.
        assert dropped and retransmitted, (len(dropped), len(retransmitted))
    else:
        assert not dropped and not retransmitted


def test_a_tls_handshake_is_captured(captured, tmp_path):
    module, path = captured
    _, serial = joined_on_frames(module)
    server = TlsServer(*make_certificate(tmp_path))
    out = serial.open(f"AT+SCON=O,TCS,{PEER},{server.port},,0", timeout=20)
    assert b"\r\n[CONNECT 0]\r\n" in out
    conn = server.wait()
    conn.sendall(b"over tls")
    serial.until(b"over tls\r\n")
    conn.close()
    serial.until(b"\r\n[DISCONNECT 0]\r\n", timeout=5)
    server.close()
    rows = tshark_fields(path, ["tls.handshake.type", "frame.packet_flags_direction"], "tls.handshake.type",
                         options=["-d", f"tcp.port=={server.port},tls"])
    seen = [(row[0], way(row[1])) for row in rows]
    assert ("1", "out") in seen and ("2", "in") in seen, seen  # client hello, server hello
    records = tshark_fields(path, ["tls.record.content_type"], "tls.record.content_type == 23",
                            options=["-d", f"tcp.port=={server.port},tls"])
    assert records, "no application data record"


def test_a_capture_started_and_stopped_holds_exactly_the_frames_between(module, tmp_path):
    path = tmp_path / "between.pcapng"
    _, serial = joined_on_frames(module)
    assert serial.command("AT+FPING=2,127.0.0.1", timeout=15).endswith(b"[OK]\r\n")
    assert module.control(f"capture {path}") == f"OK capture=on file={path} frames=0"
    assert serial.command("AT+FPING=3,127.0.0.1", timeout=15).endswith(b"[OK]\r\n")
    stopped = module.control("capture stop")
    assert stopped.startswith(f"OK capture=off file={path} frames=")
    assert serial.command("AT+FPING=2,127.0.0.1", timeout=15).endswith(b"[OK]\r\n")
    frames = tshark_fields(path, ["frame.number"])
    assert len(frames) == int(stopped.rsplit("=", 1)[1])
    pings = tshark_fields(path, ["icmp.type", "icmp.ident", "icmp.seq", "frame.packet_flags_direction"], "icmp")
    requests = sorted(int(row[2]) for row in pings if row[0] == "8" and way(row[3]) == "out")
    replies = sorted(int(row[2]) for row in pings if row[0] == "0" and way(row[3]) == "in")
    # The three echoes of the AT+FPING in between, whose numbers follow
    # those before and precede those after: none of the others.
    assert len(pings) == 6 and requests == replies, pings
    assert requests == list(range(requests[0], requests[0] + 3))
    assert len({row[1] for row in pings}) == 1
