"""The function button through the board's control socket: one press stores
the access-point profile and restarts, two hand the module to the boot
loader's update mode, three restore the factory settings, four or more only
print "Error"; presses too far apart, a held button and a storm of presses."""

import os
import shutil
import struct
import subprocess
import sys
import time

import pytest

from conftest import BANNER, MAC, REPO, SIM

sys.path.insert(0, str(REPO / "tools"))
import spi_master as sm  # noqa: E402

AP_TEXT = b"Set AP Mode & Web Server Launch\r\n"
OTA_TEXT = b"Set OTA Mode\r\n"
FACTORY_TEXT = b"Set Factory Default\r\n"
ERROR_TEXT = b"Error\r\n"
UPDATE_NETWORK = "TARKO_OTA_" + MAC.replace(":", "")
AP_SSID = b"Tarko310_AP_" + MAC.replace(":", "").encode()

# Presses the firmware's 100 ms polls see for sure: held 200 ms, released
# 200 ms, so successive presses are 400 ms apart (within the 500 ms window).
GAP_MS = 400
HOLD_MS = 200

STARTUP_TO_BUTTON_S = 1.0

# Offsets of fields in the stored profile (flash offset 0).
FIELDS = {
    "echo_mode": (33, "B"),
    "stdio_mode": (34, "B"),
    "sta_ssid": (36, "33s"),
    "wifi_mode": (88, "B"),
    "dhcp_enabled": (161, "B"),
    "ip_address": (162, "16s"),
    "subnet_mask": (178, "16s"),
    "gateway": (194, "16s"),
    "scon_open_type": (245, "3s"),
    "scon_sock_type": (248, "4s"),
    "scon_remote_ip": (252, "16s"),
    "scon_remote_port": (268, "<H"),
    "scon_local_port": (270, "<H"),
    "scon_data_mode": (272, "B"),
    "ap_ssid": (290, "33s"),
    "ap_channel": (323, "B"),
    "ap_security": (324, "<I"),
    "ap_key": (328, "64s"),
    "ap_key_len": (392, "B"),
    "web_server_type": (393, "2s"),
    "boot_join_once": (522, "B"),
}


def field(image, name):
    offset, form = FIELDS[name]
    value = struct.unpack_from(form, image, offset)[0]
    return value.split(b"\0")[0] if isinstance(value, bytes) else value


def set_field(image, name, value):
    offset, form = FIELDS[name]
    struct.pack_into(form, image, offset, value)


def press(m, count, gap_ms=GAP_MS, hold_ms=HOLD_MS):
    answer = m.control(f"button presses {count} {gap_ms} {hold_ms}")
    assert answer == f"OK button presses={count} gap_ms={gap_ms} hold_ms={hold_ms}", answer


def settle_ms(count, gap_ms=GAP_MS):
    """Time until the action for count presses has surely run."""
    return (count - 1) * gap_ms + 500 + 400


@pytest.fixture
def button_module(make_module, uart_flash, tmp_path):
    """A module on the UART whose stored profile a test may change first."""

    def make(change=None, args=(), spi=False):
        flash = tmp_path / "flash.bin"
        shutil.copy(uart_flash, flash)
        if change:
            image = bytearray(flash.read_bytes())
            change(image)
            flash.write_bytes(bytes(image))
        m = make_module(flash=flash, args=args, spi=spi)
        m.read_until(BANNER)
        # The button thread starts after the banner, the LED blink and a
        # start-up join; a press before it would count as held since start.
        time.sleep(STARTUP_TO_BUTTON_S)
        return m

    return make


def test_one_press_stores_the_access_point_profile_and_restarts(button_module):
    def stored_station_service(image):
        set_field(image, "scon_open_type", b"S")
        set_field(image, "scon_sock_type", b"UCN")
        set_field(image, "scon_remote_ip", b"10.1.2.3")
        set_field(image, "scon_remote_port", 7000)
        set_field(image, "ap_channel", 11)

    m = button_module(stored_station_service)
    m.read_until(b"[Link-Up Event]\r\n", timeout=20)  # the stored service's join
    m.read_for(1.0)
    before = m.flash.read_bytes()[:544]
    press(m, 1)
    # Closing the stored service's socket on the way out may follow.
    assert m.read_until(b"[OK]\r\n", timeout=5).startswith(AP_TEXT + b"[OK]\r\n")
    m.wait_resets(1)
    assert m.resets()[1] == "software"
    # It starts the access point by itself, clearing the join-once flag first.
    out = m.read_until(b"[Link-Up Event]\r\n", timeout=20)
    assert BANNER + b"Starting access point : " + AP_SSID + b"\r\n" in out
    image = m.flash.read_bytes()[:544]
    expected = {
        "wifi_mode": 1, "dhcp_enabled": 0, "ap_ssid": AP_SSID, "ap_security": 0x00400006,
        "ap_key": b"581703926", "ap_key_len": 9, "ip_address": b"192.168.12.1",
        "gateway": b"192.168.12.1", "subnet_mask": b"255.255.255.0",
        "scon_open_type": b"O", "scon_sock_type": b"TSN", "scon_remote_ip": b"",
        "scon_remote_port": 0, "scon_local_port": 5000, "scon_data_mode": 1,
        "boot_join_once": 0,
    }
    for name, value in expected.items():
        assert field(image, name) == value, name
    for name in ("ap_channel", "web_server_type", "echo_mode", "stdio_mode"):
        assert field(image, name) == field(before, name), name


def test_two_presses_enter_the_update_mode_until_told_to_leave(button_module):
    m = button_module(spi=True)
    link = sm.SpiLink(m.spi_path)
    press(m, 2)
    assert m.read_until(OTA_TEXT, timeout=5) == OTA_TEXT
    deadline = time.monotonic() + 5
    while not m.control("update").startswith("OK update=on"):
        assert time.monotonic() < deadline, m.control("update")
        time.sleep(0.05)
    fields = dict(item.split("=") for item in m.control("update").split()[1:])
    assert fields["network"] == UPDATE_NETWORK
    assert 0 < int(fields["remaining_ms"]) <= 60000
    assert f"network {UPDATE_NETWORK}" in m.log()
    assert m.control("status").startswith("OK state=stopped")
    # The boot loader has no AT interpreter: nothing answers.
    m.write("AT\r")
    assert m.read_for(1.0) == b""
    link.wait_report(1.0)
    assert link.no_module
    assert link.exchange(b"AT\r") == b"\xFF\xFF\xFF"
    assert m.resets() == (0, "power-on")
    assert m.control("update leave") == "OK update=off"
    assert m.resets() == (1, "boot-loader")
    m.read_until(BANNER)
    assert m.command("AT") == b"AT\r\n[OK]\r\n"
    assert m.control("update leave") == "ERROR not in update mode"


def test_update_mode_ends_by_itself_after_the_update_time(button_module):
    m = button_module(args=["--update-ms", "1500"])
    press(m, 2)
    m.read_until(OTA_TEXT, timeout=5)
    m.wait_resets(1, timeout=10)
    assert m.resets() == (1, "boot-loader")
    m.read_until(BANNER)
    assert "update time over" in m.log()
    assert m.control("update") == "OK update=off"


def test_three_presses_restore_the_factory_settings(button_module):
    def changed(image):
        set_field(image, "echo_mode", 0)
        set_field(image, "sta_ssid", b"Changed")

    m = button_module(changed)
    press(m, 3)
    assert m.read_until(b"[OK]\r\n", timeout=5) == FACTORY_TEXT + b"[OK]\r\n"
    m.wait_resets(1)
    image = m.flash.read_bytes()[:544]
    assert field(image, "echo_mode") == 1
    assert field(image, "stdio_mode") == 0
    assert field(image, "sta_ssid") != b"Changed"


@pytest.mark.parametrize("count", [4, 5, 10])
def test_four_or_more_presses_only_print_error(button_module, count):
    m = button_module()
    before = m.flash.read_bytes()
    gap = 250 if count == 10 else GAP_MS  # the storm: fast presses, held 120 ms
    hold = 120 if count == 10 else HOLD_MS
    press(m, count, gap, hold)
    assert m.read_for(settle_ms(count, gap) / 1000) == ERROR_TEXT
    assert m.resets() == (0, "power-on")
    assert m.flash.read_bytes() == before
    assert m.command("AT") == b"AT\r\n[OK]\r\n"


# 600 ms apart against a 500 ms counting window: too close for the slower,
# instrumented ThreadSanitizer build on a loaded machine.
@pytest.mark.skipif("TSAN_OPTIONS" in os.environ, reason="timing margin too small under ThreadSanitizer")
def test_presses_600_ms_apart_count_one_by_one(button_module):
    m = button_module()
    press(m, 2, gap_ms=600)
    assert m.read_until(b"[OK]\r\n", timeout=5) == AP_TEXT + b"[OK]\r\n"
    m.wait_resets(1)
    out = m.read_for(2.0)
    assert OTA_TEXT not in out and AP_TEXT not in out
    assert m.resets()[0] == 1


def test_held_button_counts_once(button_module):
    m = button_module()
    assert m.control("button press") == "OK button=pressed queued=0"
    assert m.read_until(b"[OK]\r\n", timeout=5) == AP_TEXT + b"[OK]\r\n"
    m.wait_resets(1)
    m.read_until(BANNER)
    # Held since the restart: no press until it is released and pressed again.
    out = m.read_for(1.5)
    assert m.control("button release") == "OK button=released queued=0"
    out += m.read_for(1.0)
    assert b"Set " not in out and ERROR_TEXT not in out
    assert m.resets()[0] == 1


def test_button_control_commands(button_module):
    m = button_module()
    assert m.control("button") == "OK button=released queued=0"
    assert m.control("button presses 3 500 100").startswith("OK button presses=3")
    assert m.control("button") in ("OK button=pressed queued=2", "OK button=released queued=2")
    assert m.control("gpio get 2").startswith("OK gpio 2 ")
    for bad in ("button presses 0", "button presses 101", "button presses 2 100 100",
                "button presses 2 70000", "button presses x", "button push"):
        assert m.control(bad).startswith("ERROR usage: button"), bad
    m.control("button release")
    assert m.control("button") == "OK button=released queued=0"


@pytest.mark.parametrize("args, message", [
    (["--update-ms", "0"], "bad --update-ms value '0' (1 to 86400000)"),
    (["--update-ms", "soon"], "bad --update-ms value 'soon'"),
    (["--spi", ""], "option --spi needs a non-empty value"),
])
def test_bad_board_options_are_refused(args, message):
    run = subprocess.run([SIM, *args], capture_output=True, text=True, timeout=10)
    assert run.returncode != 0
    assert message in run.stderr
