#!/usr/bin/env python3
"""Start-up of a real node on the embedded database: the first start seeds the genesis, the next one
verifies it and stores nothing, and a wrong genesis-hash pin stops the node with a non-zero exit."""

import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

START_TIMEOUT = 60
STOP_TIMEOUT = 30
ANSI = re.compile(r"\x1b\[[0-9;]*m")
SEEDED = re.compile(r"Genesis seeded: network velmora, 3 anchors, genesis hash ([0-9a-f]{64})")
VERIFIED = re.compile(r"Genesis verified: network velmora, genesis hash ([0-9a-f]{64})")
TABLES = ("seed_word", "account_state", "promoter_state", "main_block", "genesis_block", "genesis_promoter")

passed = 0
failed = 0


def check(condition, what):
    global passed, failed
    if condition:
        passed += 1
        print(f"ok   {what}")
    else:
        failed += 1
        print(f"FAIL {what}")


class Node:
    """One velmora-node process in a working directory, its output collected line by line."""

    def __init__(self, binary, workdir, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("DB_") and not k.startswith("VELMORA_")}
        self.lines = []
        self.cond = threading.Condition()
        self.proc = subprocess.Popen([binary, *args], cwd=workdir, env=env, stdout=subprocess.PIPE,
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
        with self.cond:
            while True:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m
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


def row_counts(workdir):
    db = os.path.join(workdir, "data", "velmora.db")
    if not os.path.exists(db):
        return None
    with sqlite3.connect(db) as conn:
        return {t: conn.execute(f"select count(*) from {t}").fetchone()[0] for t in TABLES}


def main():
    if len(sys.argv) < 2:
        print("usage: test_genesis_start.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-genesis-") as workdir:
            # First start on an empty working directory.
            node = Node(binary, workdir)
            nodes.append(node)
            seeded = node.wait_for(SEEDED.pattern)
            check(seeded is not None, "first start logs 'Genesis seeded' with the genesis hash")
            check(node.wait_for(r"Node started") is not None, "first start comes up")
            code = node.stop()
            check(code == 0, f"SIGTERM stops the node cleanly (exit {code})")
            check(os.path.exists(os.path.join(workdir, "config.json")), "config.json is written in the working dir")
            counts = row_counts(workdir)
            check(counts is not None and counts["seed_word"] == 2048 and counts["account_state"] == 4
                  and counts["promoter_state"] == 3 and counts["main_block"] == 1 and counts["genesis_block"] == 1,
                  f"the embedded database holds the word list and the genesis ({counts})")
            genesis_hash = seeded.group(1) if seeded else None

            # Second start on the same data: verified, nothing stored.
            node = Node(binary, workdir)
            nodes.append(node)
            verified = node.wait_for(VERIFIED.pattern)
            check(verified is not None and verified.group(1) == genesis_hash,
                  "second start logs 'Genesis verified' with the same hash")
            check(node.wait_for(r"Node started") is not None, "second start comes up")
            check(SEEDED.search(node.text()) is None, "second start seeds nothing")
            code = node.stop(signal.SIGINT)
            check(code == 0, f"SIGINT stops the node cleanly (exit {code})")
            check(row_counts(workdir) == counts, "second start stores nothing")

            # A wrong pin stops the start.
            wrong = "a" * 64
            node = Node(binary, workdir, f"--velmora.genesis.hash={wrong}")
            nodes.append(node)
            code = node.wait_exit(START_TIMEOUT)
            expected = (f"GENESIS MISMATCH: the genesis this node is configured for (hash {genesis_hash}) differs "
                        f"from the velmora.genesis.hash pin (hash {wrong}) \u2014 this node is set up for a "
                        f"different chain.")
            check(code not in (0, None), f"a wrong pin exits non-zero (exit {code})")
            check(expected in node.text(), "a wrong pin logs the GENESIS MISMATCH message")
            check(row_counts(workdir) == counts, "a wrong pin stores nothing")

        with tempfile.TemporaryDirectory(prefix="velmora-genesis-") as fresh:
            # A wrong pin on an empty database leaves it empty.
            node = Node(binary, fresh, "--velmora.genesis.hash=" + "b" * 64)
            nodes.append(node)
            code = node.wait_exit(START_TIMEOUT)
            check(code not in (0, None), f"a wrong pin on a fresh node exits non-zero (exit {code})")
            counts = row_counts(fresh)
            check(counts is None or all(v == 0 for v in counts.values()), "nothing is seeded under a wrong pin")
    finally:
        for node in nodes:
            if node.proc.poll() is None:
                node.proc.kill()
                node.proc.wait()
        if failed:
            for i, node in enumerate(nodes):
                print(f"--- output of start {i + 1} ---\n{node.text()}")

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
