"""The package for host developers as they use it: the example test of
docs/testing-your-host.md, run by pytest with the package's plugin, and the
package's own board methods."""

import os
import re
import subprocess
import sys

from conftest import REPO, SIM

DOC = REPO / "docs" / "testing-your-host.md"


def doc_example():
    """The file name and code of the example marked in the document."""
    text = DOC.read_text()
    found = re.search(r"<!-- example: (\S+) .*?-->\n```python\n(.*?)```", text, re.S)
    assert found, "no marked example in " + str(DOC)
    return found.group(1), found.group(2)


def test_the_documented_host_test_passes(tmp_path):
    name, code = doc_example()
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
    module.gpio_set(30, 0)
    assert module.gpio(30) == {"mode": "unset", "level": "0"}
    module.gpio_release(30)
    assert module.button() == {"button": "released", "queued": "0"}
    module.reset()
    module.wait_resets(1)
    assert module.resets() == (1, "pin")
    assert module.expect(re.compile(rb"Version (\d+\.\d+)")).group(1) == b"1.0"
