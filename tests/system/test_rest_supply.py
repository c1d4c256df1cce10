#!/usr/bin/env python3
"""The supply figures and block resources of a real node over HTTP: "/api/v1/supply/total" is the bare plain-text
number 100000000, a client that accepts only JSON is refused it, and the height-0 main block is served with epoch
index 0 and no block before it; the genesis payload of "/api/v1/info/genesis", saved as a file, starts a second
node on the same chain (the same epoch-1 genesis block)."""

import json

import os
import re
import sys
import tempfile


import requests

from nodeproc import Node, Tally, describe, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
STARTED = r"Node started: network velmora"


def genesis_hash(base):
    """The hash of the epoch-1 genesis block the node serves, or None."""
    r = requests.get(base + "/api/v1/blocks/genesis", params={"sortBy": "height", "sortDirection": "ASC", "size": 1},
                     timeout=TIMEOUT)
    blocks = r.json().get("payload", {}).get("list", []) if r.status_code == 200 else []
    return blocks[0]["hash"] if blocks and blocks[0]["epochIndex"] == 1 else None


def main():
    if len(sys.argv) < 3:
        print("usage: test_rest_supply.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    nodes = []
    try:
        # An anchor of the test's own, so that only the saved file can give the second node this chain.
        anchor_public, anchor_address = describe(peer_binary, "a1" * 32)
        with tempfile.TemporaryDirectory(prefix="velmora-rest-supply-") as workdir:
            port = free_port()
            node = Node(binary, workdir + os.sep, f"--server.port={port}", "--node.api-rate-limit.burst=1000",
                        "--node.api-rate-limit.per-second=1000",
                        f"--velmora.genesis.anchors={anchor_public}:{anchor_address}")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts")
            base = f"http://127.0.0.1:{port}"

            r = requests.get(base + "/api/v1/supply/total", timeout=TIMEOUT)
            check(r.status_code == 200 and r.text == "100000000", f"the total is the bare number ({r.text[:80]!r})")
            check(r.headers.get("Content-Type", "").startswith("text/plain"),
                  f"as plain text ({r.headers.get('Content-Type')})")
            r = requests.get(base + "/api/v1/supply/total", headers={"Accept": "application/json"}, timeout=TIMEOUT)
            check(r.status_code == 406, f"a client that takes only JSON is refused ({r.status_code})")

            r = requests.get(base + "/api/v1/supply", timeout=TIMEOUT)
            report = r.json().get("payload", {}) if r.status_code == 200 else {}
            check('"total":1E+8' in r.text and isinstance(report.get("nonCirculating"), list),
                  f"the supply report is enveloped with the total 1E+8 ({r.text[:200]})")
            r = requests.get(base + "/api/v1/supply/circulating", timeout=TIMEOUT)
            check(r.status_code == 200 and re.fullmatch(r"-?[0-9]+(\.[0-9]*[1-9])?", r.text) is not None,
                  f"the circulating supply is one bare number ({r.text[:80]!r})")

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
            first_genesis = genesis_hash(base)
            r = requests.get(base + "/api/v1/info/genesis", timeout=TIMEOUT)
            check(r.status_code == 200 and isinstance(r.json().get("payload"), dict), "the genesis payload is served")
            genesis_file = os.path.join(workdir, "genesis.json")
            with open(genesis_file, "w", encoding="utf-8") as f:
                json.dump(r.json()["payload"], f)
            check(node.stop() == 0, "the node stops cleanly")

            second_dir = os.path.join(workdir, "second")
            os.makedirs(second_dir)
            second_port = free_port()
            second = Node(binary, second_dir + os.sep, f"--server.port={second_port}",
                          f"--velmora.genesis.file={genesis_file}")
            nodes.append(second)
            check(second.wait_for(STARTED) is not None, "a second node starts from the saved genesis file")
            second_genesis = genesis_hash(f"http://127.0.0.1:{second_port}")
            check(first_genesis is not None and second_genesis == first_genesis,
                  f"on the same genesis hash ({first_genesis} {second_genesis})")
            check(second.stop() == 0, "the second node stops cleanly")
            default_dir = os.path.join(workdir, "default")
            os.makedirs(default_dir)
            default_port = free_port()
            default = Node(binary, default_dir + os.sep, f"--server.port={default_port}")
            nodes.append(default)
            check(default.wait_for(STARTED) is not None, "a node without the file starts")
            other = genesis_hash(f"http://127.0.0.1:{default_port}")
            check(other is not None and other != first_genesis, f"on a chain of its own ({other})")
            check(default.stop() == 0, "it stops cleanly")
    except Exception as e:  # a failed step counts, and the nodes are still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
