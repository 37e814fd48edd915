"""Helpers of the web page tests: logging in over HTTP, the pages' answers,
the profile and Wi-Fi section in the flash file, and restarts."""

import re
import struct
import time

from conftest import BANNER
from web_client import get, join_station, service_endpoint

WIFI_SECTION = 0x400
PROFILE_SIZE = 544
# Offsets and widths of the profile fields the pages change.
TEXT_FIELDS = {
    "sta_ssid": (36, 33), "ip_address": (162, 16), "subnet_mask": (178, 16), "gateway": (194, 16),
    "scon_open_type": (245, 3), "scon_sock_type": (248, 4), "scon_remote_ip": (252, 16),
    "ap_ssid": (290, 33), "web_server_type": (393, 2), "web_user": (480, 21), "web_password": (501, 21),
}
LOGIN_REFUSAL = (b'<p class="fail">Fail:Login is required</p>'
                 b'<script>sessionStorage.clear(); location.href = "/";</script>\r\n')
TOKEN = re.compile(rb"s2wsid=([0-9a-f]{32})")


def profile(module):
    """The stored profile's fields as a dict."""
    data = module.flash.read_bytes()[:PROFILE_SIZE]
    fields = {name: data[at:at + width].split(b"\0")[0].decode("latin-1")
              for name, (at, width) in TEXT_FIELDS.items()}
    baud, word, stop, parity, _, flow = struct.unpack_from("<IHHHHH", data, 16)
    fields.update(baud=baud, word_length=word, stop_bits=stop, parity=parity, flow=flow)
    fields.update(wifi_mode=data[88], dhcp_enabled=data[161], sta_channel=data[87])
    fields["sta_security"], = struct.unpack_from("<I", data, 92)
    fields["sta_key"] = data[96:96 + data[160]]
    fields["ap_security"], = struct.unpack_from("<I", data, 324)
    fields["ap_key"] = data[328:328 + data[392]]
    fields["ap_key_len"] = data[392]
    fields["scon_remote_port"], fields["scon_local_port"] = struct.unpack_from("<HH", data, 268)
    fields["gpio"] = [struct.unpack_from("<IIII", data, 400 + 16 * i) for i in range(5)]
    return fields


def wifi_entry0(module):
    """(configured flag, SSID, security, key) of stored access point 0."""
    data = module.flash.read_bytes()[WIFI_SECTION:WIFI_SECTION + 110]
    ssid = data[2:2 + data[1]]
    security, = struct.unpack_from("<I", data, 41)
    key = data[46:46 + data[45]]
    return data[0], ssid, security, key


def body(answer):
    head, _, rest = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK\r\n"), answer
    return rest


def login(endpoint, user="qepzu", password="qepzu"):
    """The Cookie header line of a fresh session; None when refused."""
    answer = body(get(endpoint, f"/s2wlogin?UN:{user}/PW:{password}^"))
    match = TOKEN.search(answer)
    return f"Cookie: s2wsid={match.group(1).decode()}\r\n" if match else None


class Browser:
    """A logged-in client of one module's web server."""

    def __init__(self, module, endpoint, user="qepzu", password="qepzu"):
        self.module = module
        self.endpoint = endpoint
        self.cookie = login(endpoint, user, password)
        assert self.cookie

    def page(self, path, logged_in=True):
        return body(get(self.endpoint, path, self.cookie if logged_in else ""))

    def restarting(self, path):
        """A request whose handler restarts the module: the answer is the
        header and no body. Waits for the new start."""
        count = self.module.resets()[0]
        answer = get(self.endpoint, path, self.cookie)
        assert answer.startswith(b"HTTP/1.0 200 OK\r\n"), answer
        assert answer.partition(b"\r\n\r\n")[2] in (b"", b"<reset>"), answer
        self.module.wait_resets(count + 1)
        self.module.read_until(BANNER, timeout=20)
        return answer


def web_session(module, user="qepzu", password="qepzu"):
    """Join the stored network (the server starts at link-up) and log in."""
    return Browser(module, join_station(module), user, password)


def wait_endpoint(module, iface, timeout=20.0):
    endpoint = service_endpoint(module, iface=iface, timeout=timeout)
    assert endpoint, module.control("services")
    return endpoint


def wait_until(predicate, timeout=10.0, what="condition"):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, f"timed out waiting for {what}"
        time.sleep(0.05)
