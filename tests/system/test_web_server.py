"""The configuration web server over HTTP on loopback: AT+FWEBS and the
automatic start and stop with the link, the response framing byte for byte,
the redirect, misbehaving clients, and the DNS responder of access-point
mode."""

import socket
import threading
import time

import pytest

from conftest import REPO
from web_client import dns_ask, exchange, get, join_station, service_endpoint, service_gone
from wifi_world import assoc, at_level2

RESOURCES = REPO / "src" / "web" / "resources"
STATIC_HEADER = b"HTTP/1.0 200 OK\r\nContent-Type: %s\r\n\r\n"
DYNAMIC_HEADER = (b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\r\n"
                  b"Cache-Control: no-store, no-cache, must-revalidate, max-age=0, post-check=0, pre-check=0\r\n"
                  b"Pragma: no-cache\r\n\r\n")
REDIRECT = b"HTTP/1.0 301\r\nLocation: /\r\n\r\n"
HOST_NAME = "tarko310.config"


def read_until_all(module, parts, timeout=10.0):
    out = b""
    deadline = time.monotonic() + timeout
    while not all(part in out for part in parts):
        assert time.monotonic() < deadline, out
        out += module.read_for(0.05)
    return out


def fwebs_state(module):
    out = module.command("AT+FWEBS=?")
    assert out.endswith(b"[OK]\r\n"), out
    return out.split(b"\r\n")[1].decode()


@pytest.fixture
def web(module):
    """A module joined to the factory network, its web server up."""
    return module, join_station(module)


def test_server_starts_at_link_up_and_stops_with_fwebs(module):
    assert fwebs_state(module) == "0,A"
    # Before a join nothing starts; the start happens at link-up (type "A").
    assert module.command("AT+FWEBS=1") == b"AT+FWEBS=1\r\n[OK]\r\n"
    assert service_endpoint(module, timeout=0.5) is None
    endpoint = join_station(module)
    assert fwebs_state(module) == "1,A"
    assert get(endpoint, "/").startswith(STATIC_HEADER % b"text/html")
    assert module.command("AT+FWEBS=0") == b"AT+FWEBS=0\r\n[OK]\r\n"
    assert fwebs_state(module) == "0,A"
    assert service_gone(module)
    assert get(endpoint, "/") == b"<refused>"
    # Started again by hand while the link is up.
    assert module.command("AT+FWEBS=1") == b"AT+FWEBS=1\r\n[OK]\r\n"
    endpoint = service_endpoint(module)
    assert get(endpoint, "/").startswith(STATIC_HEADER % b"text/html")


def test_start_and_stop_rules_at_level_3(web):
    module, _ = web
    module.command("AT+MMSG=3")
    assert module.command("AT+FWEBS=1") == (
        b"AT+FWEBS=1\r\nQVCmd_FWEBS : Configuration Web Server is already running\r\n[OK]\r\n")
    # The thread's own line may come before or after the command's result.
    module.write("AT+FWEBS=0\r")
    out = read_until_all(module, [b"[OK]\r\n", b"Stop Web Server\r\n"])
    assert out.startswith(b"AT+FWEBS=0\r\n"), out
    assert module.command("AT+FWEBS=0") == (
        b"AT+FWEBS=0\r\nQVCmd_FWEBS : Configuration web server is not running\r\n[OK]\r\n")
    module.write("AT+FWEBS=1\r")
    assert b"Start Web Server in Station Mode\r\n" in module.read_until(b"Start Web Server in Station Mode\r\n")


@pytest.mark.parametrize("args", ["2", "1,X", "0,Q", "", "x"])
def test_bad_arguments_change_nothing(module, args):
    assert module.command("AT+FWEBS=" + args).endswith(b"[ERROR: INVALID INPUT]\r\n")
    assert fwebs_state(module) == "0,A"


def test_type_m_is_stored_and_not_started_at_link_up(module):
    assert module.command("AT+FWEBS=1,m") == b"AT+FWEBS=1,m\r\n[OK]\r\n"
    assert fwebs_state(module) == "0,M"
    at_level2(module)
    module.command("AT+WJOIN", timeout=20, end=b"[OK]\r\n")
    assert service_endpoint(module, timeout=1) is None
    assert module.command("AT+FWEBS=1") == b"AT+FWEBS=1\r\n[OK]\r\n"
    assert service_endpoint(module) is not None
    assert fwebs_state(module) == "1,M"


def test_leave_stops_the_server_before_the_link_goes_down(web):
    module, endpoint = web
    out = module.command("AT+WLEAVE", end=b"[OK]\r\n", timeout=10)
    assert out.endswith(b"[Link-Down Event]\r\n[OK]\r\n"), out
    assert fwebs_state(module) == "0,A"
    assert service_gone(module, timeout=0)
    assert get(endpoint, "/") == b"<refused>"


@pytest.mark.parametrize("path, mime, resource", [
    ("/", b"text/html", "login.html"),
    ("/s2web/tarko310_main.html", b"text/html", "s2web/tarko310_main.html"),
    ("/scripts/general_ajax_script.js", b"application/javascript", "scripts/general_ajax_script.js"),
    ("/scripts/wpad.dat", b"application/x-ns-proxy-autoconfig", "scripts/wpad.dat"),
    ("/images/over_the_air_logo.png", b"image/gif", "images/over_the_air_logo.png"),
    ("/images/favicon.ico", b"image/vnd.microsoft.icon", "images/favicon.ico"),
    ("/styles/buttons.css", b"text/css", "styles/buttons.css"),
])
def test_stored_resources_byte_for_byte(web, path, mime, resource):
    _, endpoint = web
    assert get(endpoint, path) == STATIC_HEADER % mime + (RESOURCES / resource).read_bytes()


@pytest.mark.parametrize("request_bytes", [
    b"GET /s2web/index.html HTTP/1.0\r\n\r\n",
    b"GET /S2WLOGIN?UN:x^ HTTP/1.0\r\n\r\n",
    b"GET /nothing/here HTTP/1.1\r\nHost: x\r\n\r\n",
    b"POST /missing HTTP/1.0\r\n\r\n",
    b"GET /%73%32web/index.html HTTP/1.0\r\n\r\n",
])
def test_unknown_paths_are_redirected(web, request_bytes):
    _, endpoint = web
    assert exchange(endpoint, request_bytes) == REDIRECT


def test_dynamic_pages_send_the_no_cache_header_first(web):
    _, endpoint = web
    answer = get(endpoint, "/s2wlogin?UN:nobody/PW:wrong^")
    assert answer.startswith(DYNAMIC_HEADER)
    assert b"Fail:Login information is wrong" in answer[len(DYNAMIC_HEADER):]
    # A percent-decoded path still matches its row.
    assert get(endpoint, "/%73%32wlogin?UN:nobody^").startswith(DYNAMIC_HEADER)


@pytest.mark.parametrize("request_bytes", [
    b"PUT / HTTP/1.0\r\n\r\n",
    b"HEAD / HTTP/1.0\r\n\r\n",
    b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03" + bytes(range(256)),
    b"SSH-2.0-OpenSSH_9.2\r\n",
    b"\r\n\r\n",
], ids=["put", "head", "tls-hello", "ssh", "blank-lines"])
def test_other_requests_are_closed_without_an_answer(web, request_bytes):
    _, endpoint = web
    assert exchange(endpoint, request_bytes) in (b"", b"<reset>")
    assert get(endpoint, "/").startswith(STATIC_HEADER % b"text/html")


def test_misbehaving_clients_neither_hang_nor_starve_others(web):
    module, endpoint = web
    # Clients that connect and say nothing, or leave half-way.
    silent = [socket.create_connection(endpoint) for _ in range(8)]
    half_open = socket.create_connection(endpoint)
    half_open.shutdown(socket.SHUT_WR)
    # A request far larger than one segment, and one sent byte by byte slowly.
    big = exchange(endpoint, b"GET /?" + b"A" * 200000 + b" HTTP/1.0\r\n\r\n", timeout=10)
    assert big.startswith(STATIC_HEADER % b"text/html") or big in (b"<reset>",), big[:80]
    started = time.monotonic()
    assert get(endpoint, "/scripts/wpad.dat").endswith((RESOURCES / "scripts/wpad.dat").read_bytes())
    assert time.monotonic() - started < 2.5
    # A flood of connections from several threads at once.
    def flood():
        for _ in range(60):
            try:
                with socket.create_connection(endpoint, timeout=5) as s:
                    s.sendall(b"GARBAGE\r\n")
            except OSError:
                pass
    threads = [threading.Thread(target=flood) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert get(endpoint, "/").startswith(STATIC_HEADER % b"text/html")
    # The module's other threads kept working meanwhile.
    assert fwebs_state(module) == "1,A"
    for s in silent + [half_open]:
        s.close()


def test_a_client_that_never_reads_is_dropped(web):
    module, endpoint = web
    stuck = []
    for _ in range(4):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        s.connect(endpoint)
        s.sendall(b"GET /images/user_information_icon.png HTTP/1.0\r\n\r\n")
        stuck.append(s)
    assert get(endpoint, "/", timeout=30).startswith(STATIC_HEADER % b"text/html")
    assert fwebs_state(module) == "1,A"
    for s in stuck:
        s.close()


def test_access_point_mode_answers_its_host_name(module):
    at_level2(module)
    assert module.command("AT+WSET=1,WebSoftAP").endswith(b"[OK]\r\n")
    module.command("AT+WJOIN", timeout=20, end=b"[OK]\r\n")
    ap_ip = assoc(module)["ap_ip"]
    web = service_endpoint(module, iface="ap")
    assert web, module.control("services")
    assert get(web, "/").startswith(STATIC_HEADER % b"text/html")
    dns = service_endpoint(module, proto="udp", iface="ap", port=53)
    assert dns, module.control("services")
    assert dns_ask(dns, HOST_NAME) == (0, [ap_ip])
    assert dns_ask(dns, HOST_NAME.upper()) == (0, [ap_ip])
    assert dns_ask(dns, "example.com") == (3, [])
    assert dns_ask(dns, "www." + HOST_NAME) == (3, [])
    assert dns_ask(dns, HOST_NAME, qtype=28) == (0, [])
    # Malformed datagrams do not stop it.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for junk in (b"", b"\x00", b"\xff" * 12, bytes(range(200))):
            s.sendto(junk, dns)
    assert dns_ask(dns, HOST_NAME) == (0, [ap_ip])
    # The responder ends with the server.
    assert module.command("AT+FWEBS=0").endswith(b"[OK]\r\n")
    assert service_gone(module, proto="udp", iface="ap", port=53)
    assert dns_ask(dns, HOST_NAME, timeout=0.5) is None


def test_station_mode_answers_its_host_name_too(web):
    module, _ = web
    dns = service_endpoint(module, proto="udp", iface="sta", port=53)
    assert dns, module.control("services")
    assert dns_ask(dns, HOST_NAME) == (0, [assoc(module)["ip"]])
    assert dns_ask(dns, "example.com") == (3, [])
    assert module.command("AT+FWEBS=0").endswith(b"[OK]\r\n")
    assert service_gone(module, proto="udp", iface="sta", port=53)
