"""tools/fleet.py: a fleet of 50 modules on one medium starts, lists itself as a table
and as JSON, runs a command line on every module, hears a member's soft AP,
and stops with nothing left behind (processes, medium segment, state file).
The 200-module figures are in bench/fleet_economy.py."""

import json
import os
import pathlib
import subprocess
import sys

import fleet as fleet_tool  # tools/, on the path through conftest
from conftest import REPO, SIM

FLEET = REPO / "tools" / "fleet.py"
COUNT = 50
# Enough descriptors for the tool, too few for a board to set up.
LOW_FILE_LIMIT = 12


def run_fleet(*args, timeout=120):
    return subprocess.run([sys.executable, str(FLEET), *args, "--sim", SIM], capture_output=True, text=True,
                          timeout=timeout)


def alive(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/cmdline").read_bytes() != b""
    except OSError:
        return False


def processes_using(directory):
    found = []
    for proc in pathlib.Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and str(directory).encode() in (proc / "cmdline").read_bytes():
                found.append(int(proc.name))
        except OSError:
            pass
    return found


def test_fleet_starts_lists_joins_and_stops_cleanly(tmp_path):
    directory = tmp_path / "fleet"
    medium = f"fleettest-{os.getpid()}"
    started = run_fleet("start", str(COUNT), "--dir", str(directory), "--medium", medium, "--at", "AT+WJOIN",
                        "--json")
    assert started.returncode == 0, started.stderr
    try:
        report = json.loads(started.stdout)
        rows = report["modules"]
        assert report["medium"] == medium and len(rows) == COUNT
        assert all(r["state"] == "running" and r["sta"] == "up" for r in rows), rows
        assert len({r["pid"] for r in rows}) == COUNT and len({r["sta_ip"] for r in rows}) == COUNT
        assert all(pathlib.Path(r["uart"]).exists() for r in rows)
        assert pathlib.Path(f"/dev/shm/tarko310-sim.medium.{medium}").exists()

        # One module's soft AP is in another's world.
        fleet = fleet_tool.Fleet(directory, SIM)
        first = fleet_tool.Pty(rows[0]["uart"])
        try:
            first.wait_ready(20)
            first.write(b"AT+WLEAVE\r")
            first.read_until([b"[OK]\r\n"], 10)
            for line in (b"AT+WSET=1,FleetAP\r", b"AT+WJOIN\r"):
                first.write(line)
                first.read_until([b"[OK]\r\n"], 10)
        finally:
            first.close()
        assert '"FleetAP"/in/-50/module' in fleet_tool.control(rows[1]["control"], "world")

        table = run_fleet("status", "--dir", str(directory))
        lines = table.stdout.splitlines()
        assert lines[0] == f"medium {medium}: {COUNT} modules" and len(lines) == COUNT + 2, table.stdout
        assert lines[1].split()[:5] == ["module", "pid", "state", "sta", "sta_ip"]
        assert lines[2].split()[:4] == ["m000", str(rows[0]["pid"]), "running", "down"]
    finally:
        stopped = run_fleet("stop", "--dir", str(directory))
    assert stopped.stdout.strip() == f"stopped {COUNT} modules"
    assert not any(alive(r["pid"]) for r in rows)
    assert not pathlib.Path(f"/dev/shm/tarko310-sim.medium.{medium}").exists()
    assert not (directory / "fleet.json").exists()
    logs = [(directory / r["name"] / "board.log").read_text() for r in rows]
    assert not any("AddressSanitizer" in log or "firmware crashed" in log for log in logs)


def test_fleet_that_cannot_start_a_module_names_it_and_leaves_nothing(tmp_path):
    """Too few file descriptors for a board: the start names the module and the
    reason, stops what it started, and leaves only what was there before."""
    directory = tmp_path / "fleet"
    directory.mkdir()
    fleet_tool.uart_flash(SIM, directory / "template-flash.bin")
    medium = f"fleetfail-{os.getpid()}"
    started = subprocess.run(["prlimit", f"--nofile={LOW_FILE_LIMIT}:{LOW_FILE_LIMIT}", "--", sys.executable,
                              str(FLEET), "start", "3", "--dir", str(directory), "--medium", medium, "--sim", SIM],
                             capture_output=True, text=True, timeout=120)
    assert started.returncode == 1, started.stdout + started.stderr
    message = started.stderr.strip().splitlines()[-1]
    assert message.startswith("fleet: module m00") and "(exit status 1)" in message, message
    assert "Too many open files" in message and message.endswith("stopped what started"), message
    assert sorted(p.name for p in directory.iterdir()) == ["template-flash.bin"]
    assert not pathlib.Path(f"/dev/shm/tarko310-sim.medium.{medium}").exists()
    assert not processes_using(directory)
