"""Drives the served page in headless Chromium for serve_browser.sh.

serve_browser.py PORT look LCD.png GLASS.png [SHOT.png]: the canvas equals the glass and its
    large mirror lights exactly the LCD dots lcd-dump wrote
serve_browser.py PORT press X Y: clicks the canvas there and waits until the server answered
    (the press is checked in the packet log by the caller; a view-only page gets its notice)
serve_browser.py PORT token WRONG RIGHT: the wrong token is refused, the right one watches
Exit status 0 when what was asked held, 1 with the reason otherwise.
"""

import struct
import sys
import tempfile
import time
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.support.ui import WebDriverWait

WAIT = 60  # seconds: far more than a loaded machine takes
CLOCK_TOP = 430


def read_png(path):
    """Width, height and rows of (r, g, b) of an 8-bit PNG: RGB, RGBA, grey or 1-bit grey."""
    data = open(path, "rb").read()
    pos, chunks, head = 8, b"", None
    while pos < len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        pos += 12 + size
    width, height, depth, colour = head[0], head[1], head[2], head[3]
    channels = {0: 1, 2: 3, 6: 4}[colour]
    raw = zlib.decompress(chunks)
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = prev[i], prev[i - step] if i >= step else 0
            p = a + b - c
            pred = [0, a, b, (a + b) // 2,
                    a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c)
                    else b if abs(p - b) <= abs(p - c) else c][kind]
            line[i] = (line[i] + pred) & 0xFF
        prev = line
        if depth == 1:
            px = [255 if line[x // 8] >> (7 - x % 8) & 1 else 0 for x in range(width)]
            rows.append([(v, v, v) for v in px])
        else:
            rows.append([tuple(line[x * channels:x * channels + 3]) if channels >= 3
                         else (line[x],) * 3 for x in range(width)])
    return width, height, rows


def browser():
    options = Options()
    for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                 "--window-size=1000,700", "--user-data-dir=" + tempfile.mkdtemp()):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def wait_for(driver, script, what):
    try:
        WebDriverWait(driver, WAIT, 0.1).until(lambda d: d.execute_script(script))
    except Exception:
        state = driver.execute_script("return JSON.stringify(window.panel)")
        sys.exit(f"the page did not come to {what} (panel: {state})")


def canvas_rows(driver):
    """The canvas as rows of (r, g, b), as the page drew it."""
    flat = driver.execute_script("""
        const c = document.getElementById('glass');
        return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);""")
    width = driver.execute_script("return document.getElementById('glass').width")
    return [[tuple(flat[(y * width + x) * 4:(y * width + x) * 4 + 3]) for x in range(width)]
            for y in range(len(flat) // 4 // width)]


def open_page(driver, port):
    driver.get(f"http://127.0.0.1:{port}/")


def watch(driver, port):
    open_page(driver, port)
    wait_for(driver, "return window.panel.frames > 0 && window.panel.link === 'connected'"
                     " && window.panel.shown === true", "show the connected panel")


def lit(pixel):
    r, g, b = pixel
    return r > 128 and g < 100 and b < 100


def look(driver, port, lcd_path, glass_path, shot=None):
    watch(driver, port)
    # The clock line below CLOCK_TOP tells how long ago the link came, so it moves on its own.
    _, _, glass = read_png(glass_path)
    glass = glass[:CLOCK_TOP]
    # Frames may still be on their way: the canvas comes to the glass.
    deadline = time.time() + WAIT
    while (canvas := canvas_rows(driver)[:CLOCK_TOP]) != glass:
        if time.time() > deadline:
            diff = [(x, y) for y, (ra, rb) in enumerate(zip(canvas, glass))
                    for x, (a, b) in enumerate(zip(ra, rb)) if a != b]
            xs, ys = [x for x, _ in diff], [y for _, y in diff]
            x, y = diff[0]
            sys.exit(f"the canvas differs from the glass in {len(diff)} pixels, within "
                     f"x {min(xs)}-{max(xs)}, y {min(ys)}-{max(ys)} (first: {canvas[y][x]} on "
                     f"the page, {glass[y][x]} on the glass)")
        time.sleep(0.2)
    if shot:
        driver.save_screenshot(shot)
    width, height, lcd = read_png(lcd_path)
    # The full view's large mirror: dot (x, y) is the 2 x 2 block at (78 + 2x, 29 + 2y) give or
    # take a row; the offset that makes the lit blocks and the shown dots one set is found.
    left, top, right, bottom = 93, 61, 93 + 614, 61 + 210
    red = {(x, y) for y in range(top, bottom) for x in range(left, right) if lit(canvas[y][x])}
    for offset in range(-2, 3):
        shown = {(x, y) for y in range(height) for x in range(width) if lcd[y][x][0] < 128
                 and left <= 78 + 2 * x < right and top <= 29 + 2 * y + offset < bottom}
        blocks = {((x - 78) // 2, (y - 29 - offset) // 2) for x, y in red}
        if blocks == shown and shown:
            return
    sys.exit(f"the canvas's lit mirror ({len(red)} pixels) does not show lcd-dump's dots")


def press(driver, port, x, y):
    watch(driver, port)
    glass = driver.find_element(By.ID, "glass")
    rect = glass.rect
    dx = (x + 0.5) * rect["width"] / 800 - rect["width"] / 2
    dy = (y + 0.5) * rect["height"] / 480 - rect["height"] / 2
    ActionChains(driver).move_to_element_with_offset(glass, int(dx), int(dy)).click().perform()
    # The server answers a view-only page's press; a pressing one's the caller checks in the log.
    if not driver.execute_script("return window.panel.control"):
        wait_for(driver, "return window.panel.notice.startsWith('view-only')", "say view-only")


def token(driver, port, wrong, right):
    for guess, want in ((wrong, "refused"), (right, "watching")):
        open_page(driver, port)
        wait_for(driver, "return document.getElementById('login').style.display === 'flex'",
                 "ask for the token")
        driver.find_element(By.ID, "token").send_keys(guess + "\n")
        if want == "refused":
            wait_for(driver, "return window.panel.refused === 'wrong token'", "refuse")
            if driver.execute_script("return window.panel.frames") != 0:
                sys.exit("a refused page was sent frames")
        else:
            wait_for(driver, "return window.panel.frames > 0", "watch with the right token")


def main():
    port, mode, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    driver = browser()
    try:
        if mode == "look":
            look(driver, port, *args)
        elif mode == "press":
            press(driver, port, int(args[0]), int(args[1]))
        elif mode == "token":
            token(driver, port, *args)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
