"""System commands over the serial link: version information, MCU power
saving, extension values, the web login and the TLS certificate and key
store, checked byte for byte and in the flash image."""

import re
import struct
import time

import pytest

from conftest import BANNER

APP_SECTION = 0x0000       # flash file offsets of the DCT sections
SECURITY_SECTION = 0x0800
KEY_AREA = (SECURITY_SECTION, 2048)
CERT_AREA = (SECURITY_SECTION + 2048, 4096)
WEB_USER = (480, 21)       # offsets in the stored profile
WEB_PASSWORD = (501, 21)
EXT1_VALUES = 524

INVALID = b"[ERROR: INVALID INPUT]\r\n"

CERT = ("-----BEGIN CERTIFICATE-----\n"
        + "\n".join("MIIC%060d" % n for n in range(16))
        + "\n-----END CERTIFICATE-----\n").encode()


def flash_area(m, area):
    offset, size = area
    return m.flash.read_bytes()[offset:offset + size]


def text_field(m, field):
    offset, size = field
    return m.flash.read_bytes()[APP_SECTION + offset:APP_SECTION + offset + size].split(b"\0")[0]


def send_data(m, data, piece=256):
    """Data phase bytes, paced like a host that respects the module's RTS."""
    for start in range(0, len(data), piece):
        m.write(data[start:start + piece])
        time.sleep(0.02)


def write_item(m, item, data, size=None):
    size = len(data) if size is None else size
    m.write(f"AT+MCERT=W,{item},{size}\r")
    m.read_until(f"AT+MCERT=W,{item},{size}\r\n")
    send_data(m, data)
    return m.read_until(b"]\r\n")


def test_minfo_prints_both_versions(module):
    assert module.command("AT+MINFO") == (
        b"AT+MINFO\r\nFW version/HW version\r\n1.0.0.0/Tarko310 Rev 1.0\r\n[OK]\r\n")


def test_certificate_round_trips_through_flash_across_restarts(module):
    # The data phase echoes nothing: only the command line and the status.
    assert write_item(module, "C", CERT) == b"[OK]\r\n"
    assert flash_area(module, CERT_AREA)[:len(CERT) + 1] == CERT + b"\0"
    assert flash_area(module, KEY_AREA) == b"\xff" * 2048

    module.write("AT+MRESET\r")
    module.read_until(b"AT+MRESET\r\n[OK]\r\n" + BANNER)
    assert module.command("AT+MCERT=R,C") == b"AT+MCERT=R,C\r\n" + CERT + b"\r\n[OK]\r\n"

    # A new board process reads the same flash file.
    module.stop()
    module.start()
    module.read_until(BANNER)
    assert module.command("AT+MCERT=r,c") == b"AT+MCERT=r,c\r\n" + CERT + b"\r\n[OK]\r\n"

    # Deleting erases the area: the read shows the whole erased area.
    assert module.command("AT+MCERT=D,C") == b"AT+MCERT=D,C\r\n[OK]\r\n"
    assert flash_area(module, CERT_AREA) == b"\xff" * 4096
    got = module.command("AT+MCERT=R,C", end=b"\r\n[OK]\r\n")
    assert got == b"AT+MCERT=R,C\r\n" + b"\xff" * 4096 + b"\r\n[OK]\r\n"


def test_line_feed_after_carriage_return_is_the_first_data_byte(module):
    module.write("AT+MCERT=W,C,6\r\nabcde")
    module.expect_exact(b"AT+MCERT=W,C,6\r\n[OK]\r\n")
    assert flash_area(module, CERT_AREA)[:7] == b"\nabcde\0"
    assert module.command("AT+MCERT=R,C") == b"AT+MCERT=R,C\r\n\nabcde\r\n[OK]\r\n"


def test_private_key_is_stored_never_printed_and_refused_when_too_long(module):
    key = b"-----BEGIN PRIVATE KEY-----\nTOPSECRETKEYMATERIAL\n-----END PRIVATE KEY-----\n"
    seen = write_item(module, "K", key)
    assert seen == b"[OK]\r\n"
    assert flash_area(module, KEY_AREA)[:len(key) + 1] == key + b"\0"

    module.command("AT+MMSG=3")
    seen += module.command("AT+MCERT=R,K")
    assert seen.endswith(b"AT+MCERT=R,K\r\n\r\n[OK]\r\n")

    # 2048 characters do not fit the 2048-byte area with a terminator.
    before = module.flash.read_bytes()
    seen += write_item(module, "K", b"k" * 2048)
    assert seen.endswith(INVALID)
    assert module.flash.read_bytes() == before
    assert module.command("AT+MCERT=R,K") == b"AT+MCERT=R,K\r\n\r\n[OK]\r\n"

    for level in ("1", "2", "3"):
        module.write(f"AT+MMSG={level}\rAT+MCERT=R,K\r")
        seen += module.read_for(0.5)
    assert seen.endswith(b"AT+MCERT=R,K\r\n\r\n[OK]\r\n")
    assert b"TOPSECRET" not in seen


@pytest.mark.parametrize("args", ["X,C", "R,X", "R", "", "W,C", "W,C,4096", "W,K,4096", "?"])
def test_malformed_mcert_is_rejected(module, args):
    assert module.command(f"AT+MCERT={args}") == f"AT+MCERT={args}\r\n".encode() + INVALID


def test_web_login_change_and_query_without_password(module):
    user = text_field(module, WEB_USER).decode()
    password = text_field(module, WEB_PASSWORD).decode()
    assert user and password

    assert module.command("AT+MCWUI=?") == f"AT+MCWUI=?\r\n{user},\r\n[OK]\r\n".encode()
    wrong = f"AT+MCWUI={user},{password}x,admin,n3wpass"
    assert module.command(wrong).endswith(INVALID)
    too_long = f"AT+MCWUI={user},{password},admin,{'p' * 21}"
    assert module.command(too_long).endswith(INVALID)
    assert module.command(f"AT+MCWUI={user},{password},admin,n3wpass").endswith(b"[OK]\r\n")

    got = module.command("AT+MCWUI=?")
    assert got == b"AT+MCWUI=?\r\nadmin,\r\n[OK]\r\n"
    assert b"n3wpass" not in got
    assert text_field(module, WEB_USER) == user.encode()   # RAM only until saved
    module.command("AT+MPROF=S")
    assert text_field(module, WEB_USER) == b"admin"
    assert text_field(module, WEB_PASSWORD) == b"n3wpass"

    # A quoted empty field is an empty new password.
    assert module.command('AT+MCWUI=admin,n3wpass,admin,""').endswith(b"[OK]\r\n")
    module.command("AT+MPROF=S")
    assert text_field(module, WEB_PASSWORD) == b""


def test_ext1_values_keep_their_low_16_bits(module):
    assert module.command("AT+MEXT1=70000,1") == b"AT+MEXT1=70000,1\r\n[OK]\r\n"
    assert module.command("AT+MEXT1=?").endswith(INVALID)
    assert module.command("AT+MEXT1=5").endswith(INVALID)
    module.command("AT+MPROF=S")
    stored = module.flash.read_bytes()[APP_SECTION + EXT1_VALUES:APP_SECTION + EXT1_VALUES + 4]
    assert struct.unpack("<HH", stored) == (4464, 1)


def power_save_events(m):
    return re.findall(r"MCU power save (on|off)", m.log())


@pytest.mark.parametrize("args", ["1,99", "1,3600001", "1", "2", ""])
def test_power_save_arguments_rejected(module, args):
    assert module.command(f"AT+MMCUPS={args}").endswith(INVALID)
    assert module.command("AT+MMCUPS=0").endswith(b"[OK]\r\n")
    assert power_save_events(module) == []


def test_power_save_period_ends_once(module):
    module.command("AT+MMSG=3")
    got = module.command("AT+MMCUPS=1,300")
    assert got == b"AT+MMCUPS=1,300\r\nEnable Power Save Mode\r\n[OK]\r\n"
    assert power_save_events(module) == ["on"]
    module.read_until(b"Disable Power Save Mode\r\n", timeout=5)
    time.sleep(1.0)  # the one-shot event does not come back
    assert power_save_events(module) == ["on", "off"]
    assert module.read_for(0.3) == b""


def test_data_phase_waits_for_ever_without_a_watchdog_reset(module):
    # Without the input-wait flag the software monitor would find the main
    # loop overdue within 50 s and the hardware watchdog would reset the
    # module 29.4 s later; 85 s covers both.
    module.write("AT+MCERT=W,C,10\rabc")
    module.read_until(b"AT+MCERT=W,C,10\r\n")
    deadline = time.monotonic() + 85
    while time.monotonic() < deadline:
        assert module.read_for(1.0) == b""
        assert module.resets() == (0, "power-on")
    module.write("defghij")
    module.expect_exact(b"[OK]\r\n")
    assert flash_area(module, CERT_AREA)[:11] == b"abcdefghij\0"
