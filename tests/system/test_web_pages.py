"""The configuration pages' handlers over HTTP: every answer, and what each
one stores in the flash file (the profile at offset 0, the Wi-Fi section at
0x400), read back after the restart where the handler restarts."""

import pytest

from web_client import exchange, get
from web_pages import (LOGIN_REFUSAL, body, login, profile, wait_endpoint, wait_until, wifi_entry0,
                       web_session)
from wifi_world import assoc, at_level2, result

SETTING_FAIL = b"Fail:Setting value is wrong"
T5G = "02:54:41:00:00:04"


@pytest.fixture
def web(module):
    """A module joined to the factory network with its web server up, and a
    logged-in client."""
    return web_session(module)


def flash(module):
    return module.flash.read_bytes()


# ---- login -------------------------------------------------------------------------

@pytest.mark.parametrize("query", [
    "UN:qepzu^", "PW:qepzu^", "", "UN:qep/PW:qepzu^", "UN:qepzu/PW:qepzux^",
    "un:qepzu/pw:qepzu^", "UN:qepzu/PW:qe%2Fpzu^", "UN:qepzu/PW:" + "q" * 1200 + "^"])
def test_login_refuses_anything_but_the_whole_login(web, query):
    assert web.page(f"/s2wlogin?{query}", logged_in=False) == (
        b'<p class="fail">Fail:Login information is wrong</p>\r\n')


def test_login_answer_and_fresh_tokens(web):
    answer = web.page("/s2wlogin?^^UN:qepzu/PW:qepzu/^", logged_in=False)
    assert b'sessionStorage.setItem("password", "logined");' in answer
    assert b'location.href = "../s2web/tarko310_main.html";' in answer
    assert b"qepzu" not in answer
    tokens = {login(web.endpoint) for _ in range(3)}
    assert len(tokens) == 3
    assert b"qepzu" not in web.module.read_for(0.2)


PROTECTED = [
    "/s2w_user_info_setting?CI:qepzu/CP:qepzu/NI:x/NP:y^",
    "/s2w_serial_setting?BR:9600/PR:N/WL:8/SB:1/FC:N^",
    "/s2wconfig_station?DH:STATIC/WI:10.0.0.9/GI:10.0.0.1/SM:255.0.0.0^",
    "/s2wconfig?PT:TCN/DI:10.0.0.2/DP:80/SP:81/CM:conn_setting/MD:AP^",
    "/s2wconfig_ap?SD:X/SS:OPEN^",
    "/s2w_reset", "/wps_go?", "/connect?as0=OpenCafe&at0=0&ap0=",
    "/gpio_config_save?GPIO_1,OUTPUT,HIGH&^", "/ota_go?",
]


@pytest.mark.parametrize("cookie", ["", "Cookie: s2wsid=" + "0" * 32 + "\r\n",
                                    "Cookie: s2wsid=nothex\r\n"])
def test_protected_pages_refuse_a_browser_that_did_not_log_in(web, cookie):
    before = flash(web.module)
    resets = web.module.resets()
    for path in PROTECTED:
        assert body(get(web.endpoint, path, cookie)) == LOGIN_REFUSAL, path
    assert flash(web.module) == before
    assert web.module.resets() == resets
    assert web.module.control("gpio get 0") == "OK gpio 0 mode=output level=0"
    # The session of the logged-in client is still served.
    assert web.page("/s2wconfig?CM:none^") == b""


def test_paths_are_case_sensitive(web):
    assert get(web.endpoint, "/S2WLOGIN?UN:qepzu/PW:qepzu^") == b"HTTP/1.0 301\r\nLocation: /\r\n\r\n"


# ---- user information ------------------------------------------------------------------

def test_user_information_changes_the_login_from_the_next_start(web):
    answer = web.page("/s2w_user_info_setting?CI:qepzu/CP:qepzu/NI:admin/NP:n3w%2Fpass^")
    assert answer == (b'<p class="ok">Success:User Information is changed. Tarko310 will be restart. '
                      b'Web Server stopped</p><script>WiFi20_Reset();</script>\r\n')
    # "%2F" arrives as "/" and ends the value there.
    assert (profile(web.module)["web_user"], profile(web.module)["web_password"]) == ("admin", "n3w")
    web.restarting("/s2w_reset")
    web = web_session(web.module, "admin", "n3w")
    assert login(web.endpoint) is None


def test_user_information_with_a_wrong_password_changes_nothing(web):
    before = flash(web.module)
    answer = web.page("/s2w_user_info_setting?CI:qepzu/CP:wrong/NI:admin/NP:x^")
    assert b"Fail:User Information is wrong" in answer
    assert b'onclick="s2w_user_info_setting()"' in answer
    assert flash(web.module) == before


# ---- serial setting ----------------------------------------------------------------------

def test_serial_setting_is_stored_and_applies_after_the_restart(web):
    answer = web.page("/s2w_serial_setting?BR:9600/PR:N/WL:8/SB:1/FC:N^")
    assert answer == (b'<p class="ok">Success:Tarko310 will be restart. Web Server stopped</p>'
                      b"<script>WiFi20_Reset();</script>\r\n")
    assert profile(web.module)["baud"] == 9600
    web.restarting("/s2w_reset")
    assert web.module.command("AT+USET=?") == b"AT+USET=?\r\n9600,N,8,1,N\r\n[OK]\r\n"


@pytest.mark.parametrize("query", ["BR:9600/PR:N/WL:8/SB:3/FC:N^", "BR:9600/PR:N/WL:8/SB:1^",
                                   "BR:9600/PR:N/WL:8/SB:1/FC:N%2CX^"])
def test_serial_setting_with_an_invalid_value_stores_nothing(web, query):
    before = flash(web.module)
    assert web.page("/s2w_serial_setting?" + query).startswith(
        b'<p class="ok">Success:Tarko310 will be restart. Web Server stopped</p>')
    assert flash(web.module) == before
    assert web.module.read_for(0.2) == b""  # nothing reaches the serial link


# ---- station, serial-to-Wi-Fi and access-point settings ---------------------------------

def test_station_setting_stores_static_addressing(web):
    answer = web.page("/s2wconfig_station?DH:STATIC/WI:10.20.30.40/GI:10.20.30.1/SM:255.255.255.0^")
    assert b"Success" in answer and b"location.href='../config/scan_page_outer.html'" in answer
    p = profile(web.module)
    assert (p["dhcp_enabled"], p["ip_address"], p["gateway"], p["subnet_mask"]) == (
        0, "10.20.30.40", "10.20.30.1", "255.255.255.0")
    web.page("/s2wconfig_station?DH:DHCP/^")
    assert profile(web.module)["dhcp_enabled"] == 1


@pytest.mark.parametrize("query", ["DH:AUTO^", "DH:STATIC/WI:10.20.30^", "DH:STATIC/WI:" + "1" * 1100 + "^"])
def test_station_setting_failures_store_nothing(web, query):
    before = flash(web.module)
    answer = web.page("/s2wconfig_station?" + query)
    assert SETTING_FAIL in answer and b'onclick="s2w_config_station()"' in answer
    assert flash(web.module) == before


def test_serial_to_wifi_setting_stores_the_socket(web):
    answer = web.page("/s2wconfig?PT:TCN/DI:10.1.2.3/DP:6000/SP:7000/CM:conn_setting/MD:STATION^")
    assert b"location.href='../s2web/conn_setting_station.html'" in answer
    p = profile(web.module)
    assert (p["scon_sock_type"], p["scon_remote_ip"], p["scon_remote_port"], p["scon_local_port"],
            p["scon_open_type"], p["wifi_mode"]) == ("TCN", "10.1.2.3", 6000, 7000, "S", 0)


@pytest.mark.parametrize("query", ["PT:TCN/DI:10.1.2.3/DP:0/SP:7000/CM:conn_setting/MD:AP^",
                                   "CM:conn_setting/MD:MESH^", "^^PT:TCN/DI:1.2.3/CM:conn_setting^"])
def test_serial_to_wifi_setting_failures_store_nothing(web, query):
    before = flash(web.module)
    assert SETTING_FAIL in web.page("/s2wconfig?" + query)
    assert flash(web.module) == before


def test_access_point_set_up_restarts_into_the_new_access_point(web):
    module = web.module
    answer = web.page("/s2wconfig?PT:TSN/DI:192.168.12.101/DP:5000/SP:5000/CM:conn_setting/MD:AP^")
    assert b"location.href='../s2web/conn_setting_apmode.html'" in answer
    answer = web.page("/s2wconfig_ap?SD:WebAP/WI:192.168.12.1/GI:192.168.12.1/SM:255.255.255.0"
                      "/SS:WPA2AES/PK:web-ap-key^")
    assert answer == b'<p class="ok">Success:Tarko310 will be restart</p><script>WiFi20_Reset();</script>\r\n'
    p = profile(module)
    assert (p["wifi_mode"], p["ap_ssid"], p["ap_security"], p["ap_key"]) == (1, "WebAP", 0x00400004, b"web-ap-key")
    web.restarting("/s2w_reset")
    # The stored socket opens at start-up, so the module brings its access
    # point up by itself, and the web server follows on that interface.
    endpoint = wait_endpoint(module, "ap")
    assert assoc(module)["ap"].startswith("up")
    assert "WebAP" in module.control("assoc")
    assert login(endpoint)


def test_access_point_open_drops_the_key(web):
    web.page("/s2wconfig_ap?SD:OpenAP/SS:OPEN/PK:ignored^")
    p = profile(web.module)
    assert (p["ap_ssid"], p["ap_security"], p["ap_key"]) == ("OpenAP", 0, b"")


@pytest.mark.parametrize("query", ["SD:" + "s" * 33 + "^", "SS:WPA3^", "SS:WPA2/PK:short^"])
def test_access_point_failures_store_nothing(web, query):
    before = flash(web.module)
    answer = web.page("/s2wconfig_ap?" + query)
    assert SETTING_FAIL in answer and b'onclick="s2w_config_ap()"' in answer
    assert flash(web.module) == before


# ---- scan, connect, WPS ---------------------------------------------------------------------

def test_scan_results_list_the_networks_in_range(web):
    answer = web.page("/scan_results.html")
    assert b'<input type="password" id="ap0" name="ap0" maxlength="64">' in answer
    assert b"<th>Network Name</th><th>Signal</th>" in answer
    assert (b' var SSID = "TarkoAP";\n var RSSIstr  = "Good";\n var SEC = 4194310;\n var CH  = 6;\n'
            b' var BSSID  = "025441000001";\n') in answer
    assert b' var SSID = "OpenCafe";\n var RSSIstr  = "Poor";\n var SEC = 0;\n var CH  = 1;\n' in answer
    count = answer.count(b"var elem_num = ")
    assert count >= 5
    assert all(f"var elem_num = {i};\n".encode() in answer for i in range(count))
    assert answer.endswith(b"</table></form>\r\n")


def test_connect_stores_the_network_and_the_module_joins_it(web):
    module = web.module
    web.restarting("/connect?as0=OpenCafe&at0=0&ap0=")
    p = profile(module)
    assert (p["sta_ssid"], p["sta_security"], p["sta_key"], p["wifi_mode"]) == ("OpenCafe", 0, b"", 0)
    assert wifi_entry0(module)[1:] == (b"OpenCafe", 0, b"")
    at_level2(module)
    assert result(module, "AT+WJOIN", timeout=20).endswith(b"[OK]\r\n")
    assert assoc(module)["bssid"] == "02:54:41:00:00:02"


def test_connect_with_a_wep_key_joins_the_wep_network(web):
    module = web.module
    web.restarting("/connect?as0=OldWep&at0=1&ap0=tarko")
    p = profile(module)
    assert (p["sta_ssid"], p["sta_security"], p["sta_key"]) == ("OldWep", 1, b"\x00\x05tarko")
    at_level2(module)
    assert result(module, "AT+WJOIN", timeout=20).endswith(b"[OK]\r\n")
    assert assoc(module)["bssid"] == "02:54:41:00:00:03"


@pytest.mark.parametrize("query, answer", [
    ("as5=OpenCafe&at0=0&ap0=", b""),
    ("as0=OldWep&at0=1&ap0=tark", b'<p class="fail">Fail:Setting value is wrong</p>\r\n'),
    ("as0=OldWep&at0=1&ap0=0A1b2C3d4G", b""),
])
def test_connect_requests_that_change_nothing(web, query, answer):
    before = flash(web.module)
    resets = web.module.resets()
    assert web.page("/connect?" + query) == answer
    assert flash(web.module) == before
    assert web.module.resets() == resets


def test_wps_push_button_stores_the_registrars_network(web):
    module = web.module
    assert module.control(f"ap {T5G} wps pbc").startswith("OK ap=3 ")
    web.restarting("/wps_go?")
    p = profile(module)
    assert (p["sta_ssid"], p["sta_security"], p["sta_key"], p["wifi_mode"], p["sta_channel"]) == (
        "Tarko5G", 0x00400004, b"fivegigahertz", 0, 0)
    at_level2(module)
    assert result(module, "AT+WJOIN", timeout=20).endswith(b"[OK]\r\n")
    assert assoc(module)["bssid"] == T5G


def test_wps_pin_stores_the_registrars_network(web):
    module = web.module
    assert module.control(f"ap {T5G} wps pin").startswith("OK ap=3 ")
    web.restarting("/wps_go?pin=12345670")
    assert profile(module)["sta_ssid"] == "Tarko5G"


# ---- GPIO ---------------------------------------------------------------------------------------

def test_gpio_pages_drive_and_read_the_board_pins(web):
    module = web.module
    answer = web.page("/gpio_config_save?GPIO_1,OUTPUT,HIGH&GPIO_5,INPUT,LOW&GPIO_6,OUTPUT,LOW&"
                      "GPIO_7,OUTPUT,HIGH&GPIO_8,OUTPUT,LOW&^")
    assert answer.endswith(b'<p class="ok">Success:GPIO Setting is changed</p>\r\n')
    assert module.control("gpio get 0") == "OK gpio 0 mode=output level=1"
    assert module.control("gpio get 6") == "OK gpio 6 mode=output level=1"
    assert module.control("gpio get 4").startswith("OK gpio 4 mode=input")
    module.control("gpio set 4 0")
    page = web.page("/s2web/gpio_control_get.html")
    assert b'var labelname = "GPIO_5";\n var fieldname  = "v01";\n var gpio_mode = "INPUT";\n' in page
    row5 = page[page.index(b'"GPIO_5"'):]
    assert row5[row5.index(b"var gpio_value = "):].startswith(b'var gpio_value = "LOW";\n')
    module.control("gpio set 4 1")
    page = web.page("/s2web/gpio_control_set.html")
    row5 = page[page.index(b'"GPIO_5"'):]
    assert row5[row5.index(b"var gpio_value = "):].startswith(b'var gpio_value = "HIGH";\n')
    assert b'var labelname = "GPIO_1";\n var fieldname  = "v00";\n var gpio_mode = "OUTPUT";\n' in page
    assert module.command("AT+FGPIO=?") == (
        b"AT+FGPIO=?\r\n{1,1,3,1},{0,5,0,1},{1,6,3,0},{1,7,3,1},{1,8,3,0}\r\n[OK]\r\n")


def test_gpio_save_with_rows_out_of_order_changes_nothing(web):
    answer = web.page("/gpio_config_save?GPIO_5,OUTPUT,HIGH&GPIO_1,OUTPUT,HIGH&^")
    assert answer.endswith(b'<p class="ok">Success:GPIO Setting is changed</p>\r\n')
    assert web.module.control("gpio get 0") == "OK gpio 0 mode=output level=0"
    assert web.module.control("gpio get 4") == "OK gpio 4 mode=output level=0"


def test_fgpio_command_on_the_board_pins(module):
    assert module.command("AT+FGPIO=?") == (
        b"AT+FGPIO=?\r\n{1,1,3,0},{1,5,3,0},{1,6,3,0},{1,7,3,0},{1,8,3,0}\r\n[OK]\r\n")
    assert module.command("AT+FGPIO=1,5,1").endswith(b"[OK]\r\n")
    assert module.control("gpio get 4") == "OK gpio 4 mode=output level=1"
    assert module.command("AT+FGPIO=2,1,0").endswith(b"[OK]\r\n")
    module.control("gpio set 0 1")
    assert module.command("AT+FGPIO=0,1") == b"AT+FGPIO=0,1\r\n1\r\n[OK]\r\n"
    module.control("gpio set 0 0")
    assert module.command("AT+FGPIO=0,1") == b"AT+FGPIO=0,1\r\n0\r\n[OK]\r\n"
    for bad in ("AT+FGPIO=0,5", "AT+FGPIO=1,5,2", "AT+FGPIO=2,5,6", "AT+FGPIO=0,9"):
        assert module.command(bad) == bad.encode() + b"\r\n[ERROR: INVALID INPUT]\r\n"


# ---- firmware update, demo, generic settings ----------------------------------------------------

def test_firmware_update_info_names_the_update_network(web):
    assert web.page("/get_info_ota?", logged_in=False) == (
        b'<table class="list"><script>Start_OTA();</script><tr><td class="note">'
        b"Tarko310 will be restart. Web Server stopped. Reconnect to TARKO_OTA_021122334455\r\n"
        b"</td></tr></table>\r\n")


UPDATE_MODE = "boot loader: firmware update mode, network TARKO_OTA_021122334455"


def test_firmware_update_go_hands_the_module_to_the_boot_loader(web):
    assert get(web.endpoint, "/ota_go?", web.cookie).startswith(b"HTTP/1.0 200 OK\r\n")
    wait_until(lambda: UPDATE_MODE in web.module.log(), what="update mode")


def test_fota_prints_ok_and_hands_over(module):
    module.write("AT+FOTA\r")
    assert module.read_until(b"[OK]\r\n") == b"AT+FOTA\r\n[OK]\r\n"
    wait_until(lambda: UPDATE_MODE in module.log(), what="update mode")


def test_demo_content_follows_fs2web(web):
    module = web.module
    assert web.page("/content.html", logged_in=False) == b"<p><br /></p>\r\n"
    assert module.command("AT+FS2WEB=Title,abcdefghijklmn").endswith(b"[OK]\r\n")
    assert web.page("/content.html", logged_in=False) == b"<p>Title<br /></p>\r\n"
    assert module.command('AT+FS2WEB="a,b"').endswith(b"[OK]\r\n")
    assert web.page("/content.html", logged_in=False) == b"<p>a,b<br /></p>\r\n"
    assert module.command("AT+FS2WEB=") == b"AT+FS2WEB=\r\n[ERROR: INVALID INPUT]\r\n"


def test_generic_settings_pages(web):
    page = web.page("/config/device_settings.html", logged_in=False)
    assert b'id="device_settings_form"' in page and b'"/config_save?"' in page
    before = flash(web.module)
    assert web.page("/config_save?a=1", logged_in=False) == b"Config saved"
    assert flash(web.module) == before


def test_hostile_requests_leave_the_server_serving(web):
    for path in ("/s2wconfig_station?" + "/" * 1300, "/connect?as9=" + "x" * 1300,
                 "/gpio_config_save?" + "&" * 1300, "/s2w_user_info_setting?" + "CI:" * 400,
                 "/s2wlogin?" + "^" * 1300, "/s2wconfig?" + "PT:" * 400):
        assert exchange(web.endpoint, f"GET {path} HTTP/1.0\r\n{web.cookie}\r\n".encode()).startswith(
            b"HTTP/1.0 200 OK\r\n"), path
    assert login(web.endpoint)
    assert web.module.faults() == []
