"""WPS enrollment against the world's registrars: push button and PIN
store the credentials they hand out, and every failure leaves the settings
alone."""

import time

import pytest

from wifi_world import assoc, result, world_module

T5G = "02:54:41:00:00:04"  # the built-in world's registrar (push button and PIN 12345670)
STORED = b"AT+WSET=?\r\n0,Tarko5G,00:00:00:00:00:00,0\r\n[OK]\r\n"
FACTORY = b"AT+WSET=?\r\n0,TarkoAP,00:00:00:00:00:00,6\r\n[OK]\r\n"


def check_stored_and_joinable(m):
    assert m.command("AT+WSET=?") == STORED
    assert m.command("AT+WSEC=?") == b"AT+WSEC=?\r\n0,WPA2AES,\r\n[OK]\r\n"
    assert result(m, "AT+WJOIN").endswith(b"  Gateway    : 127.13.0.1\r\n[OK]\r\n")
    assert assoc(m)["bssid"] == T5G


def test_push_button_stores_the_credentials(module):
    assert module.control(f"ap {T5G} wps pbc").startswith("OK ap=3 ")
    assert module.command("AT+WWPS=0", timeout=10) == (
        b"AT+WWPS=0\r\nWPS : looking for a registrar (push button)\r\n"
        b"WPS : credentials received for Tarko5G\r\n[OK]\r\n")
    # The registrar closes its window after a successful exchange.
    assert module.control("ap 3").endswith("wps=pbc+pin window=closed")
    check_stored_and_joinable(module)


def test_push_button_pressed_while_the_enrollee_waits(module):
    module.write("AT+WWPS=0\r")
    module.read_until(b"AT+WWPS=0\r\n")
    time.sleep(1.5)
    early = module.read_for(0.1)
    assert b"]\r\n" not in early  # no result while no registrar answers
    module.control("ap 3 wps pbc")
    got = early + module.read_until(b"]\r\n", timeout=5)
    assert got.endswith(b"WPS : credentials received for Tarko5G\r\n[OK]\r\n")
    check_stored_and_joinable(module)


def test_pin_stores_the_credentials(module):
    module.control("ap 3 wps pin")
    assert module.command("AT+WWPS=1,12345670", timeout=10).endswith(b"received for Tarko5G\r\n[OK]\r\n")
    check_stored_and_joinable(module)


REGISTRAR_1S = """[radio]
wps_walk_time_ms = 1000
[[ap]]
ssid = "Tarko5G"
bssid = "02:54:41:00:00:04"
channel = 36
security = "WPA2AES"
passphrase = "fivegigahertz"
[ap.wps]
push_button = true
pin = "12345670"
"""


@pytest.mark.parametrize("window, command", [
    ("pin", "AT+WWPS=1,11111111"),  # the registrar refuses the PIN
    ("pin", "AT+WWPS=0"),           # a PIN window does not take a push button
    ("pbc", "AT+WWPS=1,12345670"),  # nor a push-button window a PIN
])
def test_refused_enrollment_changes_nothing(make_module, uart_flash, tmp_path, window, command):
    m = world_module(make_module, uart_flash, tmp_path, REGISTRAR_1S)
    m.control(f"ap 0 wps {window}")
    assert m.command(command, timeout=20).endswith(b"[ERROR]\r\n")
    assert m.command("AT+WSET=?") == FACTORY


SHORT_WALK = """[radio]
wps_walk_time_ms = 1500
[[ap]]
ssid = "R1"
bssid = "02:00:00:00:00:01"
channel = 1
security = "WPA2"
passphrase = "firstone"
[ap.wps]
push_button = true
[[ap]]
ssid = "R2"
bssid = "02:00:00:00:00:02"
channel = 6
security = "WPA2"
passphrase = "secondone"
[ap.wps]
push_button = true
"""


def test_no_registrar_times_out_after_the_walk_time(make_module, uart_flash, tmp_path):
    m = world_module(make_module, uart_flash, tmp_path, SHORT_WALK)
    m.write("AT+MMSG=3\r")
    m.read_until(b"[OK]\r\n")
    started = time.monotonic()
    out = m.command("AT+WWPS=0", timeout=10)
    assert 1.4 < time.monotonic() - started < 5
    assert out.endswith(b"Request WPS Fail, Status : 2\r\n[ERROR]\r\n")
    assert m.command("AT+WSET=?") == FACTORY


def test_two_push_button_registrars_are_a_session_overlap(make_module, uart_flash, tmp_path):
    m = world_module(make_module, uart_flash, tmp_path, SHORT_WALK)
    m.write("AT+MMSG=3\r")
    m.read_until(b"[OK]\r\n")
    m.control("ap 0 wps pbc 5000")
    m.control("ap 1 wps pbc 5000")
    assert m.command("AT+WWPS=0").endswith(b"Request WPS Fail, Status : 3\r\n[ERROR]\r\n")
    m.control("ap 1 wps close")
    assert m.command("AT+WWPS=0").endswith(b"[OK]\r\n")
    assert m.command("AT+WSET=?") == b"AT+WSET=?\r\n0,R1,00:00:00:00:00:00,0\r\n[OK]\r\n"


def test_wps_window_needs_a_registrar_of_that_kind(module):
    assert module.control("ap 0 wps pbc") == "ERROR ap 0 has no push-button registrar"
    assert module.control("ap 3 wps pin 0").startswith("ERROR usage")
    assert module.control("ap 9 wps pbc").startswith("ERROR no access point")
