"""Start-up output, the interface switch, resets and persistence, as a host
sees them on the serial link."""

import re

from conftest import BANNER, MAC

MAC_LINE = ("WLAN MAC Address : " + MAC.upper() + "\r\n").encode()
LEVEL3_START = (b"\r\nPlatform BCMUSI11 initialised\r\n"
                b"Started ThreadX v5.5\r\n"
                b"Starting Wiced v2.4.0\r\n"
                b"WWD SDIO interface initialised\r\n" + MAC_LINE + BANNER)


def restart_at_level(m, level):
    # At level 1 the status lines are hidden: wait for the echo only.
    end = b"]\r\n" if level > 1 else f"AT+MMSG={level}\r\n".encode()
    m.command(f"AT+MMSG={level}", end=end)
    m.command("AT+MPROF=S", end=end.replace(f"AT+MMSG={level}".encode(), b"AT+MPROF=S"))
    if level == 1:
        # No status line tells when the save is over, and input that arrives
        # during the flash write is lost: give it time.
        m.read_for(0.5)
    m.write("AT+MRESET\r")


def test_factory_start_prints_banner_then_selects_uart_on_first_input(make_module):
    m = make_module()
    m.expect_exact(BANNER)
    # The first byte on the UART selects it: "[OK]", a restart, the banner;
    # the byte itself is not echoed or executed.
    m.write(b"A")
    m.expect_exact(b"[OK]\r\n" + BANNER, quiet=0.5)
    assert m.resets() == (1, "software")
    assert m.command("AT+MSPI=?") == b"AT+MSPI=?\r\n1,0\r\n[OK]\r\n"


def test_start_up_output_at_each_level(module):
    restart_at_level(module, 3)
    # The reset leaves the network first; with nothing up that is only logged.
    module.expect_exact(b"AT+MRESET\r\n[OK]\r\nNothing is run\r\n" + LEVEL3_START, quiet=0.5)

    restart_at_level(module, 1)
    got = module.read_for(2.0)
    # Level 1: no status lines, no banner, nothing at all from the start-up.
    assert got == b"AT+MRESET\r\n"
    module.wait_resets(2)
    assert module.read_for(0.5) == b""
    module.command("AT+MMSG=2", end=b"[OK]\r\n")
    assert module.command("AT+MMSG=?") == b"AT+MMSG=?\r\n2\r\n[OK]\r\n"


def test_settings_persist_across_resets_only_when_saved(module):
    module.command("AT+MECHO=0")
    module.command("AT+MPROF=S")
    module.write("AT+MMSG=3\r")           # changed in RAM only
    module.read_until(b"[OK]\r\n")
    module.control("reset")
    module.wait_resets(1)
    module.read_until(BANNER)
    assert module.resets() == (1, "pin")
    module.write("AT+MMSG=?\r")
    module.expect_exact(b"2\r\n[OK]\r\n")  # echo stays off, level not saved
    module.write("AT+MECHO=?\r")
    module.expect_exact(b"0\r\n[OK]\r\n")


def test_factory_reset_restores_defaults_and_restarts(module):
    module.command("AT+MMSG=3")
    module.command("AT+MPROF=S")
    assert module.command("AT+MFDEF=Fr") == b"AT+MFDEF=Fr\r\n[ERROR: INVALID INPUT]\r\n"
    module.write("AT+MFDEF=fr\r")
    module.read_until(b"AT+MFDEF=fr\r\n[OK]\r\n")
    module.read_until(BANNER)
    # Defaults include stdio_mode 0 again: the next byte selects the UART.
    module.write(b"\r")
    module.read_until(b"[OK]\r\n")
    module.read_until(BANNER)
    assert module.command("AT+MMSG=?") == b"AT+MMSG=?\r\n2\r\n[OK]\r\n"


def test_watchdog_reset_is_announced_and_followed_by_a_clean_restart(module):
    # A hung CPU stops refreshing the hardware watchdog; the board resets it,
    # the next start announces the reset and restarts once more by software.
    module.control("freeze 31000")
    got = module.read_until(BANNER, timeout=60)
    assert got == b"\r\n[Reset Event]\r\n" + BANNER
    count, cause = module.resets()
    assert (count, cause) == (2, "software")
    assert "cause=watchdog" in module.log()
    assert module.command("AT") == b"AT\r\n[OK]\r\n"
