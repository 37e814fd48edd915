"""Drive the Tarko310 virtual module from Python, as a host MCU drives it."""

from tarko310sim.module import BANNER, MAC, FAULT_MARKERS, Module, ModuleError, find_simulator

__all__ = ["BANNER", "MAC", "FAULT_MARKERS", "Module", "ModuleError", "find_simulator"]
