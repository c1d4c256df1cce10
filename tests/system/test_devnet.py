"""scripts/devnet as a newcomer runs it, with short slots: every node commits blocks, each node's /api/v1/info and
config.json name the peer-to-peer port it listens on, a node killed while the network runs makes the script report
it with its log lines, stop the others and exit non-zero, and a restart whose saved port another process took
stops with a message naming that port."""

import json
import os
import re
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import requests

from nodeproc import Tally, wait_until

tally = Tally()
check = tally.check
HERE = os.path.dirname(os.path.abspath(__file__))
DEVNET = os.path.join(HERE, "..", "..", "scripts", "devnet")
NODES = 3
COMMITS = 2
NODE_LINE = re.compile(r"^node(\d+): pid (\d+), peer-to-peer 127\.0\.0\.1:(\d+), http http://127\.0\.0\.1:(\d+)")


class Devnet:
    """One run of the script, its output collected line by line."""

    def __init__(self, binary, top):
        self.proc = subprocess.Popen([sys.executable, DEVNET, "--nodes", str(NODES), "--dir", top, "--binary", binary,
                                      "--slot", "1500", "--gap", "500"], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def text(self):
        return "\n".join(self.lines)

    def nodes(self):
        """{index: (pid, peer-to-peer port, http port)} of the nodes the script reported started."""
        found = {}
        for line in list(self.lines):
            m = NODE_LINE.match(line)
            if m:
                found[int(m.group(1))] = tuple(int(v) for v in m.groups()[1:])
        return found

    def wait_exit(self, timeout):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        finally:
            self.reader.join(timeout=5)

    def stop(self):
        """The script's own stop path, then a kill of whatever it left behind."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            if self.wait_exit(90) is None:
                self.proc.kill()
                self.proc.wait()
        for pid, _, _ in self.nodes().values():
            if alive(pid):
                os.kill(pid, signal.SIGKILL)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def height(workdir):
    db = os.path.join(workdir, "data", "velmora.db")
    try:
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
            return conn.execute("select coalesce(max(height), 0) from main_block").fetchone()[0]
    except sqlite3.Error:
        return -1


def info_port(http):
    try:
        r = requests.get(f"http://127.0.0.1:{http}/api/v1/info", timeout=10)
        return r.json().get("payload", {}).get("port")
    except (requests.RequestException, ValueError, AttributeError):
        return None


def main():
    if len(sys.argv) < 2:
        print("usage: test_devnet.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="velmora-devnet-") as top:
        net = Devnet(binary, top)
        try:
            check(wait_until(lambda: len(net.nodes()) == NODES, 120), f"the script starts {NODES} nodes")
            started = net.nodes()
            dirs = [os.path.join(top, f"node{i}") for i in range(NODES)]
            check(wait_until(lambda: all(height(d) >= COMMITS for d in dirs), 120, step=0.5),
                  f"every node commits {COMMITS} blocks ({[height(d) for d in dirs]})")
            for i, (pid, p2p, http) in sorted(started.items()):
                with open(os.path.join(dirs[i], "config.json")) as f:
                    external = json.load(f).get("externalPort")
                answered = info_port(http)
                check(answered == p2p and external == p2p,
                      f"node{i}'s /api/v1/info and config.json name its port {p2p} ({answered}, {external})")
            with open(os.path.join(top, "devnet.json")) as f:
                saved = [(n["port"], n["http"]) for n in json.load(f)["nodes"]]
            check(saved == [(p, h) for _, p, h in (started[i] for i in range(NODES))],
                  "devnet.json keeps the ports the nodes listen on")

            victim_pid = started[1][0]
            os.kill(victim_pid, signal.SIGKILL)
            code = net.wait_exit(90)
            check(code not in (None, 0), f"a killed node makes the script exit non-zero ({code})")
            report = net.text()
            check(f"node1 (pid {victim_pid}) ended with exit code -9" in report and "\n  " in report,
                  "the script names the ended node and shows the last lines of its log")
            check(all(not alive(pid) for pid, _, _ in started.values()), "and stops every other node")
        finally:
            net.stop()

        port = saved[0][0]
        with socket.socket() as squatter:
            squatter.bind(("127.1.2.3", port))
            squatter.listen(1)
            again = Devnet(binary, top)
            try:
                code = again.wait_exit(60)
                check(code not in (None, 0) and f"saved peer-to-peer port {port} is taken" in again.text()
                      and not again.nodes(), f"a restart whose saved port {port} is taken starts no node, names "
                      f"the port and exits non-zero ({code})")
            finally:
                again.stop()
        if tally.failed:
            print(f"--- output of the script ---\n{net.text()}")
            for d in dirs:
                print(f"--- {d}/node.log ---")
                try:
                    with open(os.path.join(d, "node.log"), errors="replace") as f:
                        print("\n".join(f.read().splitlines()[-40:]))
                except OSError:
                    pass
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
