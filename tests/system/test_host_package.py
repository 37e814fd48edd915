"""The package for host developers as they use it: the example tests of
docs/testing-your-host.md, run by pytest with the package's plugin, its
installation, its receive buffer and events, its channel helpers and its
board methods."""

import os
import re
import shutil
import socket
import subprocess
import sys
import time

import pytest

from conftest import REPO, SIM

DOC = REPO / "docs" / "testing-your-host.md"


def doc_examples():
    """(file name, code) of every example marked in the document."""
    found = re.findall(r"<!-- example: (\S+) .*?-->\n```python\n(.*?)```", DOC.read_text(), re.S)
    assert found, "no marked example in " + str(DOC)
    return found


@pytest.mark.parametrize("name, code", doc_examples(), ids=[name for name, _ in doc_examples()])
def test_the_documented_host_test_passes(tmp_path, name, code):
    (tmp_path / name).write_text(code)
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"), TARKO_SIM=SIM)
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                          "-p", "tarko310sim.pytest_plugin", name],
                         cwd=tmp_path, env=env, capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "1 passed" in run.stdout


def test_board_methods_parse_the_control_answers(module):
    assert module.status()["state"] == "running"
    assert module.resets() == (0, "power-on")
    assert module.gpio_set(30, 0) == {"input": "0"}
    assert module.gpio(30) == {"mode": "unset", "level": "0"}
    module.gpio_release(30)
    assert module.button() == {"button": "released", "queued": "0"}
    module.reset()
    module.wait_resets(1)
    assert module.resets() == (1, "pin")
    assert module.expect(re.compile(rb"Version (\d+\.\d+)")).group(1) == b"1.0"


def test_radio_world_methods_answer_dicts(module):
    world = module.world()
    assert int(world["aps"]) == len(world["list"]) > 0
    assert world["list"][0] == {"index": "0", "bssid": "02:54:41:00:00:01", "ssid": "TarkoAP", "range": "in",
                                "rssi": "-45"}
    assert module.ap(0, "rssi", -70)["rssi"] == "-70"
    assert module.ap(0)["ssid"] == "TarkoAP"
    assert module.assoc()["sta"] == "down"
    assert module.link_conditions(0, latency_ms=20)["latency_ms"] == "20"
    assert module.services() == {"low_ports": module.services()["low_ports"]}
    module.command("AT+WJOIN", timeout=20)
    assert module.assoc()["ssid"] == "TarkoAP"
    address = module.service_address(80)           # the web server, once it listens
    web = [v for k, v in module.services().items() if k.startswith("tcp/sta/") and k.endswith(":80")]
    assert web == [f"{address[0]}:{address[1]}"]


# ---- the receive buffer and events ----------------------------------------------

class DescheduledPort:
    """The module's port as a loaded host test process sees it: the first read
    comes late, when everything the module sent meanwhile is waiting."""

    def __init__(self, port, delay):
        self._port = port
        self._delay = delay

    def read(self, size=1):
        if self._delay:
            time.sleep(self._delay)
            self._delay = 0
            size = max(size, self._port.in_waiting)
        return self._port.read(size)

    def __getattr__(self, name):
        return getattr(self._port, name)


def test_what_comes_after_a_reply_or_a_match_is_kept_for_the_next_read(module):
    module.command("AT+WJOIN", timeout=20)
    # On a slow link [CONNECT 0] comes after [OK]: the connect takes longer
    # than the command.
    module.link_conditions(0, latency_ms=300)
    with socket.create_server(("127.0.0.1", 0)) as server:
        line = f"AT+SCON=O,TCN,127.0.0.1,{server.getsockname()[1]},,0"
        module.port = DescheduledPort(module.port, delay=1.5)
        assert module.command(line) == line.encode() + b"\r\n[OK]\r\n"
        assert module.expect(b"[CONNECT 0]", timeout=5) == b"\r\n[CONNECT 0]"
        connection, _ = server.accept()
        with connection:
            connection.sendall(b"one")
            # A regex match, and a plain one, leave the rest of the frame.
            assert module.expect(re.compile(rb"\{0,[\d.]+,\d+,(\d+)\}")).group(1) == b"3"
            assert module.read_until(b"o") == b"o"
            assert module.read_exactly(4) == b"ne\r\n"
    assert module.next_event("connect") == {"kind": "connect", "scid": 0}


def test_events_come_in_arrival_order_whatever_the_reads_took(module):
    module.command("AT+WJOIN", timeout=20)
    address = module.assoc()["ip"]
    with socket.create_server(("127.0.0.1", 0)) as server:
        server_port = server.getsockname()[1]
        scid = module.open_channel("TCN", "127.0.0.1", server_port)
        connection, _ = server.accept()
        # Data that looks like a notification stays data.
        connection.sendall(b"first\r\n[DISCONNECT 0]\r\n")
        module.expect(b"[DISCONNECT 0]\r\n\r\n")
        connection.sendall(b"second")
        module.expect(b"second\r\n")
        reply = module.command("AT+SMGMT=?")
        assert reply.startswith(b"AT+SMGMT=?\r\nNumber of Sockets : 1"), reply
        connection.close()
        assert module.next_event("disconnect", timeout=10) == {"kind": "disconnect", "scid": scid}
    module.command("AT+WLEAVE")
    events = module.events()
    assert [e["kind"] for e in events] == ["link-up", "data", "data", "link-down"], events
    assert events[0]["ip"] == address
    assert events[1] == {"kind": "data", "scid": scid, "ip": "127.0.0.1", "port": server_port,
                         "length": 23, "data": b"first\r\n[DISCONNECT 0]\r\n"}
    assert events[2]["data"] == b"second"
    assert module.events() == []


def test_channel_helpers_open_reach_and_send(module):
    module.command("AT+WJOIN", timeout=20)
    # A server on the module, reached from the host where the board says.
    scid = module.open_channel("TSN", local_port=6000)
    with socket.create_connection(module.service_address(6000), timeout=10) as client:
        assert module.next_event("connect", scid=scid) == {"kind": "connect", "scid": scid}
        client.sendall(b"ping")
        assert module.next_event("data")["data"] == b"ping"
        assert module.ssend(scid, b"pong").endswith(b"[0,,,4]\r\n[OK]\r\n")
        assert client.recv(10) == b"pong"
        # Refused before its echo: the data is not sent, so it is not taken
        # as a command line either.
        assert module.ssend(5, b"AT+MRESET\r").endswith(b"[ERROR: INVALID INPUT]\r\n")
        assert module.command("AT").endswith(b"AT\r\n[OK]\r\n")
    assert module.next_event("disconnect", scid=scid)    # the client left
    # A refused connect opens no channel.
    with socket.socket() as unused:
        unused.bind(("127.0.0.1", 0))
        try:
            module.open_channel("TCN", "127.0.0.1", unused.getsockname()[1])
        except AssertionError as refused:
            assert re.search(r"closed without connecting \(\[DISCONNECT \d\]\)", str(refused)), refused
        else:
            raise AssertionError("a refused connect gave a channel")


def test_data_mode_helpers_keep_the_guard_times(module):
    module.command("AT+WJOIN", timeout=20)
    with socket.create_server(("127.0.0.1", 0)) as server:
        server.settimeout(10)
        assert module.open_channel("TCN", "127.0.0.1", server.getsockname()[1], data_mode=1) == 0
        peer, _ = server.accept()
        with peer:
            peer.settimeout(10)
            # Data ending in "+": the escape waits its guard time, so the
            # "+" is data and the "+++" is the escape.
            module.write(b"abc+")
            assert module.leave_data_mode() == b"[OK]\r\n"
            assert peer.recv(10) == b"abc+"
            assert module.command("AT") == b"AT\r\n[OK]\r\n"
            assert module.enter_data_mode() == b"AT+SDATA\r\n[OK]\r\n"
            module.write(b"more")
            assert peer.recv(10) == b"more"
            peer.sendall(b"raw")
            assert module.read_until(b"raw") == b"raw"
        assert module.next_event("disconnect") == {"kind": "disconnect", "scid": 0}


def tree(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if "__pycache__" not in p.parts)


def test_installed_offline_the_package_finds_its_checkout_and_its_plugin_loads_once(tmp_path):
    # A checkout: the package and a built simulator.
    checkout = tmp_path / "checkout"
    shutil.copytree(REPO / "python", checkout / "python", ignore=shutil.ignore_patterns("__pycache__"))
    (checkout / "build").mkdir()
    (checkout / "build" / "tarko310-sim").symlink_to(SIM)
    before = tree(checkout / "python")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    # Offline, with and without build isolation.
    for isolation in ([], ["--no-build-isolation", "--force-reinstall", "--no-deps"]):
        install = subprocess.run([python, "-m", "pip", "install", "--no-index", *isolation, str(checkout / "python")],
                                 capture_output=True, text=True, timeout=300)
        assert install.returncode == 0, install.stdout + install.stderr
    # Nothing left beside the sources: no build/, no egg-info that would put
    # the plugin on the path a second time.
    assert tree(checkout / "python") == before
    name, code = doc_examples()[0]
    work = tmp_path / "work"
    work.mkdir()
    (work / name).write_text(code)
    env = {k: v for k, v in os.environ.items() if k not in ("TARKO_SIM", "PYTHONPATH")}
    for plugin in (["-p", "tarko310sim.pytest_plugin"], []):
        run = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", *plugin, name],
                             cwd=work, env=env, capture_output=True, text=True, timeout=300)
        assert run.returncode == 0, run.stdout + run.stderr
        assert "1 passed" in run.stdout
