#!/usr/bin/env python3
"""Three real nodes on loopback form a peer-to-peer network: they find each other through their root nodes,
handshake, and gossip a transfer that a scripted peer hands to one of them into every node's pending pool. An
unproven connection's transfer is dropped, a greeting with another chain-spec digest is refused, and a node that
stops and comes back is dialled again."""

import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

from nodeproc import Node, Tally, describe, free_port, kill_all, wait_until

tally = Tally()
check = tally.check
# Keys the test controls: the genesis anchor and its funded wallet, the scripted peer, a recipient.
ANCHOR_SECRET = "a1" * 32
WALLET_SECRET = "b2" * 32
PEER_SECRET = "c3" * 32
RECIPIENT_SECRET = "d4" * 32
GENESIS = re.compile(r"Genesis (?:seeded|verified): network velmora, .*genesis hash ([0-9a-f]{64})")
STARTED = re.compile(r"Node started: network velmora, node key ([0-9a-f]{66})")
NO_PEER = "Unable to find peer. Retry..."
STALE = "No block for 3 slots"
GIVE_UP = re.compile(r"Tip #\d+ check: no promoter answered")


def peer(peer_binary, *args, timeout=30):
    out = subprocess.run([peer_binary, *args], capture_output=True, text=True, timeout=timeout)
    return out.stdout


def pending_hashes(workdir):
    db = os.path.join(workdir, "data", "velmora.db")
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
        return {r[0] for r in conn.execute("select hash from unconfirmed_transaction")}


def sync_status(http_port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{http_port}/api/v1/info/sync", timeout=5) as r:
            body = json.loads(r.read())
        return (body.get("payload") or {}).get("syncStatus")
    except (OSError, ValueError):
        return None


def past_first_tip_check(node):
    """True once the node has re-checked its stale tip at a slot boundary and that check has given up."""
    lines = node.text().splitlines()
    stale = next((i for i, line in enumerate(lines) if STALE in line), None)
    return stale is not None and any(GIVE_UP.search(line) for line in lines[stale:])


def greeting_nodes(peer_binary, port, genesis_hash):
    """The address book a node answers a handshake with, as uid@host:port entries."""
    out = peer(peer_binary, f"--peer.port={port}", f"--peer.secret={PEER_SECRET}",
               f"--peer.genesis-hash={genesis_hash}", "--peer.listen-ms=200")
    m = re.search(r"received GreetingResponseMessage uid=\S+ accepted=true \S+ nodes=(\S*)", out)
    return set(m.group(1).split(",")) if m and m.group(1) else set()


def main():
    if len(sys.argv) < 3:
        print("usage: test_p2p_network.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    anchor_public, _ = describe(peer_binary, ANCHOR_SECRET)
    _, wallet = describe(peer_binary, WALLET_SECRET)
    _, recipient = describe(peer_binary, RECIPIENT_SECRET)
    ports = [free_port() for _ in range(3)]
    http_ports = [free_port() for _ in range(3)]
    roots = ",".join(f"127.0.0.1:{p}" for p in ports)
    # No node here produces, so a tip check finds no one to ask and ends only at its time-out: keep that short,
    # since a node that is checking its tip drops gossiped transactions.
    common = [f"--node.root-nodes={roots}", "--node.peers-number=2",
              f"--velmora.genesis.anchors={anchor_public}:{wallet}", "--node.tip-check-timeout=10000"]
    nodes = []
    code = 1
    with tempfile.TemporaryDirectory(prefix="velmora-p2p-") as top:
        dirs = [os.path.join(top, f"node{i}") for i in range(3)]
        try:
            for d in dirs:
                os.makedirs(d)
            running = [Node(binary, d, f"--node.port={p}", f"--server.port={h}", *common)
                       for d, p, h in zip(dirs, ports, http_ports)]
            nodes.extend(running)
            starts = [n.wait_for(STARTED.pattern) for n in running]
            check(all(starts), "three nodes start")
            keys = [s.group(1) if s else "" for s in starts]
            genesis = running[0].wait_for(GENESIS.pattern)
            genesis_hash = genesis.group(1) if genesis else ""
            started_at = time.monotonic()

            # Each node knows the other two within 5 s.
            expected = [{f"{keys[j]}@127.0.0.1:{ports[j]}" for j in range(3) if j != i} for i in range(3)]
            known = [set(), set(), set()]

            def all_known():
                for i in range(3):
                    known[i] = greeting_nodes(peer_binary, ports[i], genesis_hash)
                return all(expected[i] <= known[i] for i in range(3))

            check(wait_until(all_known, 5.0) and time.monotonic() - started_at <= 8.0,
                  f"each node has its two peers in its address book within 5 s ({known})")

            # None of the nodes is a producer: at the first slot boundary each re-checks its stale tip and, with
            # nobody to ask, drops gossip as not synchronised until that check gives up (the next re-check is due
            # three slots later).
            check(wait_until(lambda: all(past_first_tip_check(n) for n in running), 60.0),
                  "the nodes are past their first tip check")

            # A transfer over a connection that never proved a key is dropped.
            out = peer(peer_binary, f"--peer.port={ports[0]}", "--peer.handshake=false",
                       f"--peer.transfer={WALLET_SECRET},{recipient},1.5,0.01,0", "--peer.listen-ms=1500")
            m = re.search(r"sent TransferTransactionMessage ([0-9a-f]{64})", out)
            unproven = m.group(1) if m else None
            check(unproven is not None and not any(unproven in pending_hashes(d) for d in dirs),
                  "an unproven connection's transfer reaches no pending pool")

            # A proven connection's valid transfer is gossiped into every node's pending pool, once no node is
            # checking its tip (a check may start at a slot boundary; it refuses gossip while it runs).
            check(wait_until(lambda: all(sync_status(h) == "SYNCHRONIZED" for h in http_ports), 60.0),
                  "all three nodes are synchronized")
            out = peer(peer_binary, f"--peer.port={ports[0]}", f"--peer.secret={PEER_SECRET}",
                       f"--peer.genesis-hash={genesis_hash}",
                       f"--peer.transfer={WALLET_SECRET},{recipient},2.5,0.01,0", "--peer.listen-ms=500")
            m = re.search(r"sent TransferTransactionMessage ([0-9a-f]{64})", out)
            proven = m.group(1) if m else None
            check(proven is not None and wait_until(lambda: all(proven in pending_hashes(d) for d in dirs), 10.0),
                  "a proven connection's transfer reaches the pending pool of all three nodes")

            # A greeting whose chain-spec digest differs in one character is refused with the WARN line.
            sent = re.search(r"sent GreetingMessage \S+ ([0-9a-f]{64})", out)
            digest = sent.group(1) if sent else "0" * 64
            wrong = ("1" if digest[0] != "1" else "2") + digest[1:]
            out = peer(peer_binary, f"--peer.port={ports[1]}", f"--peer.secret={PEER_SECRET}",
                       f"--peer.chain-spec-digest={wrong}", "--peer.listen-ms=500")
            check("accepted=false" in out and "closed" in out, "the node refuses the greeting and closes")
            check(running[1].wait_for(r"Rejecting .* chain-spec digest mismatch \(peer " + wrong, 5) is not None,
                  "the node logs the chain-spec digest mismatch at WARN")

            # A node that stops is missed by the others, and is dialled again when it comes back.
            before = [n.text().count(NO_PEER) for n in running[:2]]
            check(running[2].stop() == 0, "the third node stops cleanly")
            check(wait_until(lambda: all(n.text().count(NO_PEER) > b for n, b in zip(running[:2], before)), 10.0),
                  "the other two notice a missing peer and search again")
            back = Node(binary, dirs[2], f"--node.port={ports[2]}", f"--server.port={http_ports[2]}", *common)
            nodes.append(back)
            check(back.wait_for(STARTED.pattern) is not None, "the third node starts again")
            settled = [0, 0]

            def searches_settle():
                counts = [n.text().count(NO_PEER) for n in running[:2]]
                stable = counts == settled
                settled[:] = counts
                return stable

            time.sleep(4)
            check(wait_until(lambda: (time.sleep(3.2), searches_settle())[1], 15.0),
                  "once it is back the others stop searching: it has been dialled and registered again")
            check(expected[2] <= greeting_nodes(peer_binary, ports[2], genesis_hash),
                  "the returned node knows its two peers again")
            for n in [running[0], running[1], back]:
                n.stop()
            code = tally.finish(nodes)
        finally:
            kill_all(nodes)
    return code


if __name__ == "__main__":
    sys.exit(main())
