"""Ping and DNS through the module's interfaces: real ICMP echo through the
host, lookups through the module's own DNS servers (from DHCP or AT+WADNS)
against a responder on loopback, and the watchdog restart of a lookup that
keeps the command handler busy beyond 30 s."""

import re
import time

import pytest

from wifi_world import (DnsResponder, assoc, at_level2, low_port_offset, result, unused_loopback,
                        world_module)

REPLY = re.compile(rb"Ping Reply : [ \d]{2}\d ms\r\n")


def joined(m):
    at_level2(m)
    assert result(m, "AT+WJOIN").endswith(b"[OK]\r\n")
    return assoc(m)


def responder(m, silent=False, address=None):
    address = address or unused_loopback()
    return DnsResponder(address, 53 + low_port_offset(m), {"tarko.test": "10.1.2.3"}, silent=silent)


@pytest.mark.parametrize("target", ["127.0.0.1", "127.10.0.1"])
def test_ping_gets_real_replies(module, target):
    joined(module)
    out = module.command(f"AT+FPING=3,{target}", timeout=10)
    lines = out.split(b"\r\n", 1)[1]
    assert re.fullmatch(rb"(Ping Reply : [ \d]{2}\d ms\r\n){3}\[OK\]\r\n", lines), out


def test_ping_while_the_interface_is_down_is_an_error(module):
    assert module.command("AT+FPING=2,127.0.0.1") == b"AT+FPING=2,127.0.0.1\r\nPing error\r\nPing error\r\n[OK]\r\n"


def test_ping_without_an_answer_ends_per_request(module):
    joined(module)
    started = time.monotonic()
    out = module.command("AT+FPING=2,198.51.100.7", timeout=10)
    lines = out.split(b"\r\n")[1:-1]
    assert lines[-1] == b"[OK]"
    # Timeouts where the host routes the request, errors where it cannot.
    assert all(line in (b"Ping timeout", b"Ping error") for line in lines[:-1]) and len(lines) == 3
    assert time.monotonic() - started < 5


def test_lookup_through_the_servers_of_wadns(module):
    state = joined(module)
    dns = responder(module)
    try:
        host, port = dns.sock.getsockname()
        assert module.command(f"AT+WADNS={host}").endswith(b"[OK]\r\n")
        assert module.command("AT+FDNS=tarko.test,3000") == b"AT+FDNS=tarko.test,3000\r\n10.1.2.3\r\n[OK]\r\n"
        # The query left from the module's host address, not the host's resolver.
        assert dns.queries[-1][0] == "tarko.test"
        assert dns.queries[-1][1][0] == state["host"]
        started = time.monotonic()
        assert module.command("AT+FDNS=nowhere.test,3000").endswith(b"[ERROR]\r\n")
        assert time.monotonic() - started < 2
    finally:
        dns.close()


def test_lookup_through_the_dhcp_servers_of_the_world(make_module, uart_flash, tmp_path):
    server = unused_loopback()
    world = f"""[[ap]]
ssid = "TarkoAP"
bssid = "02:54:41:00:00:01"
channel = 6
security = "OPEN"
[ap.network]
dhcp_range = ["127.61.1.1", "127.61.1.250"]
netmask = "255.255.255.0"
gateway = "127.61.1.254"
dns = ["{server}"]
"""
    m = world_module(make_module, uart_flash, tmp_path, world)
    m.command("AT+WSEC=0,OPEN")
    joined(m)
    dns = responder(m, address=server)
    try:
        assert m.command("AT+FDNS=tarko.test,3000").endswith(b"\r\n10.1.2.3\r\n[OK]\r\n")
    finally:
        dns.close()


def test_silent_server_times_out_after_the_given_time(module):
    joined(module)
    dns = responder(module, silent=True)
    try:
        module.command(f"AT+WADNS={dns.sock.getsockname()[0]}")
        started = time.monotonic()
        assert module.command("AT+FDNS=tarko.test,2000", timeout=10).endswith(b"[ERROR]\r\n")
        assert 1.9 < time.monotonic() - started < 4
        assert dns.queries
    finally:
        dns.close()


def test_lookup_without_a_link_fails(module):
    assert module.command("AT+FDNS=tarko.test,1000").endswith(b"[ERROR]\r\n")


def test_lookup_busy_beyond_the_liveness_limit_ends_in_a_watchdog_restart(module):
    joined(module)
    dns = responder(module, silent=True)
    try:
        module.command(f"AT+WADNS={dns.sock.getsockname()[0]}")
        module.write("AT+FDNS=tarko.test,60000\r")
        # Overdue after 30 s, seen at the monitor's next pass (every 19.9 s), then
        # the hardware watchdog's 29.4 s without refreshes.
        out = module.read_until(b"[Reset Event]\r\n", timeout=100)
        assert b"[OK]" not in out.split(b"AT+FDNS", 1)[1]
        assert "cause=watchdog" in module.log()
    finally:
        dns.close()
