"""Opens a run's HTML report from file:// in Debian's headless chromium (through chromium-driver
and python3-selenium) and checks what a person looking at a failed run relies on.

Usage: html_report_check.py REPORT.html LINES FAILED_LINE [SCREENSHOT.png]
LINES: the script's step lines, comma-separated, each listed once in the timeline; FAILED_LINE:
the one step marked failed. Every picture must decode (naturalWidth > 0), the console must show
no error, and nothing but file: and data: may be asked for. SCREENSHOT: the page as shown.
"""
import json
import os
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1280,1400", "--hide-scrollbars"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def main(report, lines, failed_line, screenshot=None):
    want = [int(line) for line in lines.split(",")]
    driver = browser()
    try:
        driver.get("file://" + os.path.abspath(report))
        steps = driver.find_elements(By.CSS_SELECTOR, "table.timeline tr.step")
        listed = [int(step.get_attribute("data-line")) for step in steps]
        assert listed == want, f"steps listed {listed}, the script's {want}"
        failed = driver.find_elements(By.CSS_SELECTOR, "table.timeline tr.step.failed")
        assert [int(f.get_attribute("data-line")) for f in failed] == [int(failed_line)], \
            f"marked failed: {[f.get_attribute('data-line') for f in failed]}"
        assert "failed" in failed[0].find_element(By.CSS_SELECTOR, "td.outcome").text
        pictures = driver.execute_script(
            "return Array.from(document.images).map(i => [i.alt, i.complete, i.naturalWidth]);")
        assert len(pictures) >= 3, f"pictures: {pictures}"
        broken = [alt for alt, complete, width in pictures if not complete or width <= 0]
        assert not broken, f"pictures that do not decode: {broken}"
        errors = [entry for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
        assert not errors, f"console errors: {errors}"
        asked = [json.loads(entry["message"])["message"]["params"]["request"]["url"]
                 for entry in driver.get_log("performance")
                 if '"Network.requestWillBeSent"' in entry["message"]]
        remote = [url for url in asked if not url.startswith(("file:", "data:"))]
        assert not remote, f"the page asked the network for {remote}"
        if screenshot:
            driver.save_screenshot(screenshot)
    finally:
        driver.quit()
    print(f"{report}: {len(listed)} steps, line {failed_line} marked failed, "
          f"{len(pictures)} pictures decode, no console errors, no network")


if __name__ == "__main__":
    main(*sys.argv[1:])
