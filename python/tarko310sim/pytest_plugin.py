"""pytest fixtures for tests that drive the virtual module.

  module        a module with factory settings whose host interface is the
                UART (the interface-select byte already sent), its banner read
  make_module   a factory for more modules: make_module(flash=None, args=(),
                name=None, spi=False, pace=None); each is stopped at the end
                of the test, which fails when the firmware crashed or a
                sanitizer spoke. Serial pacing follows the test's marker
                @pytest.mark.uart_pace(False) (unpaced) unless pace is given;
                by default the link is paced, as the simulator's default
  uart_flash    the flash image behind `module`, made once per session

Installed with the package, the plugin loads by itself; in a checkout,
import these names into a conftest.py.
"""

import shutil

import pytest

from tarko310sim.module import BANNER, Module


@pytest.fixture(scope="session")
def uart_flash(tmp_path_factory):
    """A flash image of a factory module whose host interface is the UART."""
    workdir = tmp_path_factory.mktemp("template")
    m = Module(workdir)
    try:
        m.select_uart()
    finally:
        m.stop()
    return m.flash


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "uart_pace(on): serial pacing of the test's modules (True, the default, or False for "
        "tests that move much data)")


@pytest.fixture
def make_module(tmp_path, request):
    """Factory for modules; each is stopped and checked for faults at the end."""
    modules = []
    marker = request.node.get_closest_marker("uart_pace")
    default_pace = marker.args[0] if marker else True

    def make(flash=None, args=(), name=None, spi=False, pace=None, **options):
        workdir = tmp_path / (name or f"m{len(modules)}")
        workdir.mkdir()
        m = Module(workdir, flash=flash, args=args, spi=spi, pace=default_pace if pace is None else pace,
                   **options)
        modules.append(m)
        return m

    yield make
    for m in modules:
        m.stop()
    faults = [f for m in modules for f in m.faults()]
    assert not faults, "firmware faults:\n" + "\n".join(faults)


@pytest.fixture
def module(make_module, uart_flash, tmp_path):
    """A factory-set module on the UART, its banner already read."""
    flash = tmp_path / "flash.bin"
    shutil.copy(uart_flash, flash)
    m = make_module(flash=flash)
    m.read_until(BANNER)
    return m
