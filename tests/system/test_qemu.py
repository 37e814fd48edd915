"""The same core on the emulated STM32F205 (QEMU netduino2) answers as the
virtual board does, byte for byte, and fits the MCU's RAM and flash."""

import re
import struct
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import BANNER
from qemu_board import CHIP_MAC, ELF, QEMU, QemuModule

pytestmark = pytest.mark.skipif(QEMU is None, reason="qemu-system-arm is not installed")

# A radio world with no access point: the QEMU board has no radio at all.
EMPTY_WORLD = """[radio]
join_ms = 200
dhcp_ms = 100
rejoin_interval_ms = 1000
scan_channel_ms = 10
wps_walk_time_ms = 10000
"""

RAM_BUDGET = 96 * 1024
FLASH_BUDGET = 256 * 1024
FLASH_START, FLASH_END = 0x08000000, 0x08100000


def status_reply(m, line):
    """A command line and everything up to its status line, then a quiet moment."""
    m.write(line + "\r")
    return m.read_until(b"]\r\n") + m.read_for(0.3)


def restart_reply(m, line):
    """A command that restarts the module: everything up to the next banner."""
    m.write(line + "\r")
    return m.read_until(BANNER, timeout=20) + m.read_for(0.3)


def read_count(m, marker, count, timeout=30.0):
    """Read until marker has come count times."""
    out = b""
    deadline = time.monotonic() + timeout
    while out.count(marker) < count:
        assert time.monotonic() < deadline, f"{out.count(marker)} of {count} {marker!r} arrived"
        out += m.read_for(0.05)
    return out


def exchange(m):
    """One host session from the factory profile on; (step, bytes) pairs."""
    steps = [("power-on", m.read_until(BANNER, timeout=30) + m.read_for(0.3))]
    # The first byte selects the UART: "[OK]", a restart, the banner.
    m.write(b"\r")
    steps.append(("select UART", m.read_until(b"[OK]\r\n") + m.read_until(BANNER, timeout=20) + m.read_for(0.3)))
    for line in ("AT", "AT+MHELP", "AT+MPROF=VG", "AT+MINFO", "AT+USET=?", "AT+MMSG=?"):
        steps.append((line, status_reply(m, line)))
    m.write("A/")  # repeats the last command line
    steps.append(("A/", m.read_until(b"]\r\n") + m.read_for(0.3)))
    # A burst larger than the receive ring: nothing may be lost or reordered.
    m.write(b"AT\r" * 1000)
    steps.append(("1000 x AT at once", read_count(m, b"[OK]\r\n", 1000) + m.read_for(0.3)))
    # A saved change outlives a reset: message level 3 shows the start-up lines.
    steps.append(("AT+MMSG=3", status_reply(m, "AT+MMSG=3")))
    steps.append(("AT+MPROF=S", status_reply(m, "AT+MPROF=S")))
    steps.append(("AT+MRESET", restart_reply(m, "AT+MRESET")))
    steps.append(("AT+MMSG=? after reset", status_reply(m, "AT+MMSG=?")))
    # Factory defaults again: the UART is to be selected anew.
    steps.append(("AT+MFDEF=FR", restart_reply(m, "AT+MFDEF=FR")))
    m.write(b"\r")
    steps.append(("select UART again", m.read_until(b"[OK]\r\n") + m.read_until(BANNER, timeout=20) + m.read_for(0.3)))
    steps.append(("AT+MMSG=? after defaults", status_reply(m, "AT+MMSG=?")))
    # No access point answers: every join round fails.
    m.write("AT+WJOIN\r")
    steps.append(("AT+WJOIN", m.read_until(b"]\r\n", timeout=20) + m.read_for(0.5)))
    return steps


def flash_image_bytes(path):
    """Bytes the ELF's loaded segments put into flash (code, constants, data's image)."""
    data = path.read_bytes()
    assert data[:4] == b"\x7fELF" and data[4] == 1, "a 32-bit ELF"
    phoff, = struct.unpack_from("<I", data, 28)
    phentsize, phnum = struct.unpack_from("<HH", data, 42)
    total = 0
    for i in range(phnum):
        p_type, _, _, p_paddr, p_filesz = struct.unpack_from("<IIIII", data, phoff + i * phentsize)
        if p_type == 1 and FLASH_START <= p_paddr < FLASH_END:
            total += p_filesz
    return total


def test_qemu_image_answers_as_the_virtual_board_and_fits_the_mcu(make_module, tmp_path):
    assert ELF.exists(), f"{ELF} is missing: make target builds it"
    world = tmp_path / "no-radio.toml"
    world.write_text(EMPTY_WORLD)
    host = make_module(args=["--world", str(world), "--mac", CHIP_MAC], name="host")
    workdir = tmp_path / "qemu"
    workdir.mkdir()
    mcu = QemuModule(workdir)
    try:
        # Both sessions at once: the comparison needs no order between them.
        with ThreadPoolExecutor(2) as pool:
            on_host = pool.submit(exchange, host)
            on_mcu = pool.submit(exchange, mcu)
            expected, got = on_host.result(), on_mcu.result()
        # The kernel's own check on the emulated CPU (blocking, switches, time-outs).
        kernel = mcu.debug("kernel")
        memory = mcu.debug("mem")
    finally:
        mcu.stop()

    assert [step for step, _ in got] == [step for step, _ in expected]
    for (step, want), (_, have) in zip(expected, got):
        assert have == want, f"{step}: QEMU {have!r}, virtual board {want!r}"
    assert b"Failed to join" in dict(got)["AT+WJOIN"]
    assert b"WLAN MAC Address : " + CHIP_MAC.encode() in dict(got)["AT+MRESET"]

    assert re.search(r"^kernel check: \d+ passed, 0 failed\r$", kernel, re.M), kernel

    # Run-time memory as the port's debug console reports it.
    print("\nQEMU image, run-time memory after the session:\n" + memory)
    (ELF.parent / "qemu-run-time-memory.txt").write_text(memory)
    stacks = re.findall(r"^thread (.+?): stack (\d+) used (\d+)", memory, re.M)
    assert {"app_thread", "system monitor", "idle"} <= {name for name, _, _ in stacks}
    for name, size, used in stacks:
        assert 0 < int(used) < int(size), f"stack of {name}: {used} of {size} bytes used"
    run_time = int(re.search(r"^run-time RAM: (\d+) of", memory, re.M).group(1))
    assert run_time <= RAM_BUDGET, f"run-time RAM {run_time} bytes, budget {RAM_BUDGET}"
    flash = flash_image_bytes(ELF)
    print(f"flash image: {flash} bytes of {FLASH_BUDGET}")
    assert flash <= FLASH_BUDGET


def test_qemu_watchdog_resets_a_hung_cpu_and_the_next_start_announces_it(tmp_path):
    # As on the virtual board: the watchdog's period passes without a
    # refresh, the MCU resets with the watchdog cause, the next start
    # announces it and restarts once more by software.
    mcu = QemuModule(tmp_path)
    try:
        mcu.read_until(BANNER, timeout=30)
        mcu.write(b"\r")
        mcu.read_until(b"[OK]\r\n")
        mcu.read_until(BANNER, timeout=20)
        assert "hanging" in mcu.debug("hang")
        got = mcu.read_until(BANNER, timeout=60)
        assert got == b"\r\n[Reset Event]\r\n" + BANNER
        mcu.write("AT\r")
        assert mcu.read_until(b"]\r\n") == b"AT\r\n[OK]\r\n"
    finally:
        mcu.stop()
