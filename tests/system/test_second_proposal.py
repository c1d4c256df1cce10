#!/usr/bin/env python3
"""Four producers on loopback with short slots; the test peer holds producer 0's key and answers each of that
producer's proposals with a second valid one for the same slot (another timestamp, so another hash), sent to all
four nodes. Every vote the peer receives is kept: no node signs votes for two hashes of one slot and stage, and
the network keeps committing."""

import os
import re
import subprocess
import sys
import tempfile
from collections import defaultdict

from consensus_net import GAP_MS, PERIOD, SLOT_MS, Network, secret_of
from nodeproc import Tally, kill_all

tally = Tally()
check = tally.check
WARM_UP = 60
GENESIS = re.compile(r"Genesis (?:seeded|verified): network velmora, .*genesis hash ([0-9a-f]{64})")
VOTE = re.compile(r"^received BlockApprovalMessage stage=(\d+) slot=(\d+) hash=(\S+) key=(\S+)$")
FORGED = re.compile(r"^sent PendingBlockMessage (\S+) for (\S+)$")
PEER_SECRET = "7e" * 32  # the peer's own node key; the producer's key only signs the second proposals
LISTEN_SLOTS = 12
# The nodes' slot settings, which their chain-spec digest covers.
CONSENSUS = [f"--consensus.time-slot-duration={SLOT_MS}", f"--consensus.time-slot-interval={GAP_MS}"]


def main():
    if len(sys.argv) < 3:
        print("usage: test_second_proposal.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    started = []
    with tempfile.TemporaryDirectory(prefix="velmora-second-proposal-") as top:
        # Room for the peer beside the three other nodes.
        net = Network(binary, peer_binary, os.path.join(top, "four"), 4, peers_number=5)
        try:
            for i in range(4):
                net.start(i)
            check(all(net.nodes[i].wait_for(r"Node started: ") for i in range(4)), "four producers start")
            check(net.wait_for_growth(range(4), 2, WARM_UP), "four producers: the first blocks are committed")
            genesis = net.nodes[0].wait_for(GENESIS.pattern)
            genesis_hash = genesis.group(1) if genesis else ""
            start = min(net.heights())

            listen_ms = int(LISTEN_SLOTS * PERIOD * 1000)
            out = subprocess.run(
                [peer_binary, f"--peer.port={net.ports[0]}",
                 f"--peer.more-ports={','.join(str(p) for p in net.ports[1:])}", f"--peer.secret={PEER_SECRET}",
                 f"--peer.genesis-hash={genesis_hash}", f"--peer.equivocate={secret_of(0)}",
                 f"--peer.listen-ms={listen_ms}", *CONSENSUS],
                capture_output=True, text=True, timeout=listen_ms / 1000 + 60).stdout
            lines = out.splitlines()
            forged = [m.groups() for m in map(FORGED.match, lines) if m]
            check(len(forged) >= 2, f"second proposals sent for producer 0's slots: {len(forged)}")
            check(all(f != h for f, h in forged), "each second proposal has a hash of its own")

            hashes = defaultdict(set)
            for m in map(VOTE.match, lines):
                if m:
                    stage, slot, block, key = m.groups()
                    hashes[(key, int(slot), int(stage))].add(block)
            voters = {key for key, _, _ in hashes}
            producers = {public for public, _ in net.keys}
            check(voters == producers, f"votes of all four producers arrived ({len(voters)} keys, {len(hashes)} votes)")
            double = {k: v for k, v in hashes.items() if len(v) > 1}
            check(not double, f"no producer signed votes for two hashes of one slot and stage: {double}")
            # Which of the two a node sees first is a race; either may gather votes, never both from one node.
            forged_hashes = {f for f, _ in forged}
            won = {slot for (_, slot, _), blocks in hashes.items() if blocks & forged_hashes}
            print(f"note: second proposals drew votes in {len(won)} of {len(forged)} slots")

            grown = min(net.heights()) - start
            check(grown >= LISTEN_SLOTS // 2, f"the network kept committing: +{grown} in about {LISTEN_SLOTS} slots")
            check(net.wait_for_growth(range(4), 2, 10 * PERIOD), f"and commits after the peer left ({net.heights()})")
            height = min(net.heights())
            chains = [net.chain(i, height) for i in range(4)]
            check(chains[0] and all(c == chains[0] for c in chains), f"equal blocks on all four up to #{height}")
            if tally.failed:
                print(f"--- output of the test peer ---\n{out}")
        finally:
            kill_all(net.running())
            started.extend(net.all_started())
    return tally.finish(started)


if __name__ == "__main__":
    sys.exit(main())
