"""The configuration pages in headless Chromium: each flow walks the pages as
a user does and the test checks what the module stored (flash file, board
pins) afterwards. The main menu's screenshot is kept in test-artifacts/."""

import threading
import time

from browser import ARTIFACTS, base_url, require_browser, run_flow
from web_client import join_station
from web_pages import login, profile, wait_endpoint, wait_until
from wifi_world import assoc, factory_passphrase


def browse(module):
    require_browser()
    return base_url(join_station(module))


def restarted(module, count):
    module.wait_resets(count + 1, timeout=30)


def test_login_and_main_menu(module):
    result = run_flow("pages_login", browse(module))
    assert result["refused"].strip() == "Fail:Login information is wrong"
    assert result["menuBeforeLogin"] is None
    assert result["userid"] == "qepzu"
    assert result["session"] and len(result["session"]) == 32
    assert result["tiles"][:3] == ["conn_setting", "wps_pbc", "wps_pin"]
    assert result["afterLogout"].endswith("/")
    for shot in ("pages-main-menu.png", "pages-main-menu-phone.png"):
        data = (ARTIFACTS / shot).read_bytes()
        assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 1000


def test_station_set_up_scan_and_join(module):
    count = module.resets()[0]
    result = run_flow("pages_station", browse(module),
                      {"ssid": "OpenCafe", "password": ""})
    assert result["notChosen"].startswith("Choose")
    assert {"TarkoAP", "OpenCafe", "OldWep"} <= set(result["networks"])
    assert set(result["signals"]) <= {"Very Poor", "Poor", "Good", "Excellent"}
    assert "OpenCafe" in result["notice"]
    restarted(module, count)
    p = profile(module)
    assert (p["scon_sock_type"], p["scon_remote_ip"], p["scon_remote_port"], p["scon_local_port"],
            p["scon_open_type"]) == ("TSN", "127.0.0.9", 6001, 6002, "S")
    assert (p["wifi_mode"], p["dhcp_enabled"]) == (0, 1)
    assert (p["sta_ssid"], p["sta_security"], p["sta_key"]) == ("OpenCafe", 0, b"")
    # The stored socket opens at start-up: the module joins the new network
    # by itself, and its web pages follow it there.
    wait_until(lambda: assoc(module).get("bssid") == "02:54:41:00:00:02", timeout=20, what="join")
    assert login(wait_endpoint(module, "sta"))


def test_station_join_with_a_password(module):
    count = module.resets()[0]
    run_flow("pages_station", browse(module), {"ssid": "TarkoAP", "password": factory_passphrase()})
    restarted(module, count)
    p = profile(module)
    assert (p["sta_ssid"], p["sta_security"], p["sta_key"]) == (
        "TarkoAP", 0x00400006, factory_passphrase().encode())
    wait_until(lambda: assoc(module).get("bssid") == "02:54:41:00:00:01", timeout=20, what="join")


def test_access_point_set_up(module):
    count = module.resets()[0]
    result = run_flow("pages_access_point", browse(module), {"ssid": "BrowserAP", "key": "browser-key"})
    assert result["presets"][:4] == ["Tarko310_AP", "192.168.12.1", "192.168.12.1", "255.255.255.0"]
    assert result["refused"].startswith("Fail:Setting value is wrong")
    assert result["answer"].startswith("Success:Tarko310 will be restart")
    restarted(module, count)
    p = profile(module)
    assert (p["wifi_mode"], p["ap_ssid"], p["ap_security"], p["ap_key"]) == (
        1, "BrowserAP", 0x00400004, b"browser-key")
    endpoint = wait_endpoint(module, "ap")
    assert "BrowserAP" in module.control("assoc")
    assert login(endpoint)


def test_serial_setting(module):
    count = module.resets()[0]
    result = run_flow("pages_serial", browse(module))
    assert result["preset"] == "115200"
    assert result["answer"].startswith("Success:Tarko310 will be restart")
    restarted(module, count)
    p = profile(module)
    assert (p["baud"], p["stop_bits"], p["flow"], p["parity"]) == (9600, 0x2000, 0x0300, 0)
    module.read_until(b"Tarko310 Version", timeout=20)
    assert module.command("AT+USET=?").endswith(b"9600,N,8,2,HW\r\n[OK]\r\n")


def test_user_information(module):
    count = module.resets()[0]
    result = run_flow("pages_user_info", browse(module), {"user": "operator", "password": "op-pass"})
    assert result["refused"].startswith("Fail:User Information is wrong")
    assert result["answer"].startswith("Success:User Information is changed")
    restarted(module, count)
    p = profile(module)
    assert (p["web_user"], p["web_password"]) == ("operator", "op-pass")
    module.read_until(b"Tarko310 Version", timeout=20)
    endpoint = join_station(module)
    assert login(endpoint) is None
    run_flow("pages_login", base_url(endpoint), {"user": "operator", "password": "op-pass"})


def test_gpio_pages(module):
    url = browse(module)
    module.control("gpio set 4 1")  # what GPIO 5 reads once it is an input
    result = run_flow("pages_gpio", url)
    assert result["before"][0] == ["GPIO_1", "OUTPUT", "LOW"]
    assert result["answer"].startswith("Success:GPIO Setting is changed")
    assert result["after"] == [["GPIO_1", "OUTPUT", "HIGH"], ["GPIO_5", "INPUT", "HIGH"],
                               ["GPIO_6", "OUTPUT", "LOW"], ["GPIO_7", "OUTPUT", "LOW"],
                               ["GPIO_8", "OUTPUT", "HIGH"]]
    assert module.control("gpio get 0") == "OK gpio 0 mode=output level=1"
    assert module.control("gpio get 7") == "OK gpio 7 mode=output level=1"
    assert module.control("gpio get 4") == "OK gpio 4 mode=input level=1"
    assert module.command("AT+FGPIO=?").endswith(
        b"{1,1,3,1},{0,5,0,1},{1,6,3,0},{1,7,3,0},{1,8,3,1}\r\n[OK]\r\n")


def test_firmware_update_page(module):
    result = run_flow("pages_firmware_update", browse(module))
    assert "Reconnect to TARKO_OTA_021122334455" in result["answer"]
    wait_until(lambda: "boot loader: firmware update mode, network TARKO_OTA_021122334455" in module.log(),
               what="update mode")


def test_demo_page_follows_fs2web(module, tmp_path):
    url = browse(module)
    assert module.command("AT+FS2WEB=first line").endswith(b"[OK]\r\n")
    # Changed once the browser shows the first text (the flow says so).
    shown = tmp_path / "first-shown"
    stop = threading.Event()

    def change_when_shown():
        while not stop.wait(0.1):
            if shown.exists():
                module.write("AT+FS2WEB=second line\r")
                return

    changer = threading.Thread(target=change_when_shown, daemon=True)
    changer.start()
    try:
        started = time.monotonic()
        result = run_flow("pages_demo", url, {"first": "first line", "second": "second line", "shown": str(shown)})
    finally:
        stop.set()
        changer.join(5)
    assert result["first"].strip() == "first line"
    assert result["second"].strip() == "second line"
    assert time.monotonic() - started < 60
