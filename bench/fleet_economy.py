#!/usr/bin/env python3
"""Fleet economy: many virtual modules on one machine.

Starts N modules (default 200) with tools/fleet.py twice in one run, first
each alone in its world (the baseline), then all on one shared medium, and
reports for each:

  - boot time: from the start of the first simulator until every module's
    firmware runs (and, with --at, answers);
  - memory per module: resident set of the board and the firmware process
    together, averaged over the modules;
  - idle CPU: the CPU time all processes of the fleet use per second of wall
    time, as a share of one core, over --idle seconds;

then, on the medium: the join time (one module starts a soft AP and every
other module joins it, scan and DHCP lease included, all at once; the time
until all of them are up), every lease distinct, and the idle CPU and memory
with all stations joined and the AP beaconing.

Goals: idle CPU of the whole fleet at most 0.25 of one core; memory per
module on the medium at most 2% above the baseline of the same run.

    bench/fleet_economy.py                  # builds build-bench (no sanitizers) first
    bench/fleet_economy.py --count 50 --idle 5
    bench/fleet_economy.py --sim PATH

Exit status 1 when a goal is missed or a module fails.
"""

import argparse
import os
import pathlib
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "bench"))
import fleet as fleet_tool  # noqa: E402

CPU_GOAL = 0.25
MEMORY_GROWTH_GOAL = 0.02


def descendants(roots):
    children = {}
    for p in pathlib.Path("/proc").iterdir():
        if not p.name.isdigit():
            continue
        try:
            ppid = int((p / "stat").read_text().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(p.name))
    out, stack = [], list(roots)
    while stack:
        pid = stack.pop()
        out.append(pid)
        stack += children.get(pid, [])
    return out


def cpu_seconds(pids):
    """CPU time of every thread, from the scheduler's nanosecond counters
    (the tick-based counters of /proc/PID/stat miss the short wake-ups an
    idle module is made of)."""
    total = 0
    for pid in pids:
        try:
            tasks = list(pathlib.Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            continue
        for task in tasks:
            try:
                total += int((task / "schedstat").read_text().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    return total / 1e9


def resident_kb(pids):
    total = 0
    for pid in pids:
        try:
            for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(fleet, idle_seconds):
    roots = [m["pid"] for m in fleet.modules]
    pids = descendants(roots)
    before, started = cpu_seconds(pids), time.monotonic()
    time.sleep(idle_seconds)
    used = cpu_seconds(pids) - before
    cpu = used / (time.monotonic() - started)
    memory = resident_kb(descendants(roots)) / len(roots) / 1024
    return cpu, memory


def command(pty, line, timeout):
    pty.write(line.encode() + b"\r")
    return pty.read_until([b"[OK]\r\n", b"[ERROR"], timeout)


def join_all(fleet, timeout):
    """Module 0 runs a soft AP; the others join it at once. Returns (seconds, leases)."""
    ptys = [fleet_tool.Pty(m["uart"]) for m in fleet.modules]
    try:
        for pty in ptys:
            pty.wait_ready(timeout)
        command(ptys[0], "AT+WSET=1,BenchAP", timeout)
        command(ptys[0], "AT+WSEC=1,WPA2,benchpassword", timeout)
        assert b"[OK]" in command(ptys[0], "AT+WJOIN", timeout)
        for pty in ptys[1:]:
            command(pty, "AT+WSET=0,BenchAP", timeout)
            command(pty, "AT+WSEC=0,WPA2,benchpassword", timeout)
        started = time.monotonic()
        for pty in ptys[1:]:
            pty.write(b"AT+WJOIN\r")
        outputs = [pty.read_until([b"[OK]\r\n", b"[ERROR"], timeout) for pty in ptys[1:]]
        seconds = time.monotonic() - started
    finally:
        for pty in ptys:
            pty.close()
    failed = [i + 1 for i, out in enumerate(outputs) if b"[OK]" not in out]
    if failed:
        raise RuntimeError(f"modules {failed[:10]} did not join")
    leases = [fleet_tool.fields(fleet_tool.control(m["control"], "assoc")).get("ip") for m in fleet.modules[1:]]
    return seconds, leases


def run_fleet(sim, directory, count, idle, alone, timeout):
    fleet = fleet_tool.Fleet(directory, sim)
    started = time.monotonic()
    try:
        fleet.start(count, alone=alone, timeout=timeout, at_lines=["AT"])
        boot = time.monotonic() - started
        cpu, memory = measure(fleet, idle)
        result = {"boot": boot, "cpu": cpu, "memory": memory}
        if not alone:
            result["join"], leases = join_all(fleet, timeout)
            result["distinct"] = len(set(leases)) == len(leases) and None not in leases
            result["cpu_joined"], result["memory_joined"] = measure(fleet, idle)
        return result
    finally:
        fleet.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of idle measurement")
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--sim", help="simulator binary (default: build build-bench and use it)")
    args = parser.parse_args()
    if args.sim:
        sim = args.sim
    else:
        from run import build
        sim = build()

    with tempfile.TemporaryDirectory(prefix="tarko-bench-fleet-") as work:
        work = pathlib.Path(work)
        alone = run_fleet(sim, work / "alone", args.count, args.idle, True, args.timeout)
        medium = run_fleet(sim, work / "medium", args.count, args.idle, False, args.timeout)

    n = args.count
    print(f"fleet of {n} modules ({os.cpu_count()} cores)")
    print(f"{'':28}{'alone (baseline)':>18}{'on one medium':>16}")
    print(f"{'boot, all running':28}{alone['boot']:>16.2f} s{medium['boot']:>14.2f} s")
    print(f"{'memory per module':28}{alone['memory']:>15.2f} MB{medium['memory']:>13.2f} MB")
    print(f"{'idle CPU, whole fleet':28}{alone['cpu']:>13.3f} core{medium['cpu']:>11.3f} core")
    print(f"join of {n - 1} stations to one module AP: {medium['join']:.2f} s "
          f"({medium['join'] / (n - 1) * 1000:.1f} ms per station), leases distinct: {medium['distinct']}")
    print(f"joined and beaconing: idle CPU {medium['cpu_joined']:.3f} core, "
          f"memory per module {medium['memory_joined']:.2f} MB")

    growth = medium["memory"] / alone["memory"] - 1
    checks = [
        (f"idle CPU on the medium {medium['cpu']:.3f} <= {CPU_GOAL} core", medium["cpu"] <= CPU_GOAL),
        (f"idle CPU joined {medium['cpu_joined']:.3f} <= {CPU_GOAL} core", medium["cpu_joined"] <= CPU_GOAL),
        (f"memory growth from the medium {growth * 100:+.1f}% <= {MEMORY_GROWTH_GOAL * 100:.0f}%",
         growth <= MEMORY_GROWTH_GOAL),
        ("every station got its own lease", medium["distinct"]),
    ]
    for text, ok in checks:
        print(("goal met: " if ok else "GOAL MISSED: ") + text)
    return 0 if all(ok for _, ok in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
