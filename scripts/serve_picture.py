"""Makes docs/serve-page.png, the README's picture of the page of `korvel serve`: the command
serves the built-in sample, Debian's chromium (headless, through chromium-driver) opens the
printed address, turns the mesh a little, clicks a cell, chooses the worst cells by a condition,
and takes a screenshot.

    .venv/bin/python scripts/serve_picture.py [docs/serve-page.png]
"""
from __future__ import annotations

import re
import signal
import subprocess
import sys
import time
from pathlib import Path

from selenium import webdriver
from selenium.webdriver import ActionChains
from selenium.webdriver.common.keys import Keys


def main(target="docs/serve-page.png"):
    server = subprocess.Popen([sys.executable, "-m", "korvel", "serve", "--edges", "--clip", "y>0.45",
                               "--color", "quality:scaled_jacobian"], stdout=subprocess.PIPE, text=True)
    try:
        url = None
        while url is None:
            line = server.stdout.readline()
            if not line:
                raise SystemExit("korvel serve ended before it printed its address")
            found = re.search(r"http://\S+", line)
            url = found.group(0) if found else None
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1100,760",
                         "--force-device-scale-factor=1"):
            options.add_argument(argument)
        driver = webdriver.Chrome(service=webdriver.ChromeService(executable_path="/usr/bin/chromedriver"),
                                  options=options)
        try:
            driver.get(url)
            still = "const h = window.korvelView && window.korvelView.lastHeader; return !!(h && h.still)"
            deadline = time.monotonic() + 120
            while not driver.execute_script(still):
                assert time.monotonic() < deadline, "no picture on the page"
                time.sleep(0.1)
            canvas = driver.find_element("css selector", "canvas")
            ActionChains(driver).move_to_element(canvas).click_and_hold().move_by_offset(-60, 12).release().perform()
            time.sleep(0.5)
            ActionChains(driver).move_to_element_with_offset(canvas, 40, 20).click().perform()
            while not (driver.execute_script(still) and driver.execute_script("return !!window.korvelView.picked")):
                assert time.monotonic() < deadline, "the click was not answered"
                time.sleep(0.1)
            driver.find_element("css selector", ".korvel-where").send_keys("quality:scaled_jacobian < 0.45", Keys.ENTER)
            chosen = "return document.querySelector('.korvel-chosen').textContent.endsWith('cells')"
            while not (driver.execute_script(still) and driver.execute_script(chosen)):
                assert time.monotonic() < deadline, "the condition was not shown"
                time.sleep(0.1)
            time.sleep(0.5)
            Path(target).parent.mkdir(parents=True, exist_ok=True)
            driver.save_screenshot(str(target))
        finally:
            driver.quit()
    finally:
        server.send_signal(signal.SIGINT)
        server.wait(timeout=60)
    print(f"Wrote {target}")


if __name__ == "__main__":
    main(*sys.argv[1:])
