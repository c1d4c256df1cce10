#!/usr/bin/env python3
"""The validator, wallet and token resources of a real node over HTTP: the genesis anchor is listed as an
active validator (its node key under "nodeKey", under "publicKey" in the short listing), its wallet answers its
opening balance and nonce 0 in every valid spelling while a wrongly spelled address is refused, the address
check echoes a valid body, and a chain without tokens lists none."""

import json
import os
import subprocess
import sys
import tempfile

import requests

from nodeproc import Node, Tally, describe, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
STARTED = r"Node started: network velmora"
ANCHOR_SECRET = "a1" * 32
REFUSED = [{"message": "Address is not valid"}]


def get(base, path, **params):
    """(status, payload) of a GET; the payload is None when the answer is not an enveloped JSON."""
    r = requests.get(base + path, params=params, timeout=TIMEOUT)
    try:
        return r.status_code, r.json().get("payload")
    except (ValueError, AttributeError):
        return r.status_code, None


def turned(address):
    """The address with the case of its first hex letter changed: in one case throughout it is no longer."""
    digits = address[2:]
    for i, c in enumerate(digits):
        if c.isalpha():
            return "0x" + digits[:i] + c.swapcase() + digits[i + 1:]
    return address


def main():
    if len(sys.argv) < 3:
        print("usage: test_rest_reads.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    nodes = []
    try:
        anchor_public, anchor_address = describe(peer_binary, ANCHOR_SECRET)
        with tempfile.TemporaryDirectory(prefix="velmora-rest-reads-") as workdir:
            port = free_port()
            node = Node(binary, workdir + os.sep, f"--server.port={port}", "--node.api-rate-limit.burst=1000",
                        "--node.api-rate-limit.per-second=1000",
                        f"--velmora.genesis.anchors={anchor_public}:{anchor_address}")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts")
            base = f"http://127.0.0.1:{port}"

            status, page = get(base, "/api/v1/validators")
            listed = (page or {}).get("list", [])
            check(status == 200 and page.get("total") == 1 and len(listed) == 1,
                  f"the anchor is the one registered validator ({status} {page})")
            if listed:
                item = listed[0]
                check(item.get("nodeKey") == anchor_public and item.get("address") == anchor_address
                      and item.get("status") == "ACTIVE" and item.get("joinsAtHeight", 0) is None
                      and "publicKey" not in item, f"listed by its node key as active ({item})")
            status, page = get(base, "/api/v1/validators/active", sortBy="address", sortDirection="ASC")
            active = [v.get("nodeKey") for v in (page or {}).get("list", [])]
            check(status == 200 and active == [anchor_public] and page.get("total") == 1,
                  f"and it is this epoch's producer set ({status} {page})")
            status, page = get(base, "/api/v1/validators/view")
            short = (page or {}).get("list", [])
            check(status == 200 and short and short[0].get("publicKey") == anchor_public
                  and set(short[0]) == {"address", "publicKey", "timestamp"},
                  f"the short listing writes the key as publicKey ({status} {page})")
            status, page = get(base, "/api/v1/validators", size=101)
            check(status == 400, f"a page larger than 100 is refused ({status} {page})")

            # The anchor's wallet holds its opening balance; spellings differ only in letter case.
            lower = anchor_address.lower()
            upper = "0x" + lower[2:].upper()
            for spelling in (lower, upper, anchor_address):
                r = requests.get(f"{base}/api/v1/wallets/{spelling}", timeout=TIMEOUT)
                check(r.status_code == 200 and '"payload":1000000.00000000' in r.text,
                      f"the balance of {spelling} is the opening balance ({r.status_code} {r.text[:200]})")
                status, nonce = get(base, f"/api/v1/wallets/{spelling}/nonce")
                check(status == 200 and nonce == 0, f"and its next nonce is 0 ({status} {nonce})")
            curl = subprocess.run(["curl", "-s", "-w", "\n%{http_code}", f"{base}/api/v1/wallets/{turned(anchor_address)}"],
                                  capture_output=True, text=True, timeout=TIMEOUT).stdout
            body, _, code = curl.rpartition("\n")
            check(code == "400" and json.loads(body or "{}").get("payload") == REFUSED,
                  f"an address with one letter's case changed is refused ({code} {body[:200]})")
            status, payload = get(base, "/api/v1/wallets/0X" + lower[2:] + "/nonce")
            check(status == 400 and payload == REFUSED, f"so is the prefix 0X ({status} {payload})")
            stranger = "0x" + "ab" * 20
            status, payload = get(base, f"/api/v1/wallets/{stranger}")
            check(status == 200 and payload == 0, f"an address without an account has balance 0 ({status} {payload})")

            r = requests.post(base + "/api/v1/wallets/validateAddress", json={"address": anchor_address},
                              timeout=TIMEOUT)
            check(r.status_code == 200 and r.json().get("payload") == {"address": anchor_address},
                  f"the address check echoes a valid body ({r.status_code} {r.text[:200]})")
            r = requests.post(base + "/api/v1/wallets/validateAddress", json={"address": ""}, timeout=TIMEOUT)
            messages = sorted(item.get("message") for item in r.json().get("payload", []))
            check(r.status_code == 400 and messages == ["Address is not valid", "must not be blank"],
                  f"and refuses an empty one for both rules ({r.status_code} {r.text[:200]})")

            status, page = get(base, "/api/v1/tokens")
            check(status == 200 and page.get("total") == 0 and page.get("list") == [],
                  f"a chain without tokens lists none ({status} {page})")
            status, payload = get(base, "/api/v1/tokens/abc")
            check(status == 404 and (payload or {}).get("message") == "Token abc not found",
                  f"and finds no token ({status} {payload})")
            status, page = get(base, f"/api/v1/tokens/balances/{upper}")
            check(status == 200 and page.get("total") == 0, f"nor balances of the anchor ({status} {page})")
            check(node.stop() == 0, "the node stops cleanly")
    except Exception as e:  # a failed step counts, and the nodes are still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
