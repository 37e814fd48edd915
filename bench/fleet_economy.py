#!/usr/bin/env python3
"""Fleet economy: many virtual modules on one machine.

Starts N modules (default 200) with tools/fleet.py twice in one run, first
each alone in its world, then all on one shared medium, and reports:

  - start-up: from the start of the first simulator until every module's
    firmware answers "AT";
  - idle CPU of the whole fleet (share of one core) alone, on the medium,
    and with N-1 stations joined to one module's soft AP;
  - where that idle time goes, per thread name summed over the fleet (board
    or firmware process): CPU from each thread's scheduler counter
    (/proc/PID/task/TID/schedstat, nanoseconds: the tick-based utime and
    stime of /proc/PID/task/TID/stat miss the short wake-ups an idle module
    is made of), wake-ups per second from its voluntary context switches
    (each sleep that ends is one) and preemptions per second from its
    involuntary ones (/proc/PID/task/TID/status), sampled before and after
    the idle window; thread names are those the simulator gives its threads;
  - memory per module: resident set and PSS (proportional set size: pages
    shared between processes are divided among them, so the binary's and the
    libraries' pages count once over the fleet) of board and firmware
    together, from /proc/PID/smaps_rollup;
  - the idle cost of the joined fleet with a CPU load of its own beside it
    (stress-ng, --load workers, by default twice the cores) against the quiet
    cost measured just before and just after in the same run, with the load
    average beside each, and the wake-ups, CPU per wake-up and preemptions
    that tell spinning, catching up and colder caches apart;
  - a soak: PSS again after --soak more seconds of idling, the growth
    extrapolated linearly to an hour.

The goals are for 1000 modules; a smaller run is scaled up linearly (idle
CPU and start-up grow with the count) and says so.

    bench/fleet_economy.py                  # builds build-bench (no sanitizers) first
    bench/fleet_economy.py --count 50 --idle 5 --soak 0 --load 0
    bench/fleet_economy.py --count 1000 --sim PATH

Exit status 1 when a goal is missed or a module fails.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tools"))
sys.path.insert(0, str(REPO / "bench"))
import fleet as fleet_tool  # noqa: E402

# Goals for a fleet of FLEET_GOAL_COUNT modules (a smaller run is scaled up
# linearly: idle cost and start-up grow with the count, memory is per module).
FLEET_GOAL_COUNT = 1000
CPU_GOAL = 0.5           # share of one core, the whole idle fleet
PSS_GOAL_MB = 4.0        # board and firmware of one idle joined module
START_GOAL_S = 30.0      # from the start until every module answers
LOAD_RATIO_GOAL = 1.5    # idle cost beside a CPU load / quiet idle cost
SOAK_GROWTH_GOAL_KB = 64  # PSS growth per module per hour of idling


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


def process_kind(pid):
    """"firmware" for a module's firmware child, "board" for its board."""
    try:
        cmdline = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return None
    return "firmware" if b"--firmware-child" in cmdline else "board"


def thread_sample(pids):
    """Per thread of each process: (kind, thread name) -> [CPU ns, wake-ups].
    CPU from the scheduler's nanosecond counter (schedstat); wake-ups are the
    voluntary context switches (each sleep ends in one wake-up) plus the
    involuntary ones (preemptions, which grow on a busy machine)."""
    sample = {}
    for pid in pids:
        kind = process_kind(pid)
        if kind is None:
            continue
        try:
            tasks = list(pathlib.Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            continue
        for task in tasks:
            try:
                name = (task / "comm").read_text().strip()
                ns = int((task / "schedstat").read_text().split()[0])
                switches = {}
                for line in (task / "status").read_text().splitlines():
                    if "ctxt_switches:" in line:
                        key, value = line.split(":")
                        switches[key] = int(value)
            except (OSError, IndexError, ValueError):
                continue
            entry = sample.setdefault((pid, int(task.name)), [kind, name, 0, 0, 0])
            entry[2] = ns
            entry[3] = switches.get("voluntary_ctxt_switches", 0)
            entry[4] = switches.get("nonvoluntary_ctxt_switches", 0)
    return sample


def thread_figures(before, after, seconds):
    """(kind, name) -> {cpu (share of one core), wakeups/s, preemptions/s,
    threads}, summed over the fleet; threads born in the window count from 0."""
    out = {}
    for key, (kind, name, ns, vol, invol) in after.items():
        _, _, ns0, vol0, invol0 = before.get(key, (kind, name, 0, 0, 0))
        row = out.setdefault((kind, name), {"cpu": 0.0, "wakeups": 0.0, "preempted": 0.0, "threads": 0})
        row["cpu"] += (ns - ns0) / 1e9 / seconds
        row["wakeups"] += (vol - vol0) / seconds
        row["preempted"] += (invol - invol0) / seconds
        row["threads"] += 1
    return out


def memory_kb(pids):
    """Resident set and proportional set size (PSS: shared pages divided
    among the processes that map them) summed, from smaps_rollup."""
    rss = pss = 0
    for pid in pids:
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Rss:"):
                    rss += int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def measure(fleet, idle_seconds):
    """Idle CPU of the whole fleet (share of one core), per-thread figures and
    memory per module (RSS and PSS in MB, board and firmware together)."""
    roots = [m["pid"] for m in fleet.modules]
    pids = descendants(roots)
    before, started = thread_sample(pids), time.monotonic()
    load_before = os.getloadavg()[0]
    time.sleep(idle_seconds)
    after = thread_sample(descendants(roots))
    seconds = time.monotonic() - started
    threads = thread_figures(before, after, seconds)
    rss, pss = memory_kb(descendants(roots))
    return {"cpu": sum(row["cpu"] for row in threads.values()), "threads": threads,
            "rss": rss / len(roots) / 1024, "pss": pss / len(roots) / 1024,
            "load": (load_before + os.getloadavg()[0]) / 2, "at": time.monotonic()}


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


def stress(workers):
    """A CPU load of its own beside the fleet: busy workers at the lowest
    priority but one, so the fleet competes as it would on a busy CI machine."""
    return subprocess.Popen(["stress-ng", "--cpu", str(workers), "--cpu-method", "int64", "--quiet"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_fleet(sim, directory, count, idle, alone, timeout, load_workers=0, soak=0.0):
    fleet = fleet_tool.Fleet(directory, sim)
    started = time.monotonic()
    try:
        fleet.start(count, alone=alone, timeout=timeout, at_lines=["AT"])
        result = {"boot": time.monotonic() - started, "quiet": measure(fleet, idle)}
        if alone:
            return result
        result["join"], leases = join_all(fleet, timeout)
        result["distinct"] = len(set(leases)) == len(leases) and None not in leases
        result["joined"] = measure(fleet, idle)
        if load_workers:
            load = stress(load_workers)
            try:
                time.sleep(2)  # the load settles
                result["loaded"] = measure(fleet, idle)
            finally:
                load.terminate()
                load.wait(10)
            time.sleep(2)
            result["quiet_after"] = measure(fleet, idle)
        if soak:
            time.sleep(soak)
            result["soaked"] = measure(fleet, idle)
            result["soak_seconds"] = result["soaked"]["at"] - result["joined"]["at"]
        return result
    finally:
        fleet.stop()


def print_threads(title, rows, top=12):
    print(title)
    print(f"  {'process':9}{'thread':22}{'threads':>8}{'CPU, core':>11}{'wake-ups/s':>12}{'preempted/s':>13}")
    ranked = sorted(rows.items(), key=lambda item: -item[1]["cpu"])
    for (kind, name), row in ranked[:top]:
        print(f"  {kind:9}{name:22}{row['threads']:>8}{row['cpu']:>11.4f}{row['wakeups']:>12.1f}"
              f"{row['preempted']:>13.1f}")
    rest = ranked[top:]
    if rest:
        print(f"  {'(others)':31}{sum(r['threads'] for _, r in rest):>8}{sum(r['cpu'] for _, r in rest):>11.4f}"
              f"{sum(r['wakeups'] for _, r in rest):>12.1f}{sum(r['preempted'] for _, r in rest):>13.1f}")
    total = {k: sum(r[k] for r in rows.values()) for k in ("threads", "cpu", "wakeups", "preempted")}
    print(f"  {'total':31}{total['threads']:>8}{total['cpu']:>11.4f}{total['wakeups']:>12.1f}"
          f"{total['preempted']:>13.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--idle", type=float, default=10.0, help="seconds of each idle measurement")
    parser.add_argument("--soak", type=float, default=60.0,
                        help="seconds of idling after the joined measurements before memory is measured again")
    parser.add_argument("--load", type=int, default=2 * (os.cpu_count() or 1),
                        help="stress-ng CPU workers beside the joined fleet (0: no loaded measurement)")
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--sim", help="simulator binary (default: build build-bench and use it)")
    args = parser.parse_args()
    fleet_tool.raise_file_limit()
    if args.sim:
        sim = args.sim
    else:
        from run import build
        sim = build()

    with tempfile.TemporaryDirectory(prefix="tarko-bench-fleet-") as work:
        work = pathlib.Path(work)
        alone = run_fleet(sim, work / "alone", args.count, args.idle, True, args.timeout)
        medium = run_fleet(sim, work / "medium", args.count, args.idle, False, args.timeout, args.load, args.soak)

    n = args.count
    scale = FLEET_GOAL_COUNT / n
    print(f"fleet of {n} modules ({os.cpu_count()} cores); load average beside each idle figure")
    print(f"{'':30}{'alone':>16}{'on one medium':>16}{'joined':>16}")
    print(f"{'boot, all answering':30}{alone['boot']:>14.2f} s{medium['boot']:>14.2f} s")
    cpu = [alone["quiet"]["cpu"], medium["quiet"]["cpu"], medium["joined"]["cpu"]]
    print(f"{'idle CPU, whole fleet':30}" + "".join(f"{c:>11.3f} core" for c in cpu))
    print(f"{'  load average meanwhile':30}" + "".join(
        f"{r['load']:>16.1f}" for r in (alone["quiet"], medium["quiet"], medium["joined"])))
    for key, label in (("rss", "resident per module"), ("pss", "PSS per module")):
        print(f"{label:30}" + "".join(f"{r[key]:>13.2f} MB" for r in (alone["quiet"], medium["quiet"],
                                                                        medium["joined"])))
    print(f"join of {n - 1} stations to one module AP: {medium['join']:.2f} s "
          f"({medium['join'] / (n - 1) * 1000:.1f} ms per station), leases distinct: {medium['distinct']}")
    print()
    print_threads(f"where idle time goes, alone ({n} modules, summed per thread name):", alone["quiet"]["threads"])
    print_threads(f"where idle time goes, joined ({n} modules):", medium["joined"]["threads"])

    checks = [("every station got its own lease", medium["distinct"])]
    if "loaded" in medium:
        loaded, quiet = medium["loaded"], medium["quiet_after"]
        base = (medium["joined"]["cpu"] + quiet["cpu"]) / 2
        ratio = loaded["cpu"] / base
        print_threads(f"joined, with {args.load} stress-ng CPU workers beside the fleet "
                      f"(load average {loaded['load']:.1f}):", loaded["threads"])
        wake_quiet = sum(r["wakeups"] for r in medium["joined"]["threads"].values())
        wake_loaded = sum(r["wakeups"] for r in loaded["threads"].values())
        preempted = sum(r["preempted"] for r in loaded["threads"].values())
        print(f"loaded vs quiet: {loaded['cpu']:.3f} vs {base:.3f} core (quiet before and after, load averages "
              f"{medium['joined']['load']:.1f} / {quiet['load']:.1f}), ratio {ratio:.2f}; wake-ups/s "
              f"{wake_loaded:.0f} vs {wake_quiet:.0f}; CPU per wake-up {loaded['cpu'] / wake_loaded * 1e6:.1f} vs "
              f"{base / wake_quiet * 1e6:.1f} us; preemptions/s under load {preempted:.0f}")
        checks.append((f"idle CPU loaded / quiet {ratio:.2f} <= {LOAD_RATIO_GOAL}", ratio <= LOAD_RATIO_GOAL))
    if "soaked" in medium:
        grown = medium["soaked"]["pss"] - medium["joined"]["pss"]
        hours = medium["soak_seconds"] / 3600
        per_hour = grown / hours if hours else 0.0
        print(f"soak: PSS per module {medium['joined']['pss']:.3f} -> {medium['soaked']['pss']:.3f} MB over "
              f"{medium['soak_seconds']:.0f} s of idling, {per_hour * 1024:+.0f} KB per hour extrapolated linearly")
        checks.append((f"PSS growth per module {per_hour * 1024:+.0f} KB/hour <= {SOAK_GROWTH_GOAL_KB} KB/hour",
                       per_hour * 1024 <= SOAK_GROWTH_GOAL_KB))

    label = f"{FLEET_GOAL_COUNT} modules" + ("" if n == FLEET_GOAL_COUNT else f" (extrapolated from {n})")
    print(f"\nfigures for {label}, beside the goals:")
    for name, figure in (("alone", cpu[0]), ("on one medium", cpu[1]), ("joined", cpu[2])):
        checks.append((f"idle CPU {name} {figure * scale:.3f} <= {CPU_GOAL} core", figure * scale <= CPU_GOAL))
    pss = medium["joined"]["pss"]
    checks.append((f"PSS per joined module {pss:.2f} <= {PSS_GOAL_MB} MB", pss <= PSS_GOAL_MB))
    boot = medium["boot"] * scale
    checks.append((f"start-up {boot:.1f} <= {START_GOAL_S} s", boot <= START_GOAL_S))
    for text, ok in checks:
        print(("goal met: " if ok else "GOAL MISSED: ") + text)
    return 0 if all(ok for _, ok in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
