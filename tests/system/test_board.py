"""The virtual board itself: its control socket, pins, resets and freezes,
the serial endpoints (PTY, TCP, stdio) and the crash safety of the flash
file."""

import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import time

import pytest
import serial

from conftest import BANNER, SIM, Module

APP_SECTION = slice(0x0000, 0x0000 + 544)
FLASH_FILE_SIZE = 0x0800 + 6160
COMMANDS = ["help", "leds", "gpio", "rts", "cts", "resets", "reset", "freeze", "status"]


class Control:
    """A control-socket connection that sends several lines on one stream."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(str(path))
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def answer(self):
        while b"\n" not in self.pending:
            chunk = self.sock.recv(4096)
            assert chunk, "control socket closed"
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def ask(self, line):
        self.send(line.encode() + b"\n")
        return self.answer()

    def close(self):
        self.sock.close()


class Board:
    """tarko310-sim started with any options, its standard error watched."""

    def __init__(self, tmp_path, args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL):
        self.log_path = tmp_path / "board.log"
        self.log_file = open(self.log_path, "wb")
        self.proc = subprocess.Popen([SIM, *args], stdin=stdin, stdout=stdout,
                                     stderr=self.log_file)

    def log(self):
        return self.log_path.read_text(errors="replace")

    def wait_log(self, pattern, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            found = re.search(pattern, self.log())
            if found:
                return found
            assert self.proc.poll() is None, "board exited: " + self.log()
            assert time.monotonic() < deadline, f"no {pattern!r} in: " + self.log()
            time.sleep(0.02)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)
        self.log_file.close()


def read_until(port, expected, timeout=10.0):
    out = bytearray()
    deadline = time.monotonic() + timeout
    while expected not in out:
        assert time.monotonic() < deadline, f"waiting for {expected!r}, got {bytes(out)!r}"
        out += port.read(max(1, port.in_waiting))
    return bytes(out)


# ---- control socket -------------------------------------------------------------

@pytest.mark.parametrize("line, answer", [
    ("bogus", "ERROR unknown command: bogus"),
    ("bogus with words", "ERROR unknown command: bogus"),
    ("", "ERROR empty command"),
    ("   ", "ERROR empty command"),
    ("LEDS", "ERROR unknown command: LEDS"),
    ("\x01\x7f", "ERROR unknown command: <unprintable>"),
    ("ap 99", "ERROR no access point 99"),
    ("ap \x01\x1b[2J", "ERROR no access point <unprintable>"),
    ("ap a\rb", "ERROR no access point <unprintable>"),
    ("ap caf\u00e9", "ERROR no access point <unprintable>"),
    ("link 0 \x01=1", "ERROR unknown link key '<unprintable>'"),
    ("link softap \x1b[2J", "ERROR expected KEY=VALUE, not '<unprintable>'"),
    ("link 0 caf\u00e9=1", "ERROR unknown link key '<unprintable>'"),
    ("leds now", "ERROR usage: leds"),
    ("gpio", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("gpio get", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("gpio get 32", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("gpio get -1", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("gpio get 1x", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("gpio set 3 2", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("gpio set 3", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("gpio put 3 1", "ERROR usage: gpio get N | gpio set N 0|1 | gpio release N"),
    ("cts maybe", "ERROR usage: cts [high|low]"),
    ("cts high low", "ERROR usage: cts [high|low]"),
    ("freeze", "ERROR usage: freeze MS"),
    ("freeze 0", "ERROR usage: freeze MS (1 to 3600000)"),
    ("freeze 3600001", "ERROR usage: freeze MS (1 to 3600000)"),
    ("freeze 99999999999999999999", "ERROR usage: freeze MS (1 to 3600000)"),
    ("freeze ten", "ERROR usage: freeze MS (1 to 3600000)"),
    ("reset now", "ERROR usage: reset"),
])
def test_control_rejects_bad_lines_and_keeps_running(module, line, answer):
    assert module.control(line) == answer
    assert module.control("resets") == "OK count=0 cause=power-on"


# Words no answer may quote as they are: control bytes, bytes beyond ASCII.
UNPRINTABLE_WORDS = [b"{\x00\x00\xce\xc3", b"\x01\x1b[2J", b"caf\xc3\xa9", b"a\rb", b"\x7f=\xff", b"latency_ms=\x01",
                     b"\x01=1", b"port=\x01", b"peer=\x01:1"]


def test_every_command_answers_in_printable_text_whatever_its_words(module):
    control = Control(module.control_path)
    try:
        assert control.ask("link {") == "ERROR no access point {"
        control.send(b"link {\x00\x00\xce\xc3\n")
        assert control.answer() == "ERROR no access point <unprintable>"
        names = control.ask("help").split()[2:]
        assert "link" in names and "ap" in names
        # capture writes the file its word names: here, in the module's directory.
        prefix = {"capture": str(module.dir).encode() + b"/"}
        for name in names:
            for word in UNPRINTABLE_WORDS:
                for args in (word, b"0 " + word, b"softap " + word, word + b" 1 " + word):
                    line = name.encode() + b" " + prefix.get(name, b"") + args
                    control.send(line + b"\n")
                    answer = control.answer()
                    assert answer.startswith(("OK", "ERROR ")), (line, answer)
                    assert all(" " <= c <= "~" for c in answer), (line, answer)
                    if answer.startswith("OK capture=on"):
                        assert control.ask("capture stop").startswith("OK capture=off file=<unprintable>")
    finally:
        control.close()
    assert module.control("resets") == "OK count=0 cause=power-on"


def test_control_lines_on_one_stream_each_get_one_answer_in_order(module):
    control = Control(module.control_path)
    try:
        # Pipelined lines, CR LF line ends, and a line far over the limit.
        control.send(b"rts\r\nnope\n" + b"x" * 5000 + b"\nresets\n")
        assert control.answer() == "OK rts=low"
        assert control.answer() == "ERROR unknown command: nope"
        assert control.answer() == "ERROR line too long"
        assert control.answer() == "OK count=0 cause=power-on"
        # The longest accepted line is answered as a command, one more is not.
        assert control.ask("status" + " " * 249).startswith("OK state=running")
        assert control.ask("status" + " " * 250) == "ERROR line too long"
        # A second client is served while the first stays connected.
        assert module.control("rts") == "OK rts=low"
        assert control.ask("rts") == "OK rts=low"
    finally:
        control.close()


def test_help_names_only_commands_that_exist(module):
    answer = module.control("help")
    assert answer.startswith("OK commands: ")
    names = answer.split()[2:]
    assert set(COMMANDS) <= set(names)
    text = subprocess.run([SIM, "--help"], capture_output=True, text=True, check=True).stdout
    for name in names:
        assert re.search(rf"^  {name}\b", text, re.M), f"--help lacks {name}"
        assert not module.control(name).startswith("ERROR unknown command")


def test_help_text_documents_every_option_and_control_command():
    text = subprocess.run([SIM, "--help"], capture_output=True, text=True, check=True).stdout
    for option in ("--uart pty", "--uart-link", "--uart tcp:HOST:PORT", "--uart stdio",
                   "--uart tcp:HOST:PORT,telnet", "--uart connect:HOST:PORT[,telnet]",
                   "--flash", "--control", "--mac", "--ignore-rts", "--wait-host"):
        assert option in text
    for command in COMMANDS:
        assert re.search(rf"^  {command}\b", text, re.M), command
    assert "0x0400  Wi-Fi config section    830 bytes" in text


@pytest.mark.parametrize("args, message", [
    (["--uart", "serial"], "bad --uart value 'serial'"),
    (["--uart", "tcp:localhost:99999"], "bad --uart value"),
    (["--uart", "tcp:localhost"], "bad --uart value"),
    (["--uart", "connect:localhost:0"], "bad --uart value"),
    (["--uart", "connect:localhost:7000,raw"], "bad --uart value"),
    (["--uart", "rfc2217:localhost:7000,telnet"], "bad --uart value"),
    (["--mac", "01:00:00:00:00:01"], "bad --mac value"),
    (["--mac", "00:00:00:00:00:00"], "bad --mac value"),
    (["--mac", "02:00:00:00:00"], "bad --mac value"),
    (["--uart", "stdio", "--uart-link", "x"], "--uart-link needs --uart pty"),
    (["--flash"], "option --flash needs a value"),
    (["--frobnicate"], "unknown option '--frobnicate'"),
])
def test_bad_command_line_is_refused(args, message):
    run = subprocess.run([SIM, *args], capture_output=True, text=True, timeout=10)
    assert run.returncode == 2
    assert message in run.stderr


# ---- pins ---------------------------------------------------------------------------

def wait_control(m, line, answer, timeout=10.0):
    deadline = time.monotonic() + timeout
    while m.control(line) != answer:
        assert time.monotonic() < deadline, f"{line!r} never answered {answer!r}"
        time.sleep(0.02)


def test_gpio_inputs_round_trip_and_survive_a_reset(module):
    # After its start-up blink the firmware leaves both LED pins high (dark);
    # the blink is over once the main loop answers.
    assert module.command("AT") == b"AT\r\n[OK]\r\n"
    wait_control(module, "leds", "OK link=off data=off")
    assert module.control("gpio get 11") == "OK gpio 11 mode=output level=1"
    assert module.control("gpio get 30") == "OK gpio 30 mode=unset level=1"
    for level in ("0", "1", "0"):
        assert module.control(f"gpio set 30 {level}") == f"OK gpio 30 input={level}"
        assert module.control("gpio get 30") == f"OK gpio 30 mode=unset level={level}"
    # Driving an output pin from outside does not change what it drives.
    assert module.control("gpio set 11 0") == "OK gpio 11 input=0"
    assert module.control("gpio get 11") == "OK gpio 11 mode=output level=1"

    module.control("reset")
    module.read_until(BANNER)
    assert module.control("gpio get 30") == "OK gpio 30 mode=unset level=0"
    assert module.control("gpio release 30") == "OK gpio 30 input=none"
    assert module.control("gpio get 30") == "OK gpio 30 mode=unset level=1"


def test_cts_holds_the_module_output_only_with_hardware_flow_control(module):
    assert module.control("cts high") == "OK cts=high"
    # Flow control off: CTS is ignored.
    assert module.command("AT") == b"AT\r\n[OK]\r\n"
    module.write("AT+USET=115200,N,8,1,HW\r")
    module.read_until(b"[OK]\r\n")
    module.wait_resets(1)
    # Restarted with flow control on while CTS is still high: the banner
    # waits until CTS drops, and so does the echo of a command.
    assert module.read_for(1.0) == b""
    assert module.control("cts low") == "OK cts=low"
    module.read_until(BANNER)
    assert module.control("cts high") == "OK cts=high"
    module.write("AT\r")
    assert module.read_for(1.0) == b""
    assert module.control("cts low") == "OK cts=low"
    assert module.read_until(b"AT\r\n[OK]\r\n") == b"AT\r\n[OK]\r\n"


# ---- resets and freezes -------------------------------------------------------------

def status(m):
    answer = m.control("status")
    assert answer.startswith("OK ")
    return dict(item.split("=", 1) for item in answer.split()[1:])


def test_pin_reset_restarts_a_fresh_firmware_on_the_same_endpoint(module):
    before = status(module)
    assert before["state"] == "running" and int(before["pid"]) > 0
    module.command("AT+MECHO=0", end=b"[OK]\r\n")   # RAM only: a reset forgets it

    assert module.control("reset") == "OK count=1 cause=pin"
    module.read_until(BANNER)
    after = status(module)
    assert after["pid"] != before["pid"]
    assert int(after["uptime_ms"]) < int(before["uptime_ms"]) + 60_000
    assert module.command("AT") == b"AT\r\n[OK]\r\n"   # echo is back on

    module.write("AT+MRESET\r")
    module.read_until(b"[OK]\r\n" + BANNER)
    assert module.resets() == (2, "software")
    assert "firmware started (count=1 cause=pin)" in module.log()
    assert "firmware started (count=2 cause=software)" in module.log()


def test_short_freeze_stops_the_firmware_and_loses_no_input(module):
    assert module.control("freeze 1500") == "OK frozen ms=1500"
    assert status(module)["state"] == "stopped"
    module.write("AT\r")
    assert module.read_for(0.8) == b""      # nothing runs while frozen
    assert module.read_until(b"AT\r\n[OK]\r\n", timeout=5) == b"AT\r\n[OK]\r\n"
    assert status(module)["state"] == "running"
    assert module.resets() == (0, "power-on")


def test_crashed_firmware_is_reported_and_restarted(tmp_path, uart_flash):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    m = Module(tmp_path, flash=flash)
    try:
        m.read_until(BANNER)
        os.kill(int(status(m)["pid"]), signal.SIGTERM)
        m.read_until(BANNER)
        assert m.resets() == (1, "crash")
        assert f"firmware crashed: signal {int(signal.SIGTERM)}" in m.log()
        assert m.command("AT") == b"AT\r\n[OK]\r\n"
    finally:
        m.stop()


# ---- serial endpoints ---------------------------------------------------------------

def test_pty_link_is_raw_and_removed_on_exit(module):
    path = module.link.resolve()
    assert str(path).startswith("/dev/pts/")
    assert f"tarko310-sim: uart {path}\n" in module.log()
    # A client that does not set any terminal mode still gets raw bytes: no
    # echo of its own input and no CR/LF translation either way.
    fd = os.open(module.link, os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(fd, b"AT\r")
        got = b""
        deadline = time.monotonic() + 10
        while not got.endswith(b"[OK]\r\n"):
            assert time.monotonic() < deadline, got
            if select.select([fd], [], [], 0.2)[0]:
                got += os.read(fd, 1024)
        assert got == b"AT\r\n[OK]\r\n"
    finally:
        os.close(fd)
    module.stop()
    assert not module.link.is_symlink()
    assert not module.control_path.exists()


def test_output_without_a_client_is_dropped_and_the_module_keeps_running(module):
    module.port.close()
    module.port = None
    # Nobody holds the PTY: the start-up output of two resets goes nowhere.
    module.control("reset")
    module.control("reset")
    # The firmware got past its banner: it has set up its LED pins.
    wait_control(module, "gpio get 12", "OK gpio 12 mode=output level=1")
    module.port = serial.Serial(str(module.link), timeout=0.05)
    assert module.read_for(0.5) == b""                 # nothing stale is waiting
    assert module.command("AT") == b"AT\r\n[OK]\r\n"


def test_wait_host_powers_on_when_the_client_opens_the_pty(tmp_path, uart_flash):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    board = Board(tmp_path, ["--uart-link", str(tmp_path / "uart"), "--flash", str(flash),
                             "--control", str(tmp_path / "control"), "--wait-host"])
    try:
        board.wait_log(r"control ")
        time.sleep(0.5)
        assert "firmware started" not in board.log()
        with serial.Serial(str(tmp_path / "uart"), timeout=0.05) as port:
            read_until(port, BANNER)
        assert "firmware started (count=0 cause=power-on)" in board.log()
    finally:
        board.stop()


def test_tcp_endpoint_serves_one_client_at_a_time_across_resets(tmp_path):
    board = Board(tmp_path, ["--uart", "tcp:127.0.0.1:0", "--flash", str(tmp_path / "flash.bin"),
                             "--wait-host"])
    try:
        port = int(board.wait_log(r"uart tcp:127\.0\.0\.1:(\d+)").group(1))
        url = f"socket://127.0.0.1:{port}"
        with serial.serial_for_url(url, timeout=0.05) as first:
            # Powered on by the connection. Factory profile: the first byte
            # selects the UART and restarts; the connection survives that.
            read_until(first, BANNER)
            first.write(b"\r")
            read_until(first, b"[OK]\r\n" + BANNER)
            first.write(b"AT\r")
            assert read_until(first, b"[OK]\r\n") == b"AT\r\n[OK]\r\n"

            second = socket.create_connection(("127.0.0.1", port), timeout=10)
            second.sendall(b"AT\r")
            time.sleep(0.5)
            second.setblocking(False)
            with pytest.raises(BlockingIOError):
                second.recv(100)                 # waits while the first is served
            second.setblocking(True)
        # The first client left: the second is taken and its bytes answered.
        got = b""
        while not got.endswith(b"[OK]\r\n"):
            chunk = second.recv(100)
            assert chunk, got
            got += chunk
        assert got == b"AT\r\n[OK]\r\n"
        second.close()
    finally:
        board.stop()


def test_stdio_endpoint_relays_and_quits_on_ctrl_bracket(tmp_path, uart_flash):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    board = Board(tmp_path, ["--uart", "stdio", "--flash", str(flash)],
                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        def read_stdout_until(expected):
            got = b""
            deadline = time.monotonic() + 10
            while not got.endswith(expected):
                assert time.monotonic() < deadline, got
                got += os.read(board.proc.stdout.fileno(), 4096)
            return got

        assert read_stdout_until(BANNER) == BANNER
        board.proc.stdin.write(b"AT\r")
        board.proc.stdin.flush()
        assert read_stdout_until(b"[OK]\r\n") == b"AT\r\n[OK]\r\n"
        # Bytes before Ctrl-] still go to the module; then the board ends.
        board.proc.stdin.write(b"AT+MMSG=3\r\x1d")
        board.proc.stdin.flush()
        assert board.proc.wait(10) == 0
    finally:
        board.stop()


# ---- MAC address ----------------------------------------------------------------------

def trace_mac(tmp_path, name, flash):
    """Start a module without --mac at message level 3 and read its MAC line."""
    workdir = tmp_path / name
    workdir.mkdir()
    board = Board(workdir, ["--uart-link", str(workdir / "uart"), "--flash", str(flash),
                            "--wait-host"])
    try:
        board.wait_log(r"uart /dev/")
        with serial.Serial(str(workdir / "uart"), timeout=0.05) as port:
            read_until(port, BANNER)
            port.write(b"AT+MMSG=3\r")
            read_until(port, b"[OK]\r\n")
            port.write(b"AT+MPROF=S\r")
            read_until(port, b"[OK]\r\n")
            port.write(b"AT+MRESET\r")
            got = read_until(port, BANNER)
        return re.search(rb"WLAN MAC Address : ([0-9A-F:]{17})\r\n", got).group(1).decode()
    finally:
        board.stop()


def test_default_mac_is_local_unicast_and_stable_per_flash_file(tmp_path, uart_flash):
    flashes = []
    for name in ("a", "b"):
        flash = tmp_path / f"{name}.bin"
        shutil.copy(uart_flash, flash)
        flashes.append(flash)
    # The template flash holds the fixture's MAC in its Wi-Fi section, which
    # would take precedence: blank that section.
    for flash in flashes:
        data = bytearray(flash.read_bytes())
        data[0x0400:0x0400 + 830] = b"\xff" * 830
        flash.write_bytes(bytes(data))
    first = trace_mac(tmp_path, "a1", flashes[0])
    assert int(first[:2], 16) & 0x03 == 0x02           # locally administered, unicast
    assert trace_mac(tmp_path, "b1", flashes[1]) != first
    assert trace_mac(tmp_path, "a2", flashes[0]) == first


# ---- flash --------------------------------------------------------------------------------

def saved_image(tmp_path, uart_flash, level):
    """The application section after a clean save at the given message level."""
    flash = tmp_path / f"level{level}.bin"
    shutil.copy(uart_flash, flash)
    workdir = tmp_path / f"save{level}"
    workdir.mkdir()
    m = Module(workdir, flash=flash)
    try:
        m.read_until(BANNER)
        m.command(f"AT+MMSG={level}")
        m.command("AT+MPROF=S")
    finally:
        m.stop()
    return flash.read_bytes()


def test_killing_the_module_during_flash_writes_never_tears_a_section(tmp_path, uart_flash):
    images = {level: saved_image(tmp_path, uart_flash, level) for level in (2, 3)}
    assert images[2][APP_SECTION] != images[3][APP_SECTION]
    rest = images[2][APP_SECTION.stop:]
    assert images[3][APP_SECTION.stop:] == rest
    whole_images = (images[2], images[3])
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    rng = random.Random(2024)
    snapshots = 0
    for attempt in range(8):
        workdir = tmp_path / f"kill{attempt}"
        workdir.mkdir()
        m = Module(workdir, flash=flash)
        try:
            m.read_until(BANNER)
            firmware = int(status(m)["pid"])
            end = time.monotonic() + rng.uniform(0.2, 1.0)
            level = 3
            while time.monotonic() < end:
                m.write(f"AT+MMSG={level}\rAT+MPROF=S\r")
                level = 5 - level
                # What another reader sees at any instant is what a kill at
                # that instant leaves behind: sample it many times per write.
                sample_end = time.monotonic() + 0.02
                while time.monotonic() < sample_end:
                    data = flash.read_bytes()
                    assert data in whole_images, f"torn flash file seen, {len(data)} bytes"
                    snapshots += 1
            # Then both processes die at once, as at a power cut.
            for pid in (firmware, m.proc.pid):
                os.kill(pid, signal.SIGKILL)
            m.proc.wait(10)
        finally:
            m.stop()
        data = flash.read_bytes()
        assert len(data) == FLASH_FILE_SIZE
        assert data[APP_SECTION] in (images[2][APP_SECTION], images[3][APP_SECTION]), attempt
        assert data[APP_SECTION.stop:] == rest
    assert snapshots > 1000
