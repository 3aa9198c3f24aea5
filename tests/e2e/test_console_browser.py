"""The console in a real headless Chromium: log in through the form, see an account with two live
relays, cut them with the account's disconnect link, and see its count back at 0 after a reload."""
import os
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

import harness
from browser import CONSOLE, InBrowser
from harness import closed_by_peer, open_relay
from console_client import WEBPASS

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"


class ConsoleInBrowser(InBrowser, harness.NodeCase):
    accounts = ["carol pw 5 100 200"]
    node_args = ["-webpass", WEBPASS]

    def body(self):
        return self.browser.find_element(By.TAG_NAME, "body").text

    def test_log_in_see_two_relays_and_cut_them(self):
        relays = [open_relay("carol", "pw", "127.0.0.1", self.echo.port) for _ in range(2)]
        try:
            for _, reply in relays:
                self.assertEqual(reply, SUCCESS)
            self.log_in_from("/")
            b = self.browser
            line = "用户id: carol ,最大上传(KB): 100 ,最大下载(KB): 200 ,最大连接数: 5 ,当前连接数: {} [断开]"
            self.assertIn(line.format(2), self.body())
            self.assertIn("当前服务器总连接数: 2", self.body())
            shot = os.path.join(os.environ.get("RELAYNODE_BUILD_DIR", tempfile.gettempdir()), "console-status.png")
            self.assertTrue(b.save_screenshot(shot))

            b.find_element(By.LINK_TEXT, "断开").click()
            self.wait.until(lambda d: self.body() == "执行完成")
            for s, _ in relays:
                self.assertTrue(closed_by_peer(s))

            b.get(CONSOLE + "/status")
            deadline = time.monotonic() + 5
            while line.format(0) not in self.body() and time.monotonic() < deadline:
                time.sleep(0.1)
                b.refresh()
            self.assertIn(line.format(0), self.body())
        finally:
            for s, _ in relays:
                s.close()


if __name__ == "__main__":
    unittest.main()
