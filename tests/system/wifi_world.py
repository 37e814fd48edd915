"""Helpers of the Wi-Fi system tests: the built-in world's facts, modules on
custom worlds, a small DNS responder on loopback, and the board's low-port
offset."""

import pathlib
import random
import re
import shutil
import socket
import struct
import subprocess
import threading

from conftest import BANNER, SIM

LEVEL2 = "AT+MMSG=2"
MAC = "02:11:22:33:44:55"
TARKO_BSSID = "02:54:41:00:00:01"


def factory_passphrase():
    """The factory station passphrase of the build under test."""
    header = pathlib.Path(SIM).parent / "generated" / "build_settings.h"
    match = re.search(r'TARKO_FACTORY_STA_PASSPHRASE "([^"]*)"', header.read_text())
    return match.group(1)


def start_refused(tmp_path, world_text, message):
    """A world file the simulator refuses: exit status 1 and FILE + message
    (":LINE: reason") on standard error, before any firmware start."""
    world = tmp_path / "bad.toml"
    world.write_text(world_text)
    run = subprocess.run([SIM, "--uart", "tcp:127.0.0.1:0", "--flash", str(tmp_path / "f.bin"),
                          "--world", str(world)], capture_output=True, text=True, timeout=10)
    assert run.returncode == 1
    assert f"{world}{message}" in run.stderr
    assert "firmware started" not in run.stderr


def world_module(make_module, uart_flash, tmp_path, world_text, name="w"):
    """A factory-set module on the UART in the given world."""
    path = tmp_path / f"{name}.toml"
    path.write_text(world_text)
    flash = tmp_path / f"{name}-flash.bin"
    shutil.copy(uart_flash, flash)
    m = make_module(flash=flash, args=["--world", str(path)], name=name)
    m.read_until(BANNER)
    return m


def result(module, line, timeout=15.0):
    """Send a command line; return everything up to its status line ("[OK]"
    or an "[ERROR...]" line; event notifications do not end it)."""
    return module.command(line, timeout)


def at_level2(module):
    module.write(LEVEL2 + "\r")
    module.read_until(b"[OK]\r\n")


def low_port_offset(module):
    answer = module.control("services")
    value = answer.split()[1].split("=")[1]
    return 0 if value == "direct" else int(value.lstrip("+"))


def assoc(module):
    """The control command "assoc" as a dict."""
    answer = module.control("assoc")
    assert answer.startswith("OK ")
    return dict(item.split("=", 1) for item in answer.split()[1:])


def unused_loopback():
    """A loopback address in 127.60.0.0/16, which no world leases from."""
    return f"127.60.{random.randint(1, 254)}.{random.randint(1, 254)}"


class DnsResponder:
    """Answers A queries from a table on address:port; NXDOMAIN otherwise.
    With silent=True it reads queries and never answers."""

    def __init__(self, address, port, names=None, silent=False):
        self.names = names or {}
        self.silent = silent
        self.queries = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, port))
        self.sock.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while self.running:
            try:
                query, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                return
            name = self._name(query)
            self.queries.append((name, peer))
            if not self.silent:
                self.sock.sendto(self._answer(query, name), peer)

    @staticmethod
    def _name(query):
        labels, i = [], 12
        while query[i]:
            labels.append(query[i + 1:i + 1 + query[i]].decode())
            i += 1 + query[i]
        return ".".join(labels)

    def _answer(self, query, name):
        question_end = 12 + len(name) + 2 + 4
        question = query[12:question_end]
        address = self.names.get(name)
        flags = 0x8180 if address else 0x8183  # response, recursion; NXDOMAIN without an entry
        header = struct.pack(">HHHHHH", struct.unpack(">H", query[:2])[0], flags, 1, 1 if address else 0, 0, 0)
        if not address:
            return header + question
        record = struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton(address)
        return header + question + record

    def close(self):
        self.running = False
        self.sock.close()
        self.thread.join(2)
