"""Browser flows under pytest: runs tests/browser/run_flow.js (playwright-core
driving the system's headless Chromium) and returns the flow's result.
Screenshots go to the build directory's test-artifacts/."""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

from conftest import REPO, SIM

BROWSER_DIR = REPO / "tests" / "browser"
CHROMIUM = os.environ.get("TARKO_CHROMIUM", "/usr/bin/chromium")
ARTIFACTS = pathlib.Path(SIM).resolve().parent / "test-artifacts"


def require_browser():
    """Skip (with the reason) when the browser tooling is not installed."""
    missing = [what for what, ok in (
        ("node", shutil.which("node")),
        (CHROMIUM, os.access(CHROMIUM, os.X_OK)),
        ("tests/browser/node_modules/playwright-core (make deps)",
         (BROWSER_DIR / "node_modules" / "playwright-core").is_dir()),
    ) if not ok]
    if missing:
        pytest.skip("browser tests need " + ", ".join(missing))


def run_flow(flow, base_url, args=None, timeout=150):
    """Run tests/browser/flows/<flow>.js against base_url; its result."""
    require_browser()
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    cmd = [shutil.which("node"), str(BROWSER_DIR / "run_flow.js"), str(BROWSER_DIR / "flows" / f"{flow}.js"),
           base_url, str(ARTIFACTS), json.dumps(args or {})]
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout, cwd=BROWSER_DIR)
    assert proc.returncode == 0, f"flow {flow} failed:\n{proc.stderr}\n{proc.stdout}"
    lines = [line for line in proc.stdout.splitlines() if line.startswith("RESULT ")]
    assert lines, proc.stdout
    return json.loads(lines[-1][len("RESULT "):])


def base_url(endpoint):
    address, port = endpoint
    return f"http://{address}:{port}"
