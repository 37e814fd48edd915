"""Fixtures that run the virtual module and talk to it as a host MCU would:
bytes over its serial endpoint, and the board's control socket."""

import pathlib
import sys

REPO = pathlib.Path(__file__).resolve().parents[2]
# The same harness host developers use: the package in python/, from the checkout.
sys.path.insert(0, str(REPO / "python"))
sys.path.insert(0, str(REPO / "tools"))  # tools such as fleet.py, for their tests

from tarko310sim import BANNER, FAULT_MARKERS, MAC, Module, find_simulator  # noqa: E402,F401
from tarko310sim.pytest_plugin import make_module, module, pytest_configure, uart_flash  # noqa: E402,F401

SIM = find_simulator()
