#!/usr/bin/env python3
"""report.html in a real browser: Debian's headless Chromium, driven by chromedriver (Debian's
chromium-driver) through Selenium (python3-selenium).

  browser_test.py --sim LODESTAR64_SIM --sample examples/sample-machine.json --work DIR

A generated fleet with an unreadable capture and one whose name is markup is replayed; the page
must list every PC (the markup as text), sort by a column's head both ways, filter by the box,
show a PC's plan on a click (with its devices), and log no error to the console. Exit status 0
when all hold, 1 otherwise.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

HERE = Path(__file__).resolve().parent
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", f"--user-data-dir={profile}"):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def table(driver):
    return [[cell.text for cell in row.find_elements(By.TAG_NAME, "td")]
            for row in driver.find_elements(By.CSS_SELECTOR, "#pcs tbody tr")]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--sample", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    fleet = work / "fleet"
    subprocess.run([sys.executable, str(HERE / "make_fleet.py"), "--sample", args.sample,
                    "--out", str(fleet), "--pcs", "14", "--max-infs", "20", "--unreadable", "1"],
                   check=True)
    markup = "<img src=x onerror=alert(1)>"
    shutil.copytree(fleet / "pc-01", fleet / markup)
    subprocess.run([args.sim, "--fleet", str(fleet), "--", "x|0|C:\\Drivers\\Pkg"],
                   capture_output=True, check=False)
    report = json.loads((fleet / "report.json").read_text())
    names = sorted(pc["name"] for pc in report["pcs"])

    with tempfile.TemporaryDirectory() as profile:
        driver = browser(profile)
        try:
            driver.get((fleet / "report.html").resolve().as_uri())
            rows = table(driver)
            check(sorted(row[0] for row in rows) == names, f"the table shows {rows}")
            check(not driver.find_elements(By.CSS_SELECTOR, "#pcs img"), "markup in a name ran")
            check(driver.find_element(By.ID, "shown").text == f"{len(names)} of {len(names)} PCs",
                  "the count of PCs shown")
            check(len(driver.find_elements(By.CSS_SELECTOR, "#chart .bar")) ==
                  len({pc["status"] if pc["status"] != "replayed" else pc["exit_code"]
                       for pc in report["pcs"]}), "one bar per outcome")

            head = driver.find_element(By.CSS_SELECTOR, "th[data-key=devices]")
            head.click()
            up = [int(row[2]) for row in table(driver)]
            check(up == sorted(up), f"sorted up by devices: {up}")
            head.click()
            down = [int(row[2]) for row in table(driver)]
            check(down == sorted(up, reverse=True), f"sorted down by devices: {down}")
            driver.find_element(By.CSS_SELECTOR, "th[data-key=name]").click()
            check([row[0] for row in table(driver)] == names, "sorted by name again")

            box = driver.find_element(By.ID, "filter")
            box.send_keys("unreadable")
            check([row[1] for row in table(driver)] == ["unreadable"], "filtered to unreadable")
            box.clear()
            box.send_keys("pc-1")
            check(sorted(row[0] for row in table(driver)) ==
                  [n for n in names if "pc-1" in n], "filtered by name")
            box.clear()
            box.send_keys(" ")  # an input event: the filter is empty again
            box.clear()
            box.send_keys("\b")
            check(len(table(driver)) == len(names), "the whole table again")

            pc = max(report["pcs"], key=lambda p: len(p["devices_removed"]))
            driver.find_element(By.CSS_SELECTOR, f'#pcs tbody tr[data-name="{pc["name"]}"]').click()
            plan = driver.find_element(By.ID, "plan")
            check(plan.is_displayed(), "the plan is shown")
            text = plan.text
            check(pc["name"] in text and f"Devices removed: {len(pc['devices_removed'])}" in text,
                  f"the plan of {pc['name']}: {text[:300]}")
            check(all(d["instance_id"] in text for d in pc["devices_removed"]),
                  "the plan lists the devices removed")

            errors = [entry for entry in driver.get_log("browser")
                      if entry["level"] in ("SEVERE", "ERROR")]
            check(not errors, f"console errors: {errors}")
        finally:
            driver.quit()

    print(f"browser test: {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
