#!/usr/bin/env python3
"""The release check and the faucet's start-up line in a real node. The node reads a release manifest from a
server on loopback at its first periodic run, a minute after the start: it sends its user agent and logs the
notice for the newer version. A faucet key on the main network is refused
at start, and the key never appears in the output."""

import http.server
import os
import sys
import tempfile
import threading
import time

from nodeproc import Node, Tally, kill_all

FIRST_TICK_S = 60
FAUCET_SECRET = "5a" * 32
NOTICE = (r"Node 9\.9\.9 is available \(this node runs 0\.1\.14\): https://dl\.invalid/9\.9\.9 "
          "\u2014 update with ./update.sh when convenient")
tally = Tally()
check = tally.check


class Manifest(http.server.BaseHTTPRequestHandler):
    agents = []

    def do_GET(self):
        Manifest.agents.append((self.path, self.headers.get("User-Agent")))
        body = b'{"version":"9.9.9","url":"https://dl.invalid/9.9.9"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) < 2:
        print("usage: test_release_check.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Manifest)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    manifest = f"http://127.0.0.1:{server.server_address[1]}/node/latest.json"
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-release-") as workdir:
            node = Node(binary, workdir, "--node.update.enabled=true",
                        f"--node.update.url={manifest}", f"--velmora.faucet.secret={FAUCET_SECRET}")
            nodes.append(node)
            started = node.wait_for(r"Node started")
            started_at = time.monotonic()
            check(started is not None, "the node starts with a faucet key on the main network")
            check(node.wait_for(r"velmora\.faucet\.secret is set but consensus\.network-id is the MAINNET id "
                                r"'velmora' \u2014 faucet refused and disabled", timeout=1) is not None,
                  "the faucet is refused on the main network")
            check(not Manifest.agents, "nothing is fetched at start")

            notice = node.wait_for(NOTICE, timeout=FIRST_TICK_S + 45)
            waited = time.monotonic() - started_at
            check(notice is not None, "the first periodic run logs the notice of the newer release")
            check(notice is None or waited >= FIRST_TICK_S - 5, f"the first run comes a minute after the start "
                                                                f"({waited:.0f} s)")
            check(Manifest.agents == [("/node/latest.json", "velmora-node/0.1.14")],
                  f"one request with the node's user agent ({Manifest.agents})")
            check(node.stop() == 0, "the node stops cleanly")
            check(FAUCET_SECRET not in node.text(), "the faucet key never appears in the output")
            logs = os.path.join(workdir, "home", "logs")
            leaked = []
            for root, _, files in os.walk(logs):
                for name in files:
                    with open(os.path.join(root, name), errors="replace") as f:
                        if FAUCET_SECRET in f.read():
                            leaked.append(name)
            check(not leaked, f"the faucet key is in no log file ({leaked})")
        code = tally.finish(nodes)
    finally:
        kill_all(nodes)
        server.shutdown()
    return code


if __name__ == "__main__":
    sys.exit(main())
