#!/usr/bin/env python3
"""The thread budget of a real node, read from /proc/<pid>/task: idle, it runs one peer-to-peer acceptor thread,
no more worker threads than it has connections and the shared verification pool; when more peers connect at once
than the worker cap (twice the processors), every one of them still completes its handshake, and the workers grow
to the cap and no further. The thread counts by name are printed as "figure ..." lines."""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
STARTED = r"Node started: network velmora"
LISTENING = r"Node is listening on: http://127\.0\.0\.1:\d+"
GENESIS = r"Genesis (?:seeded|verified): network velmora, .*genesis hash ([0-9a-f]{64})"
FLOOD = re.compile(r"flood (\d+) connections: (\d+) accepted, (\d+) refused, (\d+) closed by the node")
WORKER, ACCEPTOR, VERIFIER = "velmora-p2p", "velmora-accept", "velmora-verify"


def threads_of(pid):
    """The process's threads counted by name; empty once it has ended."""
    names = Counter()
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return names
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                names[f.read().strip()] += 1
        except OSError:
            pass  # ended meanwhile
    return names


def figure(what, names):
    listed = " ".join(f"{name}={count}" for name, count in sorted(names.items()))
    print(f"figure threads {what}: {sum(names.values())} ({listed})")


def main():
    if len(sys.argv) < 3:
        print("usage: test_thread_budget.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    processors = os.cpu_count() or 1
    cap = 2 * processors
    verifiers = min(processors, 8) - 1
    peers = cap + 8  # beyond the cap: some connections must share a worker
    nodes = []
    code = 1
    with tempfile.TemporaryDirectory(prefix="velmora-threads-") as workdir:
        try:
            port = free_port()
            node = Node(binary, workdir, f"--node.port={port}", f"--node.peers-number={2 * peers}")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None and node.wait_for(LISTENING, 30) is not None,
                  "the node starts and listens for peers")
            genesis = node.wait_for(GENESIS, 5)
            time.sleep(3)  # its dials to its root node (itself) come and go
            idle = threads_of(node.proc.pid)
            figure("idle", idle)
            check(idle[ACCEPTOR] == 1, f"one acceptor thread ({idle[ACCEPTOR]})")
            check(1 <= idle[WORKER] <= 2, f"idle, a worker thread or two for its own dials ({idle[WORKER]})")
            check(idle[VERIFIER] == verifiers, f"{verifiers} verification threads ({idle[VERIFIER]})")

            peer = subprocess.Popen(
                [peer_binary, f"--peer.port={port}", f"--peer.genesis-hash={genesis.group(1) if genesis else ''}",
                 f"--peer.flood-handshakes={peers},prove", "--peer.handshake=false", "--peer.listen-ms=3000"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            peak = Counter()
            output = []
            reader = threading.Thread(target=lambda: output.append(peer.communicate(timeout=120)[0]), daemon=True)
            reader.start()
            while reader.is_alive():
                now = threads_of(node.proc.pid)
                if now[WORKER] > peak[WORKER]:
                    peak = now
                reader.join(0.1)
            figure(f"with {peers} peers", peak)
            m = FLOOD.search(output[0] if output else "")
            counts = tuple(map(int, m.groups())) if m else None
            check(counts is not None and counts[0] == peers and counts[1] + counts[2] == peers and counts[3] == 0,
                  f"all {peers} peers complete their handshake and stay connected ({counts})")
            check(peak[WORKER] == cap, f"the workers grow to the cap of {cap} and no further ({peak[WORKER]})")
            check(peak[ACCEPTOR] == 1 and peak[VERIFIER] == verifiers, "still one acceptor and the same pool")
            after = threads_of(node.proc.pid)
            check(after[WORKER] == cap, f"the workers stay until the node stops ({after[WORKER]})")
            check(node.stop() == 0, "the node stops cleanly")
            code = tally.finish(nodes)
        finally:
            kill_all(nodes)
    return code


if __name__ == "__main__":
    sys.exit(main())
