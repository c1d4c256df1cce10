"""Shared pieces of the system tests: a velmora-node process with its output, and the ok/FAIL tally whose
closing line is "N passed, N failed"."""

import os
import re
import signal
import subprocess
import threading
import time

import sntp_responder
from ports import free_port

START_TIMEOUT = 60
STOP_TIMEOUT = 30
ANSI = re.compile(r"\x1b\[[0-9;]*m")


class Tally:
    """Counts the checks of one test script."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, what):
        if condition:
            self.passed += 1
            print(f"ok   {what}")
        else:
            self.failed += 1
            print(f"FAIL {what}")

    def finish(self, nodes=()):
        """Prints the outputs of the nodes when a check failed, then the closing line; the exit code."""
        if self.failed:
            for i, node in enumerate(nodes):
                print(f"--- output of start {i + 1} ---\n{node.text()}")
        print(f"{self.passed} passed, {self.failed} failed")
        return 1 if self.failed else 0


def kill_all(nodes):
    """Ends every node that still runs."""
    for node in nodes:
        if node.proc.poll() is None:
            node.proc.kill()
            node.proc.wait()


def wait_until(condition, timeout, step=0.2):
    """Polls condition every step seconds until it holds or timeout seconds pass; then its last answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def describe(peer_binary, secret):
    """(public key, address) of a secret key, as the test peer derives them."""
    out = subprocess.run([peer_binary, f"--peer.describe-key={secret}"], capture_output=True, text=True,
                         timeout=30).stdout
    _, public, address = out.split()
    return public, address


def isolated(args):
    """The node's own peer-to-peer and HTTP ports and itself as its only root node, unless the test chose them:
    nodes of tests running side by side never meet, nor take the default ports. The network-time check asks the
    test process's loopback SNTP responder unless the test names its own servers. The release check stays off
    unless the test sets it (to a manifest on loopback)."""
    keys = {a.split("=", 1)[0] for a in args}
    extra = []
    port = None
    for a in args:
        if a.startswith("--node.port="):
            port = a.split("=", 1)[1]
    if port is None:
        port = str(free_port())
        extra.append(f"--node.port={port}")
    if "--node.root-nodes" not in keys:
        extra.append(f"--node.root-nodes=127.0.0.1:{port}")
    if "--node.ntp-servers" not in keys:
        extra.append(f"--node.ntp-servers={sntp_responder.shared().entry}")
    if "--server.port" not in keys:
        extra.append(f"--server.port={free_port()}")
    if "--node.update.enabled" not in keys:
        extra.append("--node.update.enabled=false")
    return [*args, *extra]


def home_of(workdir):
    """The home directory of a node in this working directory: its log files go to <home>/logs/<node name>/."""
    return os.path.join(workdir, "home")


class Node:
    """One velmora-node process in a working directory, its output collected line by line. Its home directory
    is home_of(workdir), owned like the working directory, so that no test writes into the real home."""

    def __init__(self, binary, workdir, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("DB_") and not k.startswith("VELMORA_")}
        home = home_of(workdir)
        os.makedirs(home, exist_ok=True)
        owner = os.stat(workdir)
        if os.geteuid() == 0:
            os.chown(home, owner.st_uid, owner.st_gid)
        env["HOME"] = home
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([binary, *isolated(args)], cwd=workdir, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.lines.append(ANSI.sub("", line.rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def text(self):
        with self.cond:
            return "\n".join(self.lines)

    def wait_for(self, pattern, timeout=START_TIMEOUT):
        """The first match of the pattern in the output, or None once the process ended or time is up."""
        deadline = time.monotonic() + timeout
        compiled = re.compile(pattern)
        scanned = 0
        with self.cond:
            while True:
                # Only the lines that came since the last look: a rescan of the whole output on every line holds
                # the reader off the pipe, and a node that logs a line per block then waits on its own writes.
                for line in self.lines[scanned:]:
                    m = compiled.search(line)
                    if m:
                        return m
                scanned = len(self.lines)
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self.reader.is_alive()):
                    return None
                self.cond.wait(min(remaining, 0.5))

    def stop(self, sig=signal.SIGTERM):
        """Sends the signal and waits for the exit code; kills the process when it does not end in time."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait_exit()

    def wait_exit(self, timeout=STOP_TIMEOUT):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self.reader.join(timeout=5)
        return code
