#!/usr/bin/env python3
"""Memory soak of the virtual module.

Drives the real simulator (optimised, no sanitizers: build-bench) over its
PTY with the link unpaced: a module TCP server (AT+SCON=O,TSN) takes
--cycles connect/close cycles from a loopback client, each seen through to
its [CONNECT 0] and [DISCONNECT 0], and the host sends --commands AT
commands, each answered [OK]; both in ten equal rounds. Resident memory
(VmRSS) of the board process and of the firmware process is taken at the
start, after every round and at the end, with the firmware's allocator
figures (glibc malloc_stats: arenas, bytes held from the system, bytes in
use) at the start, in the middle and at the end, read by attaching gdb for
a moment.

Goal: after the first round (which warms up the allocator's arenas and
the thread-stack cache) no process grows by more than GROWTH_GOAL_KB to
the end, and the firmware's bytes in use do not grow by more than
IN_USE_GOAL_KB: memory per connection and per command is returned.

    bench/soak_memory.py                  # builds build-bench first
    bench/soak_memory.py --cycles 1000 --commands 10000
    bench/soak_memory.py --sim PATH       # an existing tarko310-sim

Exit status 1 when a goal is missed or the module misbehaved.
"""

import argparse
import pathlib
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402  (the data-path benchmark's module driver and build)

ROUNDS = 10
GROWTH_GOAL_KB = 512
IN_USE_GOAL_KB = 64
CONNECT = b"\r\n[CONNECT 0]\r\n"
DISCONNECT = b"\r\n[DISCONNECT 0]\r\n"


def resident_kb(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def firmware_pid(module):
    match = re.search(r"pid=(\d+)", module.control("status"))
    return int(match.group(1))


def allocator_figures(module, pid):
    """The allocator's own figures for the firmware process, read by calling
    malloc_stats() in it, which writes them to its standard error (board.log):
    glibc's arenas, bytes held from the system and bytes in use, or, in a
    sanitizer build, the bytes AddressSanitizer's quarantine holds (freed
    memory it keeps back to catch late uses; up to 256 MB by default)."""
    before = module.log_path.stat().st_size
    subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "call (void) malloc_stats()"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    deadline = time.monotonic() + 10
    while True:
        with open(module.log_path, "rb") as log:
            log.seek(before)
            text = log.read().decode(errors="replace")
        total = re.search(r"Total \(incl\. mmap\):\s*system bytes\s*=\s*(\d+)\s*in use bytes\s*=\s*(\d+)", text)
        if total:
            return {"arenas": len(re.findall(r"^Arena \d+:", text, re.M)),
                    "system KB": int(total.group(1)) // 1024, "in use KB": int(total.group(2)) // 1024}
        quarantine = re.search(r"Global quarantine stats: batches: \d+; bytes: (\d+)", text)
        if quarantine:
            return {"quarantine KB": int(quarantine.group(1)) // 1024}
        if time.monotonic() > deadline:
            raise RuntimeError("no allocator figures from the firmware")
        time.sleep(0.05)


def module_address(module):
    match = re.search(r"ip=(\d+\.\d+\.\d+\.\d+)", module.control("assoc"))
    return match.group(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cycles(module, address, port, count):
    pty = module.pty
    for _ in range(count):
        for attempt in range(100):
            try:
                client = socket.create_connection((address, port), timeout=10)
                break
            except ConnectionRefusedError:  # the server listens again after its last client's end
                time.sleep(0.005)
        else:
            raise RuntimeError("the module's server never listened again")
        pty.read_until(CONNECT)
        client.close()
        pty.read_until(DISCONNECT)


def commands(module, count):
    pty = module.pty
    # A few in flight at once, as a host that does not wait for each answer
    # would send them; the ring holds them all.
    batch = 16
    for start in range(0, count, batch):
        n = min(batch, count - start)
        pty.write(b"AT\r" * n)
        for _ in range(n):
            pty.read_until(b"[OK]\r\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sim", help="simulator binary (default: build build-bench and use it)")
    parser.add_argument("--cycles", type=int, default=10_000)
    parser.add_argument("--commands", type=int, default=100_000)
    args = parser.parse_args()
    sim = args.sim or bench.build()

    with tempfile.TemporaryDirectory(prefix="tarko-soak-") as directory:
        module = bench.Module(sim, pathlib.Path(directory), ["--uart-pace", "off"])
        failures = []
        try:
            address = module_address(module)
            port = free_port()
            out = module.pty.command(f"AT+SCON=O,TSN,,,{port},0", end=b"[OK]\r\n")
            if not out.endswith(b"[OK]\r\n"):
                raise RuntimeError(f"AT+SCON answered {out!r}")
            board, firmware = module.proc.pid, firmware_pid(module)
            samples = [("start", resident_kb(board), resident_kb(firmware))]
            figures = [("start", allocator_figures(module, firmware))]
            started = time.monotonic()
            for round_ in range(1, ROUNDS + 1):
                cycles(module, address, port, args.cycles // ROUNDS)
                commands(module, args.commands // ROUNDS)
                if firmware_pid(module) != firmware:
                    raise RuntimeError("the firmware restarted during the soak")
                samples.append((f"round {round_}", resident_kb(board), resident_kb(firmware)))
                if round_ == ROUNDS // 2:
                    figures.append(("middle", allocator_figures(module, firmware)))
            figures.append(("end", allocator_figures(module, firmware)))
            elapsed = time.monotonic() - started
        finally:
            faults = module.stop()
        failures += [f"simulator fault: {line}" for line in faults]

    print(f"soak: {args.cycles} connect/close cycles and {args.commands} AT commands in {ROUNDS} rounds, "
          f"{elapsed:.0f} s")
    print(f"{'':10} {'board RSS KB':>13} {'firmware RSS KB':>16}")
    for name, board_kb, firmware_kb in samples:
        print(f"{name:10} {board_kb:>13} {firmware_kb:>16}")
    print(f"{'':10} " + " ".join(f"{key:>13}" for key in figures[0][1]) + "   (firmware allocator)")
    for name, values in figures:
        print(f"{name:10} " + " ".join(f"{value:>13}" for value in values.values()))

    if "quarantine KB" in figures[0][1]:
        print("A sanitizer build: its allocator keeps freed memory in quarantine, so resident memory grows "
              "with every allocation; the goals apply to the optimised build (build-bench).")
        for failure in failures:
            print("FAIL:", failure)
        return 1 if failures else 0
    warm = samples[1]
    for index, process in ((1, "board"), (2, "firmware")):
        growth = samples[-1][index] - warm[index]
        print(f"{process} RSS growth after round 1: {growth} KB (goal at most {GROWTH_GOAL_KB})")
        if growth > GROWTH_GOAL_KB:
            failures.append(f"{process} grew by {growth} KB after the first round")
    if "in use KB" in figures[0][1]:
        in_use_growth = figures[-1][1]["in use KB"] - figures[1][1]["in use KB"]
        print(f"firmware bytes in use, middle to end: {in_use_growth:+} KB (goal at most {IN_USE_GOAL_KB})")
        if in_use_growth > IN_USE_GOAL_KB:
            failures.append(f"the firmware's bytes in use grew by {in_use_growth} KB")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
