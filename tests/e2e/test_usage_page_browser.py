"""The usage page in a real headless Chromium: after two accounts moved bytes, it lists the busier one
first and draws the last hour's traffic and live relays as SVG of its own, with no script."""
import os
import tempfile
import unittest

from selenium.webdriver.common.by import By

import harness
from browser import CONSOLE, InBrowser
from harness import echo_round_trip, open_relay
from console_client import WEBPASS

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"


class UsagePageInBrowser(InBrowser, harness.NodeCase):
    accounts = ["light pw 5 - -", "heavy pw 5 - -"]
    node_args = ["-webpass", WEBPASS]
    node_env = dict(os.environ, RELAYNODE_USAGE_REPORT="0", RELAYNODE_TEST_USAGE_SAMPLE_SECONDS="1")

    def test_top_accounts_and_the_hours_charts(self):
        for user, size in (("light", 20_000), ("heavy", 2_000_000)):
            s, reply = open_relay(user, "pw", "127.0.0.1", self.echo.port)
            self.assertEqual(reply, SUCCESS)
            self.assertTrue(echo_round_trip(s, size))
            s.close()
        self.log_in_from("/diag/usage")
        b = self.browser

        def rows():
            b.get(CONSOLE + "/diag/usage")
            return [r.find_elements(By.TAG_NAME, "td")[0].text for r in b.find_elements(By.CSS_SELECTOR, "tr")[1:]]

        self.wait.until(lambda d: rows() == ["heavy", "light"])
        charts = b.find_elements(By.TAG_NAME, "svg")
        self.assertEqual(len(charts), 2)
        for chart in charts:
            self.assertTrue(chart.find_element(By.TAG_NAME, "polyline").get_attribute("points").strip())
        self.assertEqual(b.find_elements(By.TAG_NAME, "script"), [])
        shot = os.path.join(os.environ.get("RELAYNODE_BUILD_DIR", tempfile.gettempdir()), "usage-page.png")
        self.assertTrue(b.save_screenshot(shot))


if __name__ == "__main__":
    unittest.main()
