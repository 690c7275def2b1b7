#!/usr/bin/env python3
"""The listing page in a real browser.

Starts quillon with the listing enabled on a fixture folder, drives Debian's
headless Chromium over the DevTools protocol (through --remote-debugging-pipe,
so nothing but the standard library is needed), and checks what a person would
see: rows in the expected order after clicking the column links, hostile file
names shown as text with no script run, and a screenshot written for a reviewer.

usage: listing_browser.py QUILLON_BINARY OUTPUT_DIR
Exits 77 (skipped) with a message when Chromium is not installed or cannot start.
"""

import base64
import fcntl
import json
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

SKIP = 77
# Each wait on the browser or the server is bounded, so a hang fails the test.
STEP_TIMEOUT = 30.0

HOSTILE_IMG = "<img src=x onerror=alert(1)>"
HOSTILE_JS = "javascript:alert(1)"

# name -> (size in bytes, modification time); directories have size None.
FIXTURE = {
    "alpha.txt": (3000, 1_600_000_000),
    "Beta.md": (10, 1_650_000_000),
    "gamma.bin": (500_000, 1_500_000_000),
    "a b#1.txt": (700, 1_550_000_000),
    HOSTILE_IMG: (1, 1_400_000_000),
    HOSTILE_JS: (2, 1_450_000_000),
    "docs": (None, 1_700_000_000),
    "zeta": (None, 1_300_000_000),
}


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_fixture(root):
    folder = os.path.join(root, "fixture")
    os.makedirs(folder)
    for name, (size, mtime) in FIXTURE.items():
        path = os.path.join(folder, name)
        if size is None:
            os.mkdir(path)
        else:
            with open(path, "wb") as f:
                f.write(b"x" * size)
        os.utime(path, (mtime, mtime))
    return folder


def start_quillon(binary, work, data):
    port = free_port()
    config = os.path.join(work, "config.yaml")
    with open(config, "w") as f:
        f.write(f"address: 127.0.0.1\nport: {port}\ndirectory: {data}\npermissions: R\n"
                "listing:\n  enabled: true\n")
    log = open(os.path.join(work, "server.log"), "wb")
    proc = subprocess.Popen([binary, "-c", config], stdout=log, stderr=subprocess.STDOUT, cwd=work)
    url = f"http://127.0.0.1:{port}/"
    deadline = time.monotonic() + STEP_TIMEOUT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            fail("quillon exited: " + open(os.path.join(work, "server.log")).read())
        try:
            urllib.request.urlopen(url, timeout=2).close()
            return proc, url
        except OSError:
            time.sleep(0.1)
    proc.terminate()
    fail("quillon did not answer")


class Browser:
    """Headless Chromium spoken to over the DevTools pipe: JSON messages,
    each ended by a NUL byte, on descriptors 3 (to the browser) and 4 (from it)."""

    def __init__(self, chromium, profile, log_path):
        def high(fd):
            # Above 9, so that putting the ends on 3 and 4 cannot overwrite either.
            moved = fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10)
            os.close(fd)
            return moved

        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        r, w = high(to_child_r), high(from_child_w)
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen(
            ["/bin/bash", "-c", f'exec "$0" "$@" 3<&{r} 4>&{w} {r}<&- {w}>&-', chromium,
             "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", "--user-data-dir=" + profile, "--remote-debugging-pipe",
             "--window-size=1000,640", "about:blank"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.log, pass_fds=(r, w))
        os.close(r)
        os.close(w)
        self.buf = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        try:
            self.send("Browser.close", session=False, wait=False)
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.to_child)
        os.close(self.from_child)
        self.log.close()

    def _read_message(self, deadline):
        while b"\0" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no answer from the browser")
            ready, _, _ = select.select([self.from_child], [], [], left)
            if ready:
                chunk = os.read(self.from_child, 65536)
                if not chunk:
                    raise EOFError("the browser went away")
                self.buf += chunk
        msg, self.buf = self.buf.split(b"\0", 1)
        return json.loads(msg)

    def send(self, method, params=None, session=True, wait=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_child, json.dumps(msg).encode() + b"\0")
        if not wait:
            return None
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self._event(reply)

    def _event(self, msg):
        if "method" not in msg:
            return
        self.events.append(msg)
        if msg["method"] == "Page.javascriptDialogOpening":
            # A dialog would block the page; dismiss it and let the test fail on it.
            self.send("Page.handleJavaScriptDialog", {"accept": False}, wait=False)

    def wait_event(self, method):
        deadline = time.monotonic() + STEP_TIMEOUT
        while True:
            for i, e in enumerate(self.events):
                if e["method"] == method:
                    del self.events[i]
                    return e
            self._event(self._read_message(deadline))

    def attach(self):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": 1000, "height": 640, "deviceScaleFactor": 1, "mobile": False})

    def evaluate(self, expression):
        res = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        if "exceptionDetails" in res:
            raise RuntimeError(f"{expression}: {res['exceptionDetails']}")
        return res["result"].get("value")

    def evaluate_async(self, expression):
        res = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in res:
            raise RuntimeError(f"{expression}: {res['exceptionDetails']}")
        return res["result"].get("value")

    def load(self, action):
        """Runs `action` (which starts a navigation) and waits until the new page has loaded."""
        self.events = [e for e in self.events if e["method"] != "Page.loadEventFired"]
        action()
        self.wait_event("Page.loadEventFired")

    def goto(self, url):
        self.load(lambda: self.send("Page.navigate", {"url": url}))

    def click(self, selector):
        self.load(lambda: self.evaluate(f"document.querySelector({json.dumps(selector)}).click()"))


def no_dialogs(browser):
    dialogs = [e for e in browser.events if e["method"] == "Page.javascriptDialogOpening"]
    if dialogs:
        fail(f"a script ran: {dialogs[0]['params'].get('message')!r}")


ROWS_JS = "JSON.stringify([...document.querySelectorAll('#list tbody tr')].map(r => r.querySelector('td.link a').textContent))"


def expected_rows(key, desc):
    """Directories first; then by key in the order, ties by lower-cased name ascending."""
    def lower(n):
        return n.lower().encode()

    dirs = sorted((n for n, (s, _) in FIXTURE.items() if s is None), key=lower)
    files = sorted((n for n, (s, _) in FIXTURE.items() if s is not None), key=lower)
    if key == "name":
        dirs.sort(key=lower, reverse=desc)
        files.sort(key=lower, reverse=desc)
    elif key == "size":
        # The fixture's directories are empty and so of equal size: name order.
        files.sort(key=lambda n: FIXTURE[n][0], reverse=desc)
    else:
        dirs.sort(key=lambda n: FIXTURE[n][1], reverse=desc)
        files.sort(key=lambda n: FIXTURE[n][1], reverse=desc)
    return ["../"] + [d + "/" for d in dirs] + files


def main():
    if len(sys.argv) != 3:
        fail(__doc__)
    binary, outdir = os.path.abspath(sys.argv[1]), sys.argv[2]
    chromium = shutil.which("chromium")
    if chromium is None:
        print("SKIP: chromium is not installed (Debian package chromium); the listing was not checked in a browser")
        return SKIP
    os.makedirs(outdir, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="quillon-browser-") as work:
        data = os.path.join(work, "data")
        os.makedirs(data)
        make_fixture(data)
        server, base = start_quillon(binary, work, data)
        profile = os.path.join(work, "profile")
        os.makedirs(profile)
        browser = None
        try:
            try:
                browser = Browser(chromium, profile, os.path.join(work, "chromium.log"))
                browser.attach()
            except (OSError, EOFError, TimeoutError, RuntimeError) as e:
                print(f"SKIP: chromium could not start ({e}); the listing was not checked in a browser")
                log = os.path.join(work, "chromium.log")
                if os.path.exists(log):
                    print(open(log, errors="replace").read()[-2000:])
                return SKIP

            page = base + "fixture/"
            browser.goto(page)
            title = browser.evaluate("document.title")
            if title != "Index of /fixture/":
                fail(f"title {title!r}")
            # Hostile names are text: no image element, no dialog, links to the files themselves.
            if browser.evaluate("document.images.length") != 0:
                fail("a file name became an image element")
            browser.evaluate_async("new Promise(r => setTimeout(r, 0))")  # lets a pending onerror run
            no_dialogs(browser)
            rows = json.loads(browser.evaluate(ROWS_JS))
            if rows != expected_rows("date", True):
                fail(f"default order: {rows}")
            hrefs = json.loads(browser.evaluate(
                "JSON.stringify([...document.querySelectorAll('#list tbody td.link a')].map(a => a.href))"))
            for name, want in ((HOSTILE_IMG, "%3Cimg%20src=x%20onerror=alert%281%29%3E"),
                               (HOSTILE_JS, "javascript:alert%281%29"), ("a b#1.txt", "a%20b%231.txt")):
                if page + want not in hrefs:
                    fail(f"link of {name!r} is not {page + want!r}: {hrefs}")
            if any(not h.startswith(base) for h in hrefs):
                fail(f"a link leaves the server: {hrefs}")

            browser.send("Page.captureScreenshot", {"format": "png"})  # settles fonts before the real shot
            shot = browser.send("Page.captureScreenshot", {"format": "png"})["data"]
            path = os.path.join(outdir, "listing.png")
            with open(path, "wb") as f:
                f.write(base64.b64decode(shot))
            print("screenshot: " + os.path.abspath(path))

            # The column links as a person uses them: click, and click again to flip.
            steps = [
                ("th.size a", "?C=S&O=A", ("size", False), "File Size \u2191"),
                ("th.size a", "?C=S&O=D", ("size", True), "File Size \u2193"),
                ("th:first-child a", "?C=N&O=A", ("name", False), "File Name \u2191"),
                ("th:first-child a", "?C=N&O=D", ("name", True), "File Name \u2193"),
                ("th.date a", "?C=M&O=A", ("date", False), "Date \u2191"),
            ]
            for selector, search, (key, desc), label in steps:
                browser.click(selector)
                got = browser.evaluate("location.search")
                if got != search:
                    fail(f"after clicking {selector}: location.search {got!r}, want {search!r}")
                rows = json.loads(browser.evaluate(ROWS_JS))
                if rows != expected_rows(key, desc):
                    fail(f"{search}: rows {rows}, want {expected_rows(key, desc)}")
                head = browser.evaluate(f"document.querySelector({json.dumps(selector)}).textContent")
                if head != label:
                    fail(f"{search}: head {head!r}, want {label!r}")

            # Every row links over http to the server, and a name's link fetches that
            # very file.
            protocols = json.loads(browser.evaluate(
                "JSON.stringify([...new Set([...document.querySelectorAll('#list a')].map(a => a.protocol))])"))
            if protocols != ["http:"]:
                fail(f"link protocols {protocols}")
            for name, body in ((HOSTILE_IMG, "x"), (HOSTILE_JS, "xx"), ("a b#1.txt", "x" * 700)):
                got = browser.evaluate_async(
                    f"fetch(document.querySelector('a[title=\"' + CSS.escape({json.dumps(name)}) + '\"]').href)"
                    ".then(r => r.text())")
                if got != body:
                    fail(f"the link of {name!r} fetched {got!r}, want {body!r}")
            no_dialogs(browser)
            print("ok: order, sort links, escaping and screenshot checked in " +
                  browser.evaluate("navigator.userAgent"))
            return 0
        finally:
            if browser is not None:
                browser.close()
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()


if __name__ == "__main__":
    sys.exit(main())
