"""Packet capture of the module's frames (--pcap, --pcap-max, the control
commands "capture FILE" and "capture stop"), read back with the real tshark
and capinfos, and the merge of a capture with the traffic log
(tools/timeline.py)."""

import pathlib
import struct
import subprocess

import pytest

from conftest import BANNER, MAC, REPO, SIM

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
