"""The example host program (examples/host-qemu) on QEMU's netduino2 drives
the virtual module over an emulated UART: the module connects out to the
emulator's serial port (--uart connect:), the host program joins, opens a
TCP channel to a real peer and streams numbered telemetry lines; it rides
out a lost link and reopens."""

import re
import socket
import subprocess
import time

import pytest

from conftest import FAULT_MARKERS, find_simulator
from qemu_board import ELF, QEMU, free_port
from socket_peers import PEER, TcpPeer
from tarko310sim import control, end_process

pytestmark = pytest.mark.skipif(QEMU is None, reason="qemu-system-arm is not installed")

# Built beside the module's QEMU image by make target.
HOST_ELF = ELF.parent / "host-qemu.elf"
TELEMETRY = re.compile(rb"^telemetry seq=(\d+) uptime_ms=\d+$")
# Each step of a loaded machine's run gets this long (the host program's
# own waits are a few seconds at most).
STEP = 60.0


def wait_for(condition, what, timeout=STEP):
    deadline = time.monotonic() + timeout
    while not (found := condition()):
        assert time.monotonic() < deadline, what() if callable(what) else what
        time.sleep(0.05)
    return found


class Lines:
    """Telemetry lines from one connection of the module to the peer."""

    def __init__(self, conn):
        self.conn = conn
        self.conn.settimeout(0.2)
        self.buffer = b""
        self.lines = []
        self.closed = False

    def poll(self):
        try:
            chunk = self.conn.recv(4096)
        except socket.timeout:
            return
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
            return
        self.buffer += chunk
        *complete, self.buffer = self.buffer.split(b"\r\n")
        self.lines += complete

    def until(self, count, what):
        wait_for(lambda: self.poll() or len(self.lines) >= count or self.closed, what)
        assert len(self.lines) >= count, f"{what}: the connection ended after {self.lines!r}"

    def until_closed(self, what):
        wait_for(lambda: self.poll() or self.closed, what)

    def numbers(self):
        """The lines' numbers; every line must be a telemetry line."""
        found = [TELEMETRY.match(line) for line in self.lines]
        assert all(found), f"not telemetry: {[l for l, f in zip(self.lines, found) if not f]!r}"
        return [int(f.group(1)) for f in found]


def start_qemu(tmp_path, serial_args, server):
    console = tmp_path / "host-console.txt"
    cmd = [QEMU, "-M", "netduino2", "-display", "none", "-monitor", "none", "-kernel", str(HOST_ELF),
           "-semihosting-config", f"enable=on,target=native,arg=host-qemu,arg={server}",
           *serial_args, "-serial", f"file:{console}"]
    log = open(tmp_path / "qemu.log", "ab")
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    log.close()
    return proc, console


@pytest.mark.parametrize("variant", ["serial-tcp", "chardev-telnet"])
def test_example_host_program_streams_through_the_module_and_recovers_from_link_loss(variant, tmp_path):
    assert HOST_ELF.exists(), f"{HOST_ELF} is missing: make target builds it"
    peer = TcpPeer()
    uart_port = free_port()
    if variant == "serial-tcp":
        # QEMU's serial port listens; the module connects to it.
        serial_args = ["-serial", f"tcp:127.0.0.1:{uart_port},server=on,wait=off"]
        endpoint = f"connect:127.0.0.1:{uart_port}"
    else:
        # A socket character device that negotiates telnet.
        serial_args = ["-chardev", f"socket,id=module,host=127.0.0.1,port={uart_port},server=on,wait=off,telnet=on",
                       "-serial", "chardev:module"]
        endpoint = f"connect:127.0.0.1:{uart_port},telnet"
    qemu, console = start_qemu(tmp_path, serial_args, f"{PEER}:{peer.port}")
    traffic = tmp_path / "module-uart.log"
    module_dir = tmp_path / "module"
    module_dir.mkdir()
    control_path = module_dir / "control"
    board_log = module_dir / "board.log"
    with open(board_log, "ab") as log:
        board = subprocess.Popen([find_simulator(), "--uart", endpoint, "--wait-host", "--uart-log", str(traffic),
                                  "--control", str(control_path), "--flash", str(module_dir / "flash.bin")],
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=log)

    def host_console():
        return console.read_text(errors="replace") if console.exists() else ""

    def report():
        return ("host console:\n" + host_console() + "\nmodule:\n" + board_log.read_text(errors="replace") +
                "\nqemu:\n" + (tmp_path / "qemu.log").read_text(errors="replace"))

    try:
        # Banner, UART selection, join, the channel: the peer is called.
        first = Lines(peer.accept(timeout=STEP))
        first.until(3, "no telemetry")
        wait_for(lambda: "status STA/TarkoAP/" in host_console(), report)
        if variant == "serial-tcp":
            # The access point goes out of range for a few seconds.
            assoc = control(control_path, "assoc")
            bssid = re.search(r"bssid=(\S+)", assoc).group(1)
            assert control(control_path, f"ap {bssid} out").startswith("OK"), assoc
            wait_for(lambda: "link lost" in host_console(), report)
            first.until_closed("the module kept the channel over a lost link")
            time.sleep(3)  # the outage
            assert control(control_path, f"ap {bssid} in").startswith("OK")
            second = Lines(peer.accept(timeout=STEP))
            second.until(3, "no telemetry after the link came back")
            before, after = first.numbers(), second.numbers()
            # In order without a gap or repeat inside each connection, and
            # the numbering goes on across them.
            for numbers in (before, after):
                assert numbers == list(range(numbers[0], numbers[0] + len(numbers))), numbers
            assert after[0] > before[-1], (before, after)
        else:
            numbers = first.numbers()
            assert numbers == list(range(numbers[0], numbers[0] + len(numbers))), numbers
    finally:
        end_process(qemu)
        end_process(board)
        peer.close()

    text = host_console()
    assert "module is up: Tarko310 Version" in text, report()
    assert "UART selected" in text and "joined" in text, report()
    assert text.count("data mode") >= (3 if variant == "serial-tcp" else 1), report()
    module_output = board_log.read_text(errors="replace")
    assert not [line for line in module_output.splitlines() if any(m in line for m in FAULT_MARKERS)]
    assert "connected" in module_output
    sent = "".join(line.split(" ", 2)[2] for line in traffic.read_text(errors="replace").splitlines()
                   if line.split(" ", 2)[1:2] == ["m>h"])
    if variant == "serial-tcp":
        assert "link lost" in text and "link up" in text, report()
        # The module's side: the lost and returned link, two channels.
        assert "[Link-Down Event]" in sent and sent.count("[Link-Up Event]") == 2, sent
        assert sent.count("[CONNECT 0]") == 2, sent
