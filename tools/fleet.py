#!/usr/bin/env python3
"""A fleet of virtual Tarko310 modules on one machine, for load tests of a
host-side server with many devices and for modules that talk to each other.

    tools/fleet.py start 20 --dir /tmp/fleet --medium lab    # prints a table
    tools/fleet.py start 20 --dir /tmp/fleet --at AT+WJOIN --json
    tools/fleet.py status --dir /tmp/fleet [--json]
    tools/fleet.py stop --dir /tmp/fleet

"start" runs N simulators in the background, each in its own directory
DIR/mNNN with its flash file (flash.bin), its PTY link (uart, a symlink to
the PTY), its control socket (control) and its log (board.log). All of them
share the radio medium (--medium, default "fleet-<pid>"), so their soft APs
are in each other's worlds. Each flash file starts as a factory image whose
host interface is already the UART (so the first command a client sends is
not taken as the interface choice); a directory that already has a flash
file keeps it. The MAC of each module follows from its flash path, so every
module has its own. With --at LINE (repeatable) each module runs the command
lines once it is up (e.g. AT+WJOIN to join the world's access point). The
fleet's processes stay after the tool returns; DIR/fleet.json records them.

"status" prints the table again with each module's current state (from its
control socket); "stop" ends every module (SIGTERM, then SIGKILL after
--grace seconds) and waits until they are gone.

Table columns: module, board pid, state (running|stopped|gone), station
state and address, soft AP state and address, PTY link, control socket.
The JSON form is a list of objects with the same facts.

The Fleet class is importable, for tests and benchmarks.
"""

import argparse
import fcntl
import json
import os
import pathlib
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

# The board's control client is the host developers' package's, from the checkout.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "python"))
from tarko310sim import control, fields  # noqa: E402

REPO = pathlib.Path(__file__).resolve().parents[1]
DEFAULT_SIM = os.environ.get("TARKO_SIM", str(REPO / "build" / "tarko310-sim"))
BANNER = b"Tarko310 Version "
STATE_FILE = "fleet.json"
# PTYs the tool holds open at once while it sends command lines.
PTY_BATCH = 200


def raise_file_limit():
    """A fleet of 1000 needs more descriptors than the usual soft limit of
    1024 (the tool's PTYs, the boards'): take the hard limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft != hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class StartFailed(RuntimeError):
    """A module could not start: which one and why."""


def why_ended(directory):
    """The board's last line of complaint, from its log."""
    try:
        lines = [line for line in (pathlib.Path(directory) / "board.log").read_text(errors="replace").splitlines()
                 if line.strip()]
    except OSError:
        return "no log"
    return lines[-1].strip() if lines else "no message"


def remove_medium(name):
    """The medium's shared segment, unless a simulator still holds it (each
    holds a shared lock; the last board removes it itself, unless killed)."""
    path = pathlib.Path(f"/dev/shm/tarko310-sim.medium.{name}")
    try:
        fd = os.open(path, os.O_RDWR)
    except OSError:
        return
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        path.unlink(missing_ok=True)
    except OSError:
        pass
    finally:
        os.close(fd)


class Pty:
    """The module's PTY link, raw, for a few command lines."""

    def __init__(self, path):
        self.fd = os.open(str(path), os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def read_until(self, endings, timeout):
        out = b""
        deadline = time.monotonic() + timeout
        while not any(e in out for e in endings):
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"waited for {endings!r}, got {out[-200:]!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                out += os.read(self.fd, 4096)
        return out

    def write(self, data):
        os.write(self.fd, data)

    def wait_ready(self, timeout):
        """Bytes sent before the firmware's UART is up are lost: "AT" until it answers."""
        deadline = time.monotonic() + timeout
        while True:
            self.write(b"AT\r")
            try:
                self.read_until([b"[OK]\r\n"], min(0.5, max(0.01, deadline - time.monotonic())))
                return
            except TimeoutError:
                if time.monotonic() > deadline:
                    raise

    def close(self):
        os.close(self.fd)


def uart_flash(sim, path, timeout=30.0):
    """A factory flash image whose host interface is the UART."""
    with tempfile.TemporaryDirectory(prefix="tarko-fleet-") as work:
        work = pathlib.Path(work)
        link = work / "uart"
        with open(work / "board.log", "wb") as log:
            proc = subprocess.Popen([sim, "--uart", "pty", "--uart-link", str(link), "--flash", str(path),
                                     "--wait-host"], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            deadline = time.monotonic() + timeout
            while not link.exists():
                if proc.poll() is not None or time.monotonic() > deadline:
                    raise StartFailed(f"the simulator that writes the template flash did not start: "
                                      f"{why_ended(work)}")
                time.sleep(0.01)
            pty = Pty(link)
            pty.read_until([BANNER], timeout)
            pty.write(b"\r")  # the first byte selects the UART and restarts
            pty.read_until([b"[OK]\r\n"], timeout)
            pty.read_until([BANNER], timeout)
            pty.close()
        finally:
            proc.terminate()
            proc.wait(10)


class Fleet:
    def __init__(self, directory, sim=DEFAULT_SIM):
        self.dir = pathlib.Path(directory).resolve()
        self.sim = sim
        self.modules = []  # dicts: name, dir, pid, uart, control
        self.medium = None
        self._procs = {}  # the processes this object started
        state = self.dir / STATE_FILE
        if state.exists():
            saved = json.loads(state.read_text())
            self.modules = saved["modules"]
            self.medium = saved["medium"]

    def _save(self):
        (self.dir / STATE_FILE).write_text(json.dumps({"medium": self.medium, "modules": self.modules}, indent=1))

    def start(self, count, medium=None, world=None, extra_args=(), at_lines=(), timeout=60.0, alone=False):
        """Starts the fleet. When a module cannot start, raises StartFailed
        naming it and the reason, after stopping every module it started and
        removing what it created (module folders, template, state file, the
        medium's segment)."""
        if self.modules and any(self._alive(m) for m in self.modules):
            raise RuntimeError(f"a fleet already runs in {self.dir}; stop it first")
        created = [] if self.dir.exists() else [self.dir]
        self.dir.mkdir(parents=True, exist_ok=True)
        self.medium = None if alone else medium or f"fleet-{os.getpid()}"
        self.modules = []
        self._procs = {}
        try:
            template = self.dir / "template-flash.bin"
            if not template.exists():
                created.append(template)
                uart_flash(self.sim, template)
            for i in range(count):
                self._start_module(i, template, world, extra_args, created)
            self._save()
            self.wait_running(timeout)
            for line in at_lines:
                self.run_at(line, timeout)
        except (OSError, RuntimeError, TimeoutError) as error:
            self._undo_start(created)
            if isinstance(error, StartFailed):
                raise
            raise StartFailed(f"fleet start failed: {error}") from error
        return self.modules

    def _start_module(self, i, template, world, extra_args, created):
        d = self.dir / f"m{i:03d}"
        if not d.exists():
            created.append(d)
            d.mkdir()
        flash = d / "flash.bin"
        if not flash.exists():
            shutil.copy(template, flash)
        for stale in (d / "uart", d / "control"):
            if stale.is_symlink() or stale.exists():
                stale.unlink()
        args = [self.sim, "--uart", "pty", "--uart-link", str(d / "uart"), "--control", str(d / "control"),
                "--flash", str(flash), *(["--medium", self.medium] if self.medium else []), *extra_args]
        if world:
            args += ["--world", str(world)]
        try:
            with open(d / "board.log", "ab") as log:
                proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                        start_new_session=True)
        except OSError as error:
            raise StartFailed(f"module {d.name} cannot start: {error.strerror or error}") from error
        self._procs[proc.pid] = proc
        self.modules.append({"name": d.name, "dir": str(d), "pid": proc.pid, "uart": str(d / "uart"),
                             "control": str(d / "control")})

    def _undo_start(self, created):
        self.stop()
        if self.medium:
            remove_medium(self.medium)
        for path in reversed(created):
            if path.is_dir():
                shutil.rmtree(path, ignore_errors=True)
            else:
                path.unlink(missing_ok=True)

    def wait_running(self, timeout):
        deadline = time.monotonic() + timeout
        waiting = list(self.modules)
        while waiting:
            still = []
            for m in waiting:
                proc = self._procs.get(m["pid"])
                if proc.poll() is not None:
                    raise StartFailed(f"module {m['name']} ended at start (exit status {proc.returncode}): "
                                      f"{why_ended(m['dir'])}")
                try:
                    if fields(control(m["control"], "status")).get("state") == "running":
                        continue
                except OSError:
                    pass
                still.append(m)
            waiting = still
            if waiting and time.monotonic() > deadline:
                raise TimeoutError(f"{len(waiting)} modules did not come up, e.g. {waiting[0]['name']}")
            if waiting:
                time.sleep(0.05)

    def run_at(self, line, timeout=30.0):
        """Sends a command line to every module (a batch of PTYs at a time);
        returns their status lines."""
        answers = []
        for first in range(0, len(self.modules), PTY_BATCH):
            ptys = []
            try:
                for m in self.modules[first:first + PTY_BATCH]:
                    try:
                        ptys.append(Pty(m["uart"]))
                    except OSError as error:
                        raise StartFailed(f"module {m['name']}: cannot open its PTY: {error.strerror}") from error
                for pty in ptys:
                    pty.wait_ready(timeout)
                    pty.write(line.encode() + b"\r")
                answers += [pty.read_until([b"[OK]\r\n", b"[ERROR"], timeout) for pty in ptys]
            finally:
                for pty in ptys:
                    pty.close()
        return answers

    @staticmethod
    def _alive(m):
        """The module's board process still runs (and is still ours; a zombie
        has no command line)."""
        try:
            cmdline = pathlib.Path(f"/proc/{m['pid']}/cmdline").read_bytes()
        except OSError:
            return False
        return m["control"].encode() in cmdline

    def status(self):
        rows = []
        for m in self.modules:
            row = {"name": m["name"], "pid": m["pid"], "uart": m["uart"], "control": m["control"],
                   "state": "gone", "sta": "-", "sta_ip": "", "ap": "-", "ap_ip": ""}
            if self._alive(m):
                try:
                    row["state"] = fields(control(m["control"], "status")).get("state", "?")
                    assoc = fields(control(m["control"], "assoc"))
                    row.update(sta=assoc.get("sta", "?"), sta_ip=assoc.get("ip", ""),
                               ap=assoc.get("ap", "?"), ap_ip=assoc.get("ap_ip", ""))
                except OSError:
                    row["state"] = "starting"
            rows.append(row)
        return rows

    def _running(self, m):
        """Still running: a process this object started (even before its
        exec), else a board found by its command line."""
        proc = self._procs.get(m["pid"])
        return proc.poll() is None if proc else self._alive(m)

    def stop(self, grace=10.0):
        alive = [m for m in self.modules if self._running(m)]
        for m in alive:
            try:
                os.kill(m["pid"], signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while alive and time.monotonic() < deadline:
            alive = [m for m in alive if self._running(m)]
            if alive:
                time.sleep(0.05)
        for m in alive:
            try:
                os.kill(m["pid"], signal.SIGKILL)
            except ProcessLookupError:
                pass
        while any(self._running(m) for m in alive):
            time.sleep(0.05)
        state = self.dir / STATE_FILE
        if state.exists():
            state.unlink()
        stopped = len(self.modules)
        self.modules = []
        return stopped


def print_table(rows, medium):
    print(f"medium {medium or '(none)'}: {len(rows)} modules")
    header = ("module", "pid", "state", "sta", "sta_ip", "ap", "ap_ip", "uart", "control")
    table = [header] + [tuple(str(r[k]) for k in ("name", "pid", "state", "sta", "sta_ip", "ap", "ap_ip",
                                                   "uart", "control")) for r in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for row in table:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())


def main():
    parser = argparse.ArgumentParser(description="Start, list and stop a fleet of virtual Tarko310 modules.")
    sub = parser.add_subparsers(dest="command", required=True)
    start = sub.add_parser("start", help="start N modules on one medium")
    start.add_argument("count", type=int)
    start.add_argument("--medium", help="radio medium name (default fleet-<pid>)")
    start.add_argument("--alone", action="store_true", help="no medium: each module alone in its world")
    start.add_argument("--world", help="radio world file for every module")
    start.add_argument("--at", action="append", default=[], metavar="LINE",
                       help="a command line every module runs once up (repeatable)")
    start.add_argument("--sim-arg", action="append", default=[], metavar="ARG",
                       help="an extra simulator option (repeatable)")
    start.add_argument("--timeout", type=float, default=120.0)
    for name in ("start", "status", "stop"):
        p = start if name == "start" else sub.add_parser(name, help=f"{name} the fleet of DIR")
        p.add_argument("--dir", required=True, help="the fleet's directory")
        p.add_argument("--sim", default=DEFAULT_SIM, help="simulator binary")
        if name != "stop":
            p.add_argument("--json", action="store_true", help="JSON instead of a table")
        else:
            p.add_argument("--grace", type=float, default=10.0, help="seconds before SIGKILL")
    args = parser.parse_args()

    raise_file_limit()
    if args.command == "start" and not 1 <= args.count <= 1000:
        parser.error("N is 1 to 1000")
    fleet = Fleet(args.dir, args.sim)
    if args.command == "stop":
        print(f"stopped {fleet.stop(args.grace)} modules")
        return 0
    if args.command == "start":
        try:
            fleet.start(args.count, args.medium, args.world, args.sim_arg, args.at, args.timeout, args.alone)
        except StartFailed as error:
            print(f"fleet: {error}; stopped what started", file=sys.stderr)
            return 1
    rows = fleet.status()
    if args.json:
        print(json.dumps({"medium": fleet.medium, "modules": rows}, indent=1))
    else:
        print_table(rows, fleet.medium)
    return 0


if __name__ == "__main__":
    sys.exit(main())
