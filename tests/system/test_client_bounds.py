#!/usr/bin/env python3
"""What one careless or hostile client can do to a running node. One node on its own genesis chain, started with
a root-node list holding an entry with two colons and one whose port is out of range, and with a setting given
twice on the command line: it starts, warns once about the skipped entry, and takes the setting's last value.
Then a JSON-RPC block range at the top of the 64-bit heights is answered [] at once and the node stays up; a
number id is echoed with all its digits; REST path variables and query values that are not UTF-8 are answered
400 in the envelope without an ERROR line, a NUL stays in the message, and a body over 1 MiB is refused inside
the envelope."""

import os
import re
import sys
import tempfile
import time

import requests

from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
STARTED = re.compile(r"Node started: network velmora, node key ([0-9a-f]{66})")
TOP = 9223372036854775807

# Every REST route with a path variable, the variable's name, and the route's method.
PATH_ROUTES = [
    ("GET", "/api/v1/tokens/{}", "tokenId"),
    ("GET", "/api/v1/tokens/{}/holders", "tokenId"),
    ("GET", "/api/v1/tokens/balances/{}", "address"),
    ("GET", "/api/v1/blocks/main/{}", "hash"),
    ("GET", "/api/v1/blocks/main/{}/previous", "hash"),
    ("GET", "/api/v1/blocks/genesis/{}/next", "hash"),
    ("GET", "/api/v1/transactions/transfers/{}", "hash"),
    ("GET", "/api/v1/transactions/tokens/{}", "hash"),
    ("GET", "/api/v1/transactions/{}/receipt", "hash"),
    ("GET", "/api/v1/wallets/{}", "address"),
    ("GET", "/api/v1/wallets/{}/nonce", "address"),
]


def rpc(session, url, method, params, ident=1):
    body = {"jsonrpc": "2.0", "id": ident, "method": method, "params": params}
    started = time.monotonic()
    answer = session.post(url, json=body, timeout=TIMEOUT).json()
    return answer, time.monotonic() - started


def check_start(node):
    text = node.text()
    skipped = [line for line in text.splitlines() if "Skipping entry" in line]
    check(len(skipped) == 1 and "70000" in skipped[0], f"the out-of-range root entry is warned about once ({skipped})")
    check('"true,false"' not in text, "a setting given twice takes its last value, not both")


def check_rpc(session, url, node):
    for params in ([TOP - 7, TOP], [str(TOP - 7), str(TOP)], [TOP, TOP], [TOP - 99, TOP]):
        answer, took = rpc(session, url, "velmora_getBlocks", params)
        check(answer.get("result") == [] and took < 5,
              f"velmora_getBlocks {params} answers [] in {took:.2f} s ({str(answer)[:200]})")
    answer, _ = rpc(session, url, "velmora_getBlocks", [TOP - 100, TOP])
    check(answer.get("error", {}).get("code") == -32003, f"101 heights at the top are refused ({answer})")
    answer, _ = rpc(session, url, "velmora_getBlocks", [0, TOP])
    check(answer.get("error", {}).get("code") == -32003, f"a range up to the top is refused ({answer})")
    tip, _ = rpc(session, url, "velmora_getTip", [])
    check(tip.get("result", {}).get("height") == 1 and node.proc.poll() is None,
          "the node still answers and runs after the ranges")
    big = 123456789012345678901234567890
    answer, _ = rpc(session, url, "velmora_getTip", [], ident=big)
    check(answer.get("id") == big, f"a large integer id comes back with all its digits ({answer.get('id')})")
    answer, _ = rpc(session, url, "velmora_getToken", ["a\u0000b"])
    check(answer.get("error", {}).get("message") == "Token a\u0000b not found",
          f"a JSON-RPC message keeps a NUL ({answer})")


def check_rest(session, base, node):
    before = node.text().count(" ERROR ")
    for method, pattern, variable in PATH_ROUTES:
        for bad in ("%ff", "%c3%28", "ok%80"):
            target = pattern.format(bad)
            response = session.request(method, base + target, timeout=TIMEOUT)
            payload = response.json().get("payload") if response.content else None
            check(response.status_code == 400 and payload == {
                "status": 400, "message": f"Path variable '{variable}' is not valid UTF-8", "type": None},
                  f"{method} {target} is 400 in the envelope ({response.status_code} {response.text[:160]})")
    response = session.get(base + "/api/v1/blocks/main?sortBy=%ff", timeout=TIMEOUT)
    check(response.status_code == 400 and response.json()["payload"]["message"] ==
          "Query parameter 'sortBy' is not valid UTF-8", f"a query value that is not UTF-8 is 400 ({response.text})")
    response = session.get(base + "/api/v1/tokens/%00", timeout=TIMEOUT)
    check(response.status_code == 404 and response.json()["payload"]["message"] == "Token \u0000 not found"
          and "\\u0000" in response.text, f"a NUL is written as \\u0000 and keeps the text ({response.text})")
    response = session.post(base + "/api/v1/transactions/transfers", data=b"{" + b" " * (1 << 20) + b"}",
                            headers={"Content-Type": "application/json"}, timeout=TIMEOUT)
    body = response.json() if response.content else {}
    check(response.status_code == 413 and body.get("payload") == {
        "status": 413, "message": "Request body too large", "type": None} and "timestamp" in body,
          f"a body over 1 MiB is refused in the envelope ({response.status_code} {response.text[:160]})")
    time.sleep(0.5)
    after = node.text().count(" ERROR ")
    check(after == before, f"refused requests write no ERROR line ({after - before} written)")


def main():
    if len(sys.argv) < 2:
        print("usage: test_client_bounds.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-client-bounds-") as workdir:
            p2p, http, other = free_port(), free_port(), free_port()
            node = Node(binary, workdir, f"--node.port={p2p}", f"--server.port={http}",
                        f"--node.root-nodes=127.0.0.1:{p2p},127.0.0.1:{other}:extra,127.0.0.1:70000",
                        "--node.update.enabled=true", "--node.update.enabled=false")
            nodes.append(node)
            check(node.wait_for(STARTED.pattern) is not None, "the node starts with a two-colon root entry")
            check_start(node)
            with requests.Session() as session:
                check_rpc(session, f"http://127.0.0.1:{http}/rpc", node)
                check_rest(session, f"http://127.0.0.1:{http}", node)
            check(node.stop() == 0, "the node stops cleanly")
    except Exception as e:  # a failed step counts, and every node is still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
