"""Wi-Fi link management against the simulated radio world: scan rows byte
for byte, joining with its progress lines, status, link loss and return,
join failures, the soft AP, security discovery, host addresses and the
world file checks."""

import random
import re
import shutil
import socket
import time

import pytest

from conftest import BANNER
from wifi_world import (MAC, TARKO_BSSID, assoc, at_level2, factory_passphrase, result, start_refused,
                        world_module)

DEFAULT_SCAN = (
    b"Index/SSID/BSSID/RSSI(-dBm)/MaxDataRate(Mbps)/Security/RadioBand(GHz)/Channel\r\n"
    b"001/OpenCafe/02:54:41:00:00:02/-60/54.0/Infra/Open/2.4/1\r\n"
    b"002/LegacyTkip/02:54:41:00:00:05/-65/54.0/Infra/Unknown/2.4/3\r\n"
    b"003/TarkoAP/02:54:41:00:00:01/-45/72.2/Infra/WPA2-Mixed/2.4/6\r\n"
    b"004/Workshop/02:54:41:00:00:06/-68/54.0/Infra/WPA/2.4/9\r\n"
    b"005/Workshop/02:54:41:00:00:07/-72/11.0/Adhoc/Open/2.4/9\r\n"
    b"006/OldWep/02:54:41:00:00:03/-70/11.0/Infra/WEP/2.4/11\r\n"
    b"007/PeerLink/02:54:41:00:00:08/-80/54.0/Adhoc/WPA2/2.4/13\r\n"
    b"008/Tarko5G/02:54:41:00:00:04/-55/150.0/Infra/WPA2/5/36\r\n"
    b"[OK]\r\n")
SCAN_HEADER = DEFAULT_SCAN.split(b"\r\n")[0] + b"\r\n"
LINK_UP = re.compile(rb"\r\n\[Link-Up Event\]\r\n  IP Addr    : (\d+\.\d+\.\d+\.\d+)\r\n"
                     rb"  Gateway    : (\d+\.\d+\.\d+\.\d+)\r\n")
LINK_DOWN = b"\r\n[Link-Down Event]\r\n"
STAT_HEADER = b"IF/SSID/IP-Addr/Gateway/MAC/TxPower(dBm)/RSSI(-dBm)\r\n"


def join(m, timeout=10):
    """AT+WJOIN at level 2; returns (output, module address)."""
    at_level2(m)
    out = result(m, "AT+WJOIN", timeout=timeout)
    match = LINK_UP.search(out)
    assert match, out
    return out, match.group(1).decode()


def scan(m, args=""):
    out = m.command("AT+WSCAN" + args, timeout=15)
    return out[out.index(b"\r\n") + 2:]


@pytest.mark.parametrize("args, rows", [
    ("", DEFAULT_SCAN),
    ("=?", DEFAULT_SCAN),
    ("=", DEFAULT_SCAN),
    ("=,,6", SCAN_HEADER + b"001/TarkoAP/02:54:41:00:00:01/-45/72.2/Infra/WPA2-Mixed/2.4/6\r\n[OK]\r\n"),
    ("=Workshop", SCAN_HEADER + b"001/Workshop/02:54:41:00:00:06/-68/54.0/Infra/WPA/2.4/9\r\n"
                                b"002/Workshop/02:54:41:00:00:07/-72/11.0/Adhoc/Open/2.4/9\r\n[OK]\r\n"),
    ("=,02:54:41:00:00:04", SCAN_HEADER + b"001/Tarko5G/02:54:41:00:00:04/-55/150.0/Infra/WPA2/5/36\r\n[OK]\r\n"),
    ("=,,6,1000", SCAN_HEADER + b"001/TarkoAP/02:54:41:00:00:01/-45/72.2/Infra/WPA2-Mixed/2.4/6\r\n[OK]\r\n"),
])
def test_scan_rows_byte_for_byte(module, args, rows):
    assert scan(module, args) == rows


def test_scan_follows_the_world_while_the_module_runs(module):
    assert module.control("ap 2 rssi -88").startswith("OK ap=2 ")
    assert module.control("ap 4 out").endswith("range=out wps=none window=closed")
    rows = scan(module)
    assert b"/OldWep/02:54:41:00:00:03/-88/" in rows
    assert b"LegacyTkip" not in rows
    assert rows.count(b"\r\n") == 9  # header, 7 rows, status


def test_join_at_level_2_then_status_up_and_down(module):
    at_level2(module)
    down = STAT_HEADER + f"Down////{MAC}/15/0\r\n[OK]\r\n".encode()
    assert module.command("AT+WSTAT") == b"AT+WSTAT\r\n" + down
    out, address = join(module)
    assert out.startswith(b"AT+WJOIN\r\nJoining : TarkoAP\r\nSuccessfully joined : TarkoAP\r\n"
                          b"Obtaining IP address via DHCP\r\n")
    # The link-up event with both address lines comes last, right before the result.
    assert out.endswith(b"[Link-Up Event]\r\n  IP Addr    : " + address.encode() +
                        b"\r\n  Gateway    : 127.10.0.1\r\n[OK]\r\n")
    assert address.startswith("127.10.")
    up = STAT_HEADER + f"STA/TarkoAP/{address}/127.10.0.1/{MAC}/15/45\r\n[OK]\r\n".encode()
    assert module.command("AT+WSTAT") == b"AT+WSTAT\r\n" + up
    state = assoc(module)
    assert (state["sta"], state["ip"], state["host"], state["bssid"]) == ("up", address, address, TARKO_BSSID)
    assert module.command("AT+WJOIN") == b"AT+WJOIN\r\nAlready Associated : Station Mode\r\n[OK]\r\n"
    assert result(module, "AT+WLEAVE") == b"AT+WLEAVE\r\n" + b"\r\n[Link-Down Event]\r\n" + b"[OK]\r\n"
    assert module.command("AT+WSTAT") == b"AT+WSTAT\r\n" + down
    assert assoc(module)["sta"] == "down"


def test_the_address_is_a_claimed_host_address_and_stays_across_joins(make_module, uart_flash, tmp_path):
    # A MAC of its own: modules of other tests lease from the same range.
    flash = tmp_path / "own.bin"
    shutil.copy(uart_flash, flash)
    module = make_module(flash=flash, args=["--mac", "02:5A:%02X:%02X:%02X:01" % tuple(random.randbytes(3))])
    module.read_until(BANNER)
    _, first = join(module)
    # The module holds its host address: no other module can claim it.
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    with pytest.raises(OSError):
        probe.bind(b"\0tarko310-sim/addr/" + first.encode())
    probe.close()
    # A host program reaches the module's address.
    with socket.create_server((first, 0)) as server:
        with socket.create_connection(server.getsockname(), timeout=5):
            pass
    result(module, "AT+WLEAVE")
    _, second = join(module)
    assert second == first


def test_two_modules_with_one_mac_get_different_addresses(make_module, uart_flash, tmp_path):
    addresses = []
    for name in ("a", "b"):
        flash = tmp_path / f"{name}.bin"
        shutil.copy(uart_flash, flash)
        m = make_module(flash=flash, name=name)
        m.read_until(BANNER)
        addresses.append(join(m)[1])
    assert addresses[0] != addresses[1]


def test_link_loss_and_return_are_announced(module):
    at_level2(module)
    _, address = join(module)
    assert module.control("ap 0 out").startswith("OK ap=0 ")
    module.read_until(LINK_DOWN, timeout=5)
    assert assoc(module)["sta"] == "lost"
    # Still out of range: the driver keeps trying, quietly.
    assert module.read_for(2.5) == b""
    module.control(f"ap {TARKO_BSSID} in")
    back = module.read_until(b"Gateway    : 127.10.0.1\r\n", timeout=5)
    assert LINK_UP.search(back).group(1).decode() == address
    assert assoc(module)["sta"] == "up"
    # AT+WLEAVE ends it for good: no rejoin after the AP goes and comes back.
    result(module, "AT+WLEAVE")
    module.control("ap 0 out")
    module.control("ap 0 in")
    assert module.read_for(2.5) == b""


def test_link_lost_during_a_scan_neither_crashes_nor_hangs(module):
    join(module)
    module.write("AT+WSCAN\r")
    module.control("ap 0 out")
    out = module.read_until(b"[OK]\r\n", timeout=15)
    # The first read may end inside the link-down line: look in all that came.
    for _ in range(20):
        if LINK_DOWN in out:
            break
        out += module.read_until(b"\r\n", timeout=5)
    assert LINK_DOWN in out, out
    module.control("ap 0 in")
    module.read_until(b"[Link-Up Event]", timeout=5)
    assert module.command("AT+WJOIN").endswith(b"Already Associated : Station Mode\r\n[OK]\r\n")


@pytest.mark.parametrize("setup, reason", [
    (["AT+WSEC=0,WPA2,not-the-key"], b"wrong key"),
    ([f"AT+WSEC=0,WPA,{factory_passphrase()}"], b"security mismatch"),
    (["AT+WSEC=0,OPEN"], b"security mismatch"),
    (["AT+WSET=0,NoSuchNet"], b"access point not found"),
    (["AT+WSET=0,Workshop,02:54:41:00:00:07", "AT+WSEC=0,OPEN"], b"access point not found"),
])
def test_failed_join_shows_three_rounds_and_errors(module, setup, reason):
    at_level2(module)
    for line in setup:
        assert module.command(line).endswith(b"[OK]\r\n")
    out = result(module, "AT+WJOIN")
    assert out.count(b"Joining : ") == 3
    assert out.count(b"Failed to join : ") == 3
    assert out.count(b"(" + reason + b")\r\n") == 3
    assert out.endswith(b"[ERROR]\r\n")
    assert b"Link-Up" not in out
    assert assoc(module)["sta"] == "down"


def test_out_of_range_access_point_fails_the_join(module):
    at_level2(module)
    module.control("ap 0 out")
    out = result(module, "AT+WJOIN")
    assert out.count(b"(access point not found)") == 3 and out.endswith(b"[ERROR]\r\n")
    module.control("ap 0 in")
    join(module)


@pytest.mark.parametrize("security, key, ssid", [
    ("OPEN", "", "OpenCafe"),
    ("WEP", "tarko", "OldWep"),
    ("WEP", "7461726b6f", "OldWep"),
    ("WPA2", "fivegigahertz", "Tarko5G"),
    ("WPA2TKIP", "tkiponly", "LegacyTkip"),
    ("WPA", "workshop", "Workshop"),
])
def test_every_security_of_the_world_joins(module, security, key, ssid):
    module.command(f"AT+WSET=0,{ssid}")
    module.command(f"AT+WSEC=0,{security},{key}" if key else f"AT+WSEC=0,{security}")
    out, address = join(module)
    network = {"OpenCafe": "127.11.", "OldWep": "127.12.", "Tarko5G": "127.13.",
               "LegacyTkip": "127.14.", "Workshop": "127.15."}[ssid]
    assert address.startswith(network)
    stat = module.command("AT+WSTAT")
    assert f"STA/{ssid}/{address}/{network}0.1/".encode() in stat


def test_security_discovery_completes_the_stored_type(module):
    module.command(f"AT+WSEC=0,,{factory_passphrase()}")
    assert module.command("AT+WSEC=?") == b"AT+WSEC=?\r\n0,,\r\n[OK]\r\n"
    join(module)
    assert module.command("AT+WSEC=?") == b"AT+WSEC=?\r\n0,WPA2,\r\n[OK]\r\n"


def test_discovery_prefers_the_infrastructure_network_of_a_shared_ssid(module):
    module.command("AT+WSET=0,Workshop")
    module.command("AT+WSEC=0,,workshop")
    join(module)
    assert module.command("AT+WSEC=?") == b"AT+WSEC=?\r\n0,WPA,\r\n[OK]\r\n"


def test_discovery_with_only_an_ad_hoc_network_fails(module):
    module.command("AT+WSET=0,PeerLink")
    module.command("AT+WSEC=0,,peerlink")
    started = time.monotonic()
    assert result(module, "AT+WJOIN").endswith(b"[ERROR]\r\n")
    assert time.monotonic() - started < 5
    assert module.command("AT+WSEC=?") == b"AT+WSEC=?\r\n0,,\r\n[OK]\r\n"


def test_access_point_mode_comes_up_on_a_mapped_host_address(module):
    at_level2(module)
    assert module.command("AT+WSET=1,MySoftAP").endswith(b"[OK]\r\n")
    out = result(module, "AT+WJOIN")
    assert out.endswith(b"[Link-Up Event]\r\n  IP Addr    : 192.168.12.101\r\n"
                        b"  Gateway    : 192.168.12.1\r\n[OK]\r\n")
    assert b"Starting access point : MySoftAP\r\n" in out
    stat = module.command("AT+WSTAT")
    assert f"AP/MySoftAP/192.168.12.101/192.168.12.1/{MAC}/".encode() in stat
    state = assoc(module)
    assert (state["ap"], state["ap_ip"], state["ap_ssid"]) == ("up", "192.168.12.101", '"MySoftAP"')
    host = state["ap_host"]
    assert re.fullmatch(r"127\.(1[3-9]\d|2[0-4]\d|25[0-4]|12[89])\.\d+\.101", host), host
    assert f"AP address 192.168.12.101 is carried by host address {host}" in module.log()
    assert module.command("AT+WJOIN") == b"AT+WJOIN\r\nAlready Started : AP Mode\r\n[OK]\r\n"
    assert result(module, "AT+WLEAVE").endswith(b"[Link-Down Event]\r\n[OK]\r\n")
    assert assoc(module)["ap"] == "down"


def test_static_station_address_outside_loopback_is_mapped(module):
    at_level2(module)
    module.command("AT+WNET=0,192.168.50.7,255.255.255.0,192.168.50.1")
    out, address = join(module)
    assert address == "192.168.50.7" and b"Using static IP address\r\n" in out
    state = assoc(module)
    assert state["ip"] == "192.168.50.7" and state["host"].endswith(".7")
    assert state["host"].startswith("127.")


def test_radio_settings_are_recorded(module):
    join(module)
    assert module.command("AT+MTXP=20").endswith(b"[OK]\r\n")
    assert module.command("AT+MWIFIPS=2,50").endswith(b"[OK]\r\n")
    state = assoc(module)
    assert (state["txpower"], state["powersave"], state["suspended"]) == ("20", "throughput:50", "yes")
    module.control("ap 0 rssi -67")
    assert module.command("AT+WSTAT").endswith(b"/20/67\r\n[OK]\r\n")
    assert module.command("AT+MWIFIPS=0").endswith(b"[OK]\r\n")
    state = assoc(module)
    assert (state["powersave"], state["suspended"]) == ("off", "no")


SIXTY = "".join(
    f'[[ap]]\nssid = "Net{i:02d}"\nbssid = "02:00:00:00:01:{i:02X}"\nchannel = {1 + i % 3}\n'
    f'security = "OPEN"\nrssi = -{40 + i}\n' for i in range(60))


def test_sixty_access_points_list_at_most_fifty_well_formed_rows(make_module, uart_flash, tmp_path):
    m = world_module(make_module, uart_flash, tmp_path, "[radio]\nscan_channel_ms = 0\n" + SIXTY)
    for _ in range(2):
        rows = scan(m).split(b"\r\n")
        assert rows[0] + b"\r\n" == SCAN_HEADER and rows[-2:] == [b"[OK]", b""]
        body = rows[1:-2]
        assert 0 < len(body) <= 50
        seen = set()
        for number, row in enumerate(body, 1):
            match = re.fullmatch(rb"(\d{3})/Net(\d\d)/(02:00:00:00:01:[0-9A-F]{2})/-(\d+)/54\.0/Infra/Open/2\.4/([123])",
                                 row)
            assert match, row
            assert int(match.group(1)) == number
            index = int(match.group(2))
            assert match.group(3).decode() == f"02:00:00:00:01:{index:02X}"
            assert int(match.group(4)) == 40 + index and int(match.group(5)) == 1 + index % 3
            assert index not in seen
            seen.add(index)


@pytest.mark.parametrize("text, message", [
    ("[[ap]]\nssid = \"A\"\nbssid = \"02:00:00:00:00:01\"\nchannel = 6\nsecurity = \"OPEN\"\ncolour = 1\n",
     ":6: unknown key 'colour' in [[ap]]"),
    ("[[ap]]\nssid = \"A\"\nbssid = \"02:00:00:00:00:01\"\nchannel = 6\nsecurity = \"WPA2\"\npassphrase = \"x\"\n",
     ":6: a passphrase has 8 to 63"),
    ("[[ap]]\nssid = \"A\"\nbssid = \"02:00:00:00:00:01\"\nchannel = 6\nsecurity = \"OPEN\"\n" * 2,
     ":8: duplicate bssid 02:00:00:00:00:01"),
])
def test_bad_world_file_stops_the_start(tmp_path, text, message):
    start_refused(tmp_path, text, message)
