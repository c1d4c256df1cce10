#!/usr/bin/env python3
"""The supply figures and block resources of a real node over HTTP: "/api/v1/supply/total" is the bare plain-text
number 100000000, a client that accepts only JSON is refused it, and the height-0 main block is served with epoch
index 0 and no block before it."""

import os
import sys
import tempfile

import requests

from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
STARTED = r"Node started: network velmora"


def main():
    if len(sys.argv) < 2:
        print("usage: test_rest_supply.py <path of velmora-node> [<path of velmora-test-peer>]")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-rest-supply-") as workdir:
            port = free_port()
            node = Node(binary, workdir + os.sep, f"--server.port={port}", "--node.api-rate-limit.burst=1000",
                        "--node.api-rate-limit.per-second=1000")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts")
            base = f"http://127.0.0.1:{port}"

            r = requests.get(base + "/api/v1/supply/total", timeout=TIMEOUT)
            check(r.status_code == 200 and r.text == "100000000", f"the total is the bare number ({r.text[:80]!r})")
            check(r.headers.get("Content-Type", "").startswith("text/plain"),
                  f"as plain text ({r.headers.get('Content-Type')})")
            r = requests.get(base + "/api/v1/supply/total", headers={"Accept": "application/json"}, timeout=TIMEOUT)
            check(r.status_code == 406, f"a client that takes only JSON is refused ({r.status_code})")

            r = requests.get(base + "/api/v1/blocks/main", params={"sortBy": "height", "sortDirection": "ASC"},
                             timeout=TIMEOUT)
            payload = r.json().get("payload", {}) if r.status_code == 200 else {}
            blocks = payload.get("list", [])
            check(len(blocks) > 0 and blocks[0]["height"] == 0 and blocks[0]["epochIndex"] == 0,
                  f"the height-0 main block has epoch index 0 ({r.status_code} {r.text[:200]})")
            if blocks:
                zero = blocks[0]["hash"]
                r = requests.get(f"{base}/api/v1/blocks/main/{zero}/previous", timeout=TIMEOUT)
                check(r.status_code == 404 and r.json()["payload"]["message"] == f"Block before {zero} not found",
                      f"and nothing before it ({r.status_code} {r.text[:200]})")
            check(node.stop() == 0, "the node stops cleanly")
    except Exception as e:  # a failed step counts, and the nodes are still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
