#!/usr/bin/env python3
"""The REST transaction resources on real nodes over HTTP: a transfer signed by the test tools is POSTed, answered
201 inside the envelope and listed as pending; the same body again answers the stored pending transfer; the error
answers of the REST frame (unknown path, other method, body that is not JSON or not of JSON type); and a node
still in its first tip check refuses a submission with 400 "Blockchain is synchronizing"; on a producer and a
follower, the transfer POSTed to the follower is confirmed with its receipt on both nodes, and the same body after
the commit is refused; then a zero transfer with an empty data text is refused over REST and JSON-RPC for what
the peers would make of it, and the sender's next transfer is confirmed on both."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import requests

from nodeproc import Node, Tally, describe, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
ANCHOR_SECRET = "a1" * 32
WALLET_SECRET = "b2" * 32
RECIPIENT_SECRET = "d4" * 32
TRANSFERS = "/api/v1/transactions/transfers"
STARTED = r"Node started: network velmora"
TIP_CHECK = r"check tip #\d+|Tip #\d+ check"
SYNCHRONIZING_TEXT = "Blockchain is synchronizing"


def peer(peer_binary, *args):
    return subprocess.run([peer_binary, *args], capture_output=True, text=True, timeout=TIMEOUT).stdout


def signed_transfer(peer_binary, to, amount, nonce):
    out = peer(peer_binary, f"--peer.sign-transfer={WALLET_SECRET},{to},{amount},0.01,{nonce}")
    m = re.search(r"^transfer (\{.*\})$", out, re.M)
    return m.group(1) if m else "{}"


def post(base, body, content_type="application/json"):
    return requests.post(base + TRANSFERS, data=body, headers={"Content-Type": content_type}, timeout=TIMEOUT)


def enveloped(r):
    """The payload of an enveloped answer, or None when the answer is not the envelope."""
    try:
        body = r.json()
    except ValueError:
        return None
    if isinstance(body, dict) and set(body) == {"timestamp", "version", "payload"} and body["version"] == "1.1.0":
        return body["payload"]
    return None


def error(status, message):
    return {"status": status, "message": message, "type": None}


def check_synchronizing(base, body):
    r = post(base, body)
    check(r.status_code == 400 and enveloped(r) == error(400, "Blockchain is synchronizing"),
          f"a node in its first tip check refuses a submission ({r.status_code} {r.text[:200]})")
    r = requests.get(base + TRANSFERS, params={"unconfirmed": "true"}, timeout=TIMEOUT)
    check(r.status_code == 200 and enveloped(r)["total"] == 0, "and keeps nothing of it")


def check_submission(base, body, sender):
    sent = json.loads(body)
    r = post(base, body)
    payload = enveloped(r)
    check(r.status_code == 201 and payload is not None and payload["hash"] == sent["hash"]
          and payload["status"] is True and payload["results"] is None and payload["blockHash"] is None,
          f"a signed transfer is answered 201 with its pending view ({r.status_code} {r.text[:300]})")
    r = requests.get(base + TRANSFERS, params={"unconfirmed": "true", "address": sender.upper().replace("0X", "0x")},
                     timeout=TIMEOUT)
    listed = enveloped(r)
    check(r.status_code == 200 and listed is not None and [t["hash"] for t in listed["list"]] == [sent["hash"]]
          and listed["total"] == 1 and listed["pageSize"] == 10,
          f"it is listed as pending, also under its sender's upper-case spelling ({r.text[:300]})")
    r = requests.get(base + TRANSFERS, timeout=TIMEOUT)
    check(r.status_code == 200 and enveloped(r)["list"] == [], "and not among the confirmed transfers")
    r = post(base, body)
    check(r.status_code == 201 and enveloped(r)["hash"] == sent["hash"],
          "the same body again answers the stored pending transfer")
    r = requests.get(base + TRANSFERS, params={"unconfirmed": "1"}, timeout=TIMEOUT)
    check(enveloped(r)["total"] == 1, "and leaves one pending entry")
    r = requests.get(base + TRANSFERS + "/" + sent["hash"], timeout=TIMEOUT)
    check(r.status_code == 404 and enveloped(r) == error(404, f"Transaction with hash {sent['hash']} not found"),
          "a pending transfer is not found among the confirmed ones")


def check_frame(base):
    cases = [
        ("an unknown path", requests.get(base + "/api/v1/nowhere/at/all", timeout=TIMEOUT), 404,
         error(404, "Resource not found")),
        ("another method", requests.delete(base + TRANSFERS, timeout=TIMEOUT), 405, error(405, "Method not allowed")),
        ("a body that is not JSON", post(base, "{\"timestamp\":"), 400, error(400, "Malformed JSON request")),
        ("a body not of JSON type", post(base, "a=1", "application/x-www-form-urlencoded"), 415,
         error(415, "Content type must be application/json")),
        ("a transfer without recipient", post(base, "{\"amount\":1}"), 400, None),
        ("a page size over the limit", requests.get(base + TRANSFERS, params={"size": "101"}, timeout=TIMEOUT), 400,
         [{"message": "must be less than or equal to 100"}]),
        ("an unknown sort name", requests.get(base + TRANSFERS, params={"sortBy": "colour"}, timeout=TIMEOUT), 400,
         error(400, "Unknown sort property")),
        ("the root without a page", requests.get(base + "/", timeout=TIMEOUT), 404, error(404, "Resource not found")),
    ]
    for what, r, status, payload in cases:
        got = enveloped(r)
        check(r.status_code == status and got is not None and (payload is None or got == payload),
              f"{what} is answered {status} in the envelope ({r.status_code} {r.text[:200]})")
    r = requests.get(base + TRANSFERS, headers={"Origin": "http://wallet.example"}, timeout=TIMEOUT)
    check(r.headers.get("Access-Control-Allow-Origin") == "*", "the resources accept cross-origin requests")


def peers_of(base):
    """The number of registered peer connections the node's health reports, or None while it cannot be read."""
    try:
        return requests.get(base + "/actuator/health", timeout=TIMEOUT).json()["components"]["velmora"]["details"][
            "peers"]
    except (requests.RequestException, ValueError, KeyError, TypeError):
        return None


def confirm_on_two_nodes(binary, peer_binary, workdir, wallet, recipient, nodes):
    """Two connected nodes, the first the genesis' only anchor: a transfer POSTed to the second is confirmed with
    its receipt on both, and the same body is then refused with 400 "Transaction already handled"."""
    dirs = [os.path.join(workdir, "producer"), os.path.join(workdir, "follower")]
    for d in dirs:
        os.makedirs(d)
    # A first start makes the producer's node key; its chain data is dropped so that the genesis can name it.
    first = Node(binary, dirs[0] + os.sep)
    nodes.append(first)
    started = first.wait_for(r"Node started: network velmora, node key ([0-9a-f]{66})")
    check(started is not None and first.stop() == 0, "the producer's key is made")
    shutil.rmtree(os.path.join(dirs[0], "data"), ignore_errors=True)
    for name in os.listdir(dirs[0]):
        if name.endswith(".clean-shutdown"):
            os.remove(os.path.join(dirs[0], name))
    producer_key = started.group(1) if started else ""
    p2p = [free_port(), free_port()]
    http = [free_port(), free_port()]
    roots = ",".join(f"127.0.0.1:{p}" for p in p2p)
    running = [Node(binary, d + os.sep, f"--node.port={p}", f"--server.port={h}", f"--node.root-nodes={roots}",
                    "--node.peers-number=2", f"--velmora.genesis.anchors={producer_key}:{wallet}",
                    "--node.tip-check-timeout=10000")
               for d, p, h in zip(dirs, p2p, http)]
    nodes.extend(running)
    check(all(n.wait_for(STARTED) for n in running), "the producer and a follower start")
    bases = [f"http://127.0.0.1:{h}" for h in http]
    # A transaction travels once, when a pool first admits it: the follower must hold its peer before the POST.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and not all((peers_of(base) or 0) >= 1 for base in bases):
        time.sleep(0.5)
    check(all((peers_of(base) or 0) >= 1 for base in bases), "the producer and the follower are connected")
    body = signed_transfer(peer_binary, recipient, "1.25", 0)
    sent = json.loads(body)
    deadline = time.monotonic() + 40
    r = post(bases[1], body)
    while time.monotonic() < deadline and enveloped(r) == error(400, SYNCHRONIZING_TEXT):
        time.sleep(1)
        r = post(bases[1], body)
    check(r.status_code == 201, f"the follower takes the transfer ({r.status_code} {r.text[:200]})")
    deadline = time.monotonic() + 120
    found = {}
    while time.monotonic() < deadline and len(found) < len(bases):
        for base in bases:
            r = requests.get(base + TRANSFERS + "/" + sent["hash"], timeout=TIMEOUT)
            if r.status_code == 200:
                found[base] = enveloped(r)
        time.sleep(1)
    check(len(found) == len(bases) and all(v["blockHash"] and v["results"] is not None for v in found.values()),
          "the transfer is confirmed with its receipt on both nodes")
    for base in bases:
        r = requests.get(base + f"/api/v1/transactions/{sent['hash']}/receipt", timeout=TIMEOUT)
        check(r.status_code == 200 and enveloped(r)["transactionHash"] == sent["hash"], "its receipt is served")
    r = post(bases[0], body)
    check(r.status_code == 400 and enveloped(r) == error(400, "Transaction already handled"),
          "the same body after the commit is refused")
    check_wire_agreement(peer_binary, recipient, bases)
    for n in running:
        check(n.stop() == 0, "a node of the pair stops cleanly")


def confirmed_on(bases, tx_hash, timeout):
    deadline = time.monotonic() + timeout
    found = set()
    while time.monotonic() < deadline and len(found) < len(bases):
        for base in bases:
            if requests.get(base + TRANSFERS + "/" + tx_hash, timeout=TIMEOUT).status_code == 200:
                found.add(base)
        time.sleep(1)
    return len(found) == len(bases)


def check_wire_agreement(peer_binary, recipient, bases):
    """A zero transfer with an empty data text reaches the peers without data, where it moves nothing and carries
    nothing: the producer refuses it over REST and JSON-RPC with the peers' reason, keeps its peer and goes on
    committing."""
    sent = json.loads(signed_transfer(peer_binary, recipient, "0", 1))
    # Absent and empty data hash alike: the signature holds for both bodies.
    body = json.dumps(dict(sent, data=""))
    r = post(bases[0], body)
    check(r.status_code == 400 and enveloped(r) == error(400, "A transfer must move value or carry data"),
          f"the producer refuses a zero transfer with empty data over REST ({r.status_code} {r.text[:200]})")
    r = requests.post(bases[0] + "/rpc", json={"jsonrpc": "2.0", "method": "velmora_sendTransfer",
                                               "params": {"tx": json.loads(body)}, "id": 1}, timeout=TIMEOUT)
    answer = r.json()
    check("error" in answer and "A transfer must move value or carry data" in answer["error"].get("message", ""),
          f"and over JSON-RPC ({answer})")
    r = requests.get(bases[0] + TRANSFERS, params={"unconfirmed": "true"}, timeout=TIMEOUT)
    check(enveloped(r)["total"] == 0, "and pools nothing of it")
    follow = json.loads(signed_transfer(peer_binary, recipient, "0.75", 1))
    r = post(bases[0], json.dumps(follow))
    check(r.status_code == 201, f"the producer takes the sender's next transfer ({r.status_code} {r.text[:200]})")
    check(confirmed_on(bases, follow["hash"], 120), "which both nodes confirm")
    check(all((peers_of(base) or 0) >= 1 for base in bases), "and the two nodes are still connected")


def main():
    if len(sys.argv) < 3:
        print("usage: test_rest_transactions.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    nodes = []
    try:
        anchor_public, _ = describe(peer_binary, ANCHOR_SECRET)
        _, wallet = describe(peer_binary, WALLET_SECRET)
        _, recipient = describe(peer_binary, RECIPIENT_SECRET)
        genesis = [f"--velmora.genesis.anchors={anchor_public}:{wallet}", "--node.api-rate-limit.burst=1000",
                   "--node.api-rate-limit.per-second=1000"]
        with tempfile.TemporaryDirectory(prefix="velmora-rest-tx-") as workdir:
            for sub in ("waiting", "ready"):
                os.makedirs(os.path.join(workdir, sub))
            waiting_port, ready_port = free_port(), free_port()
            waiting = Node(binary, os.path.join(workdir, "waiting") + os.sep, f"--server.port={waiting_port}",
                           "--node.tip-check-timeout=600000", *genesis)
            ready = Node(binary, os.path.join(workdir, "ready") + os.sep, f"--server.port={ready_port}",
                         "--node.tip-check-timeout=10000", *genesis)
            nodes.extend([waiting, ready])
            check(waiting.wait_for(STARTED) is not None and ready.wait_for(STARTED) is not None, "two lone nodes start")

            # The tip check is visible by its retries; a node that runs none at start has nothing to show here.
            if waiting.wait_for(TIP_CHECK, timeout=20) is not None:
                check_synchronizing(f"http://127.0.0.1:{waiting_port}",
                                    signed_transfer(peer_binary, recipient, "1.5", 0))
            else:
                print("note: the node ran no tip check after its start; the synchronising case was not reached")
            check(waiting.stop() == 0, "the waiting node stops cleanly")

            base = f"http://127.0.0.1:{ready_port}"
            check_frame(base)
            body = signed_transfer(peer_binary, recipient, "2.5", 0)
            # A first tip check that gives up after 10 s refuses submissions until then.
            deadline = time.monotonic() + 40
            probe = body.replace('"amount":2.5', '"amount":2.4')  # admitted never: its hash does not match
            while time.monotonic() < deadline and enveloped(post(base, probe)) == error(400, SYNCHRONIZING_TEXT):
                time.sleep(1)
            check_submission(base, body, wallet)
            check(ready.stop() == 0, "the node stops cleanly")
            confirm_on_two_nodes(binary, peer_binary, workdir, wallet, recipient, nodes)
    except Exception as e:  # a failed step counts, and the nodes are still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
