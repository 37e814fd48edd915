"""Drive the Tarko310 virtual module from Python, as a host MCU drives it."""

from tarko310sim.events import EventParser
from tarko310sim.module import (BANNER, FAULT_MARKERS, MAC, Module, ModuleError, control, end_process, fields,
                                find_simulator, quoted_fields)

__all__ = ["BANNER", "FAULT_MARKERS", "MAC", "EventParser", "Module", "ModuleError", "control", "end_process",
           "fields", "find_simulator", "quoted_fields"]
