"""A small client of the browser's DevTools protocol for the system tests: starts Debian's headless chromium on
a scratch profile with its remote-debugging port on loopback, attaches to its page over a WebSocket
(python3-websockets), sends commands and keeps every event, and ends the browser when done."""

import asyncio
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import requests

try:
    import websockets
except ImportError:  # another python3 ahead of Debian's on the path: use the Debian package's module
    sys.path.append("/usr/lib/python3/dist-packages")
    import websockets

FLAGS = ["--headless=new", "--no-first-run", "--disable-background-networking", "--disable-component-update",
         "--disable-default-apps", "--disable-sync", "--disable-extensions", "--disable-gpu", "--mute-audio",
         "--disable-dev-shm-usage",
         "--no-default-browser-check", "--metrics-recording-only", "--password-store=basic",
         "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "--window-size=1280,900"]


def browser_binary():
    """The chromium executable on the path, or None."""
    return shutil.which("chromium")


class Browser:
    """One headless chromium process; use as a context manager so that it always ends."""

    def __init__(self, timeout=30):
        self.profile = tempfile.mkdtemp(prefix="velmora-chromium-")
        args = [browser_binary(), *FLAGS, f"--user-data-dir={self.profile}"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # chromium refuses to start as root otherwise
        args.append("about:blank")
        self.log = open(os.path.join(self.profile, "browser.log"), "w+", encoding="utf-8", errors="replace")
        self.proc = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)
        self.port = self._port(timeout)

    def _port(self, timeout):
        # The browser names its chosen port in the first line of this file once it listens.
        path = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"chromium ended at start ({self.proc.returncode}): {self.output()[-2000:]}")
            try:
                with open(path, encoding="utf-8") as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            except OSError:
                pass
            time.sleep(0.1)
        raise RuntimeError("chromium did not open its DevTools port in time")

    def output(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    def page_socket(self, timeout=20):
        """The DevTools WebSocket address of the browser's first page (which may open just after the port)."""
        deadline = time.monotonic() + timeout
        while True:
            targets = requests.get(f"http://127.0.0.1:{self.port}/json/list", timeout=10).json()
            for target in targets:
                if target.get("type") == "page":
                    return target["webSocketDebuggerUrl"]
            if time.monotonic() >= deadline:
                raise RuntimeError(f"no page among the browser's targets: {targets}")
            time.sleep(0.1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Page:
    """A DevTools session on one page: commands by name, and the events received so far by method name."""

    def __init__(self, socket):
        self.socket = socket
        self.next_id = 0
        self.events = []

    @classmethod
    async def attach(cls, url):
        return cls(await websockets.connect(url, max_size=None, open_timeout=10))

    async def call(self, method, timeout=20, **params):
        self.next_id += 1
        sent = self.next_id
        await self.socket.send(json.dumps({"id": sent, "method": method, "params": params}))
        deadline = time.monotonic() + timeout
        while True:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no answer to {method}")
            message = json.loads(await asyncio.wait_for(self.socket.recv(), remaining))
            if "id" not in message:
                self.events.append(message)
            elif message["id"] == sent:
                if "error" in message:
                    raise RuntimeError(f"{method} failed: {message['error']}")
                return message.get("result", {})

    async def wait_event(self, method, timeout=20):
        """The first event of that name, including one already received."""
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event.get("method") == method:
                    return event
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise TimeoutError(f"no {method} event")
            try:
                message = json.loads(await asyncio.wait_for(self.socket.recv(), remaining))
            except asyncio.TimeoutError:
                continue
            if "id" not in message:
                self.events.append(message)

    async def evaluate(self, expression):
        result = await self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result.get("result", {}).get("value")

    async def wait_until(self, expression, timeout=30):
        """Evaluates the expression until it is true; its last value."""
        deadline = time.monotonic() + timeout
        while True:
            value = await self.evaluate(expression)
            if value or time.monotonic() >= deadline:
                return value
            await asyncio.sleep(0.2)

    def requests(self):
        """The address of every request the page made so far."""
        return [e["params"]["request"]["url"] for e in self.events if e.get("method") == "Network.requestWillBeSent"]

    async def close(self):
        await self.socket.close()
