"""A headless Chromium for the console's browser tests, one per test, with a profile of its own."""
import shutil
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from console_client import PORT, WEBPASS, wait_console

CONSOLE = f"http://127.0.0.1:{PORT}"

CHROMIUM_ARGS = ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--window-size=1280,600")


class InBrowser:
    """Mixed into a test case: setUp waits for the console and opens .browser (with .wait), tearDown
    closes it."""

    def setUp(self):
        self.assertTrue(wait_console())
        self.profile = tempfile.mkdtemp(prefix="relaynode-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for arg in CHROMIUM_ARGS + (f"--user-data-dir={self.profile}",):
            options.add_argument(arg)
        self.browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.wait = WebDriverWait(self.browser, 10)

    def tearDown(self):
        self.browser.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def log_in_from(self, path):
        """Opens path, is sent to the login form, logs in there and lands on the status page."""
        b = self.browser
        b.get(CONSOLE + path)
        self.wait.until(lambda d: d.current_url == CONSOLE + "/login")
        b.find_element(By.NAME, "password").send_keys(WEBPASS)
        b.find_element(By.CSS_SELECTOR, "input[type=submit]").click()
        self.wait.until(lambda d: d.current_url == CONSOLE + "/status")
