#!/usr/bin/env python3
"""The faucet of a real test-network node under concurrent requests: ten parallel POSTs to one address give
exactly one 201 and nine 429 answers, each of those with a Retry-After header and the cooldown error type."""

import os
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import requests

from nodeproc import Node, Tally, describe, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
STARTED = r"Node started: network velmora-faucet-test"
ANCHOR_SECRET = "a1" * 32
FAUCET_SECRET = "b2" * 32
RECIPIENT_SECRET = "c3" * 32
SYNCHRONIZING_TEXT = "Blockchain is synchronizing"
PARALLEL = 10


def drip(base, address):
    r = requests.post(base + "/api/v1/faucet", json={"address": address}, timeout=TIMEOUT)
    try:
        payload = r.json().get("payload", {})
    except ValueError:
        payload = {}
    return r.status_code, r.headers.get("Retry-After"), payload


def main():
    if len(sys.argv) < 3:
        print("usage: test_rest_faucet.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    nodes = []
    try:
        anchor_public, _ = describe(peer_binary, ANCHOR_SECRET)
        _, faucet_address = describe(peer_binary, FAUCET_SECRET)
        _, recipient = describe(peer_binary, RECIPIENT_SECRET)
        with tempfile.TemporaryDirectory(prefix="velmora-rest-faucet-") as workdir:
            port = free_port()
            # The faucet account is the genesis anchor's funded wallet.
            node = Node(binary, workdir + os.sep, f"--server.port={port}", "--consensus.network-id=velmora-faucet-test",
                        f"--velmora.genesis.anchors={anchor_public}:{faucet_address}",
                        f"--velmora.faucet.secret={FAUCET_SECRET}", "--node.tip-check-timeout=10000",
                        "--node.api-rate-limit.burst=1000", "--node.api-rate-limit.per-second=1000")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts on a test network")
            base = f"http://127.0.0.1:{port}"
            r = requests.get(base + "/api/v1/faucet", timeout=TIMEOUT)
            info = r.json().get("payload", {}) if r.status_code == 200 else {}
            check(info.get("enabled") is True and info.get("address") == faucet_address,
                  f"the faucet runs from the anchor's wallet ({r.status_code} {r.text[:200]})")

            # While the node still synchronises every drip is refused and nothing is recorded; then one round counts.
            answers = []
            deadline = time.monotonic() + 40
            while time.monotonic() < deadline:
                with ThreadPoolExecutor(max_workers=PARALLEL) as pool:
                    answers = list(pool.map(lambda _: drip(base, recipient), range(PARALLEL)))
                if not all(a[0] == 400 and a[2].get("message") == SYNCHRONIZING_TEXT for a in answers):
                    break
                time.sleep(1)
            created = [a for a in answers if a[0] == 201]
            refused = [a for a in answers if a[0] == 429]
            check(len(created) == 1 and len(refused) == PARALLEL - 1,
                  f"one drip and {PARALLEL - 1} refusals ({[(a[0], a[2].get('message')) for a in answers]})")
            if created:
                check(created[0][2].get("address") == recipient and created[0][2].get("hash"),
                      f"the drip names its transfer ({created[0][2]})")
            for status, retry_after, payload in refused:
                check(retry_after is not None and retry_after.isdigit() and int(retry_after) >= 1,
                      f"a refusal says when to come back ({retry_after!r})")
                check(payload.get("type") == "FAUCET_COOLDOWN" and payload.get("status") == 429,
                      f"as the cooldown error ({payload})")
            check(node.stop() == 0, "the node stops cleanly")
    except Exception as e:  # a failed step counts, and the nodes are still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
