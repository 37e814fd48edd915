"""Profile commands and the serial settings, checked on the serial link and
in the flash image the module leaves behind."""

import pytest

from conftest import BANNER, MAC

FACTORY_PRINT = (
    "+WSET=0,TarkoAP,,6\r\n"
    "+WSEC=0,WPA2,\r\n"
    "+WNET=1,192.168.12.101,255.255.255.0,192.168.12.1\r\n"
    "+WREG=AU\r\n"
    "+SCON=O,TSN,,0,5000,1\r\n"
    "+SFORM=111111111,7b,2c,7d,0d,0a\r\n"
    "+MMSG={level}\r\n"
    "+MMAC=" + MAC.upper() + "\r\n"
    "+USET=115200,N,8,1,N\r\n"
    "+MECHO=1\r\n"
    "+FWEBS=0,A\r\n"
    "+FGPIO={{1,1,3,0}},{{1,5,3,0}},{{1,6,3,0}},{{1,7,3,0}},{{1,8,3,0}}\r\n"
)

APP_SECTION = 0x0000  # offset of the profile image in the flash file


def stored_profile(m):
    return m.flash.read_bytes()[APP_SECTION:APP_SECTION + 544]


def test_profile_print_of_ram_and_stored_image(module):
    for action in ("VG", "vd"):
        got = module.command(f"AT+MPROF={action}")
        assert got == (f"AT+MPROF={action}\r\n" + FACTORY_PRINT.format(level=2) + "[OK]\r\n").encode()
    module.command("AT+MMSG=3")
    assert b"+MMSG=3\r\n" in module.command("AT+MPROF=VG")
    assert b"+MMSG=2\r\n" in module.command("AT+MPROF=VD")
    assert module.command("AT+MPROF=Vd").endswith(b"\r\n[ERROR: INVALID INPUT]\r\n")
    module.command("AT+MPROF=L")                     # RAM back to the stored image
    assert module.command("AT+MMSG=?") == b"AT+MMSG=?\r\n2\r\n[OK]\r\n"


def test_save_writes_the_image_to_flash(module):
    image = stored_profile(module)
    assert image[0:8] == b"1.0.0.0\0"
    assert image[32] == 2 and image[33] == 1          # msg_level, echo_mode
    module.command("AT+MMSG=3")
    assert stored_profile(module) == image            # not saved yet
    module.command("AT+MPROF=S")
    saved = stored_profile(module)
    assert saved[32] == 3
    assert saved[:32] == image[:32] and saved[33:] == image[33:]


@pytest.mark.parametrize("args", [
    "9600,N,7,1,N",          # 7 data bits need parity
    "115200,N,8,3,N",
    "115200,N,8,1",
    "115200,X,8,1,N",
    "115200,N,9,1,N",
    "115200,N,8,1,RTS",
    "fast,N,8,1,N",
])
def test_uart_settings_rejected(module, args):
    assert module.command(f"AT+USET={args}").endswith(b"[ERROR: INVALID INPUT]\r\n")
    assert module.command("AT+USET=?").endswith(b"\r\n115200,N,8,1,N\r\n[OK]\r\n")


def test_uart_settings_with_w_store_without_restart(module):
    before = module.resets()
    module.write("AT+USET=9600,E,7,1,N,W\r")
    module.expect_exact(b"AT+USET=9600,E,7,1,N,W\r\n[OK]\r\n")
    assert module.resets() == before
    assert module.command("AT+USET=?").endswith(b"\r\n9600,E,7,1,N\r\n[OK]\r\n")
    image = stored_profile(module)
    assert image[16:30] == (9600).to_bytes(4, "little") + bytes.fromhex("0000 0000 0004 0c00 0000")


def test_uart_settings_without_w_store_and_restart(module):
    module.write("AT+USET=57600,o,8,2,hw\r")
    module.read_until(b"AT+USET=57600,o,8,2,hw\r\n[OK]\r\n")
    module.read_until(BANNER)
    assert module.resets() == (1, "software")
    assert module.command("AT+USET=?").endswith(b"\r\n57600,O,8,2,HW\r\n[OK]\r\n")
    image = stored_profile(module)
    # 8 data bits with parity make a 9-bit frame
    assert image[16:30] == (57600).to_bytes(4, "little") + bytes.fromhex("0010 0020 0006 0c00 0003")


def test_factory_reset_leaves_no_old_secret_in_flash(module):
    # Shorter values written over longer ones clear the rest of their field:
    # the old passphrase and network name leave no tail in the flash file.
    secret = b"SECRET-passphrase-0123456789abcdef"
    name = b"MyPrivateNetworkName_12345"
    assert module.command(f"AT+WSEC=0,WPA2,{secret.decode()}").endswith(b"[OK]\r\n")
    assert module.command(f"AT+WSET=0,{name.decode()},,").endswith(b"[OK]\r\n")
    assert secret in module.flash.read_bytes()
    module.write("AT+MFDEF=FR\r")
    module.read_until(b"AT+MFDEF=FR\r\n[OK]\r\n")
    module.read_until(BANNER)
    module.write(b"\r")  # factory stdio_mode: the next byte selects the UART
    module.read_until(BANNER)
    flash = module.flash.read_bytes()
    for old in (secret, name, secret[8:], name[7:], b"0123456789abcdef", b"_12345"):
        assert old not in flash, old
    image = stored_profile(module)
    assert image[36:69] == b"TarkoAP".ljust(33, b"\0")
    assert module.command("AT+WSET=?").endswith(b"\r\n0,TarkoAP,00:00:00:00:00:00,6\r\n[OK]\r\n")
