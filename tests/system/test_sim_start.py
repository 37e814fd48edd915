"""How the simulator starts and ends: refused paths, one simulator per path,
--version, the end of piped input and make run."""

import concurrent.futures
import os
import pathlib
import re
import shutil
import socket
import subprocess
import time

import pytest

from conftest import BANNER, FAULT_MARKERS, REPO, SIM, Module


# make run without its build step (-o run-build), on the suite's simulator
# (RUN_BUILD): the suite runs on a finished build, and a second build of the
# same tree from a test would race the first.
MAKE_RUN = ["make", "--no-print-directory", "-o", "run-build", "-C", str(REPO), "run"]


def run_sim(*args, timeout=10, **kwargs):
    return subprocess.run([SIM, *args], capture_output=True, timeout=timeout, **kwargs)


def test_version_names_the_firmware_of_the_banner():
    run = run_sim("--version")
    assert run.returncode == 0
    version = re.fullmatch(rb"tarko310-sim (\d+\.\d+\.\d+\.\d+)\n", run.stdout)
    assert version, run.stdout
    assert b"Version " + version.group(1) + b" " in BANNER


@pytest.mark.parametrize("flash, reason", [
    ("missing/dir/f.bin", "missing/dir"),   # no directory to create the file in
    ("adir", "not a regular file"),         # the path is a directory
])
def test_unusable_flash_path_stops_the_start(tmp_path, flash, reason):
    (tmp_path / "adir").mkdir()
    run = run_sim("--uart", "tcp:127.0.0.1:0", "--flash", str(tmp_path / flash), text=True)
    assert run.returncode == 2
    assert f"cannot use flash file {tmp_path / flash}" in run.stderr
    assert reason in run.stderr
    assert "firmware started" not in run.stderr


@pytest.mark.parametrize("shared", ["flash", "control", "uart-link", "spi"])
def test_second_simulator_on_a_path_in_use_is_refused(tmp_path, shared):
    first_dir = tmp_path / "first"
    first_dir.mkdir()
    first = Module(first_dir, spi=True)
    try:
        paths = {"flash": first.flash, "control": first.control_path,
                 "uart-link": first.link, "spi": first.spi_path}
        args = ["--uart", "pty", "--flash", str(tmp_path / "other.bin")]
        if shared != "uart-link":
            args += ["--uart-link", str(tmp_path / "other-uart")]
        args += [f"--{shared}", str(paths[shared])]
        run = run_sim(*args, text=True)
        assert run.returncode == 2
        assert f"is in use by another simulator (process {first.proc.pid})" in run.stderr
        assert "firmware started" not in run.stderr
        # The first keeps its paths (the flash file comes with the first
        # write) and goes on working.
        assert all(p.exists() for name, p in paths.items() if name != "flash")
        assert first.control("status").startswith("OK state=running")
        first.read_until(BANNER)
    finally:
        first.stop()
    # Once the first has ended, the paths are free again and no lock file is left.
    assert not list(first_dir.glob("*.lock"))
    again = Module(first_dir, spi=True)
    again.read_until(BANNER)
    again.stop()


def read_until(stream, expected, limit=65536):
    got = b""
    while expected not in got:
        byte = stream.read(1)
        assert byte and len(got) < limit, f"stream ended before {expected!r}: {got!r}"
        got += byte
    return got


def answer_then_end(proc, lines, timeout=60):
    """As a host script does: wait for the banner (the module drops what
    arrives before its UART is up), send, end the input; the output to the end."""
    got = read_until(proc.stdout, BANNER)
    proc.stdin.write(lines)
    proc.stdin.close()
    proc.stdin = None
    rest, err = proc.communicate(timeout=timeout)
    return got + rest, err


def test_piped_input_ends_the_simulator_once_answered(tmp_path, uart_flash):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    proc = subprocess.Popen([SIM, "--uart", "stdio", "--flash", str(flash), "--eof-quiet-ms", "500"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        out, _ = answer_then_end(proc, b"AT\rAT+MMSG=?\r")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0
    assert out == BANNER + b"AT\r\n[OK]\r\nAT+MMSG=?\r\n2\r\n[OK]\r\n"


MINFO_ANSWER = b"AT+MINFO\r\nFW version/HW version\r\n1.0.0.0/Tarko310 Rev 1.0\r\n[OK]\r\n"


def test_scripting_example_answers_every_time(tmp_path, uart_flash):
    """The shell example of docs/using.md, 20 times, several at once: the
    input ends right after its last byte, and every run still ends with the
    module's answer to it."""
    runs = 20

    def run(index):
        flash = tmp_path / f"flash{index}.bin"
        shutil.copy(uart_flash, flash)
        script = f"{{ sleep 2; printf 'AT+MINFO\\r'; }} | {SIM} --uart stdio --flash {flash}"
        return subprocess.run(["bash", "-c", script], capture_output=True, timeout=60)

    with concurrent.futures.ThreadPoolExecutor(max(2, (os.cpu_count() or 2) // 2)) as pool:
        results = list(pool.map(run, range(runs)))
    answered = [r for r in results if r.returncode == 0 and r.stdout == BANNER + MINFO_ANSWER
                and not any(m.encode() in r.stderr for m in FAULT_MARKERS)]
    assert len(answered) == runs, [r.stdout for r in results if r not in answered]


def test_piped_input_sent_at_once_waits_for_the_uart(tmp_path, uart_flash):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    run = subprocess.run([SIM, "--uart", "stdio", "--flash", str(flash)], input=b"AT+MINFO\r",
                         capture_output=True, timeout=60)
    assert run.returncode == 0
    assert run.stdout == BANNER + MINFO_ANSWER


def test_stay_after_eof_keeps_running_for_the_control_socket(tmp_path):
    control = tmp_path / "control"
    proc = subprocess.Popen([SIM, "--uart", "stdio", "--flash", str(tmp_path / "f.bin"),
                             "--control", str(control), "--stay-after-eof", "--eof-quiet-ms", "0"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        assert wait_answer(control, "status").startswith("OK state=running")
        time.sleep(1.0)
        assert proc.poll() is None
    finally:
        proc.terminate()
        proc.wait(10)


def wait_answer(path, line, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(timeout)
                s.connect(str(path))
                s.sendall(line.encode() + b"\n")
                return s.makefile("rb").readline().decode().strip()
        except (FileNotFoundError, ConnectionRefusedError):
            assert time.monotonic() < deadline, f"no control socket at {path}"
            time.sleep(0.05)


def test_make_run_takes_options_and_opens_a_control_socket(tmp_path, uart_flash):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    control = tmp_path / "ctl"
    build = pathlib.Path(SIM).parent
    proc = subprocess.Popen(MAKE_RUN + [f"RUN_BUILD={build}",
                             f"RUN_CONTROL={control}", f"ARGS=--flash {flash} --mac 02:00:00:00:13:13"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        # The board is reached through the printed control socket while the
        # terminal session runs; the options reached the simulator.
        assert wait_answer(control, "status", timeout=300).startswith("OK state=running")
        out, err = answer_then_end(proc, b"AT+MMAC=?\r")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, err
    assert f"control socket {control}".encode() in err
    # Before the module's output comes make's echo of the command.
    assert out.endswith(b"\n" + BANNER + b"AT+MMAC=?\r\n02:00:00:00:13:13\r\n[OK]\r\n"), out


def test_make_run_on_a_terminal_quits_with_ctrl_bracket(tmp_path, uart_flash):
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    build = pathlib.Path(SIM).parent
    master, slave = os.openpty()
    proc = subprocess.Popen(MAKE_RUN + [f"RUN_BUILD={build}",
                             f"RUN_CONTROL={tmp_path / 'ctl'}", f"ARGS=--flash {flash}"],
                            stdin=slave, stdout=slave, stderr=subprocess.DEVNULL)
    os.close(slave)
    try:
        with os.fdopen(master, "r+b", buffering=0) as terminal:
            read_until(terminal, BANNER)
            terminal.write(b"AT+MINFO\r")
            read_until(terminal, MINFO_ANSWER)
            terminal.write(b"\x1d")  # Ctrl-]
            assert proc.wait(30) == 0
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
