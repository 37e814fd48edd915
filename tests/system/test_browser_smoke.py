"""Smoke test of the browser tooling: headless Chromium loads the login page
and the main menu from the module; the screenshots are kept in
test-artifacts/."""

from browser import ARTIFACTS, base_url, require_browser, run_flow
from web_client import join_station


def test_main_menu_in_a_browser(module):
    require_browser()
    endpoint = join_station(module)
    result = run_flow("smoke_main_page", base_url(endpoint))
    assert result["loginStatus"] == 200
    assert result["loginType"] == "text/html"
    assert result["menuStatus"] == 200
    assert result["menuUrl"].endswith("/s2web/tarko310_main.html")
    for shot in ("login-page.png", "main-menu.png"):
        data = (ARTIFACTS / shot).read_bytes()
        assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 1000
