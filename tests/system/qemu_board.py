"""The QEMU image on the emulated STM32F205 (machine netduino2): USART1 on a
TCP socket, the port's debug console (USART2) on a UNIX socket."""

import os
import pathlib
import shutil
import socket
import subprocess
import time

from tarko310sim import end_process

REPO = pathlib.Path(__file__).resolve().parents[2]
QEMU = shutil.which("qemu-system-arm")
ELF = pathlib.Path(os.environ.get("TARKO_QEMU_ELF", REPO / "build" / "target" / "tarko310-qemu.elf"))
# The chip's own MAC address in the QEMU port (target/qemu/radio_none.cpp).
CHIP_MAC = "02:0F:20:50:00:01"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class QemuModule:
    """One emulator run; a system reset inside it keeps the persistent RAM."""

    def __init__(self, workdir):
        self.dir = pathlib.Path(workdir)
        self.debug_path = self.dir / "debug"
        self.log_path = self.dir / "qemu.log"
        self.proc = None
        self.sock = None
        for _ in range(5):  # another process may take the free port first
            if self._start():
                return
        raise RuntimeError("QEMU did not start: " + self.log())

    def _start(self):
        port = free_port()
        if self.debug_path.exists():
            self.debug_path.unlink()
        cmd = [QEMU, "-M", "netduino2", "-display", "none", "-monitor", "none",
               "-kernel", str(ELF),
               "-serial", f"tcp:127.0.0.1:{port},server=on,wait=on",
               "-serial", f"unix:{self.debug_path},server=on,wait=off"]
        self._log = open(self.log_path, "ab")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self._log.close()
                return False
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=1)
                self.sock.settimeout(0.05)
                return True
            except OSError:
                time.sleep(0.05)
        self.stop()
        return False

    def stop(self):
        if self.sock:
            self.sock.close()
            self.sock = None
        if self.proc:
            end_process(self.proc)
            self._log.close()

    def log(self):
        try:
            return self.log_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    # -- USART1, the module's host UART ------------------------------------------
    def write(self, data):
        if isinstance(data, str):
            data = data.encode()
        self.sock.sendall(data)

    def _read(self):
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return b""
        if not data:
            raise AssertionError("QEMU closed the serial socket: " + self.log())
        return data

    def read_for(self, seconds):
        out = bytearray()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            out += self._read()
        return bytes(out)

    def read_until(self, expected, timeout=10.0):
        if isinstance(expected, str):
            expected = expected.encode()
        out = bytearray()
        deadline = time.monotonic() + timeout
        while expected not in out:
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {expected!r}; got {bytes(out)!r}")
            out += self._read()
        return bytes(out)

    # -- USART2, the port's debug console -------------------------------------------
    def debug(self, line, timeout=10.0):
        """Run a debug console command; its answer ends with the line "end"."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(str(self.debug_path))
            s.sendall(line.encode() + b"\r")
            answer = b""
            while not answer.endswith(b"end\r\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return answer.decode()
