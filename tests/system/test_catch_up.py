#!/usr/bin/env python3
"""Catch-up between real node processes, on a chain built offline (its main blocks carry signed transfers besides
their rewards): a node holding the only anchor key serves it;
a second node with the same genesis catches up to its tip; a third, killed with SIGKILL while it commits the
fetched blocks, finishes the catch-up after its restart; a node whose own ledger diverges from the producer's
reaches the dead-fork verdict and latches its chain."""

import os
import re
import signal
import sys
import tempfile

from built_chain import build_chain, catch_up_settings, query, tip_of
from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
ANCHOR_SECRET = "a7" * 32
WALLET_SECRET = "b8" * 32
FORK_SECRET = "c9" * 32
STARTED = r"Node started: network velmora"
SYNCHRONIZED = r"Velmora is SYNCHRONIZED$"
SAVED = r"Blocks saved till (\d+) from (\d+)"
LATCH = "CHAIN INTEGRITY FAILURE: "
BLOCKS = 320
TRANSFERS = 25  # signed transfers in each main block, besides its reward
CATCH_UP_TIMEOUT = 180


def main():
    if len(sys.argv) < 4:
        print("usage: test_catch_up.py <velmora-node> <velmora-test-peer> <velmora-chain-builder>")
        return 2
    binary, peer_binary, builder = (os.path.abspath(a) for a in sys.argv[1:4])
    # Epochs of 60 main blocks, pages of 25.
    settings = catch_up_settings(peer_binary, ANCHOR_SECRET, WALLET_SECRET, "--consensus.epoch-height=60",
                                 "--node.sync-batch-size=25")
    nodes = []
    with tempfile.TemporaryDirectory(prefix="velmora-catch-up-") as root:
        try:
            served = os.path.join(root, "producer")
            height, tip = build_chain(builder, ANCHOR_SECRET, served, settings, BLOCKS,
                                      f"--builder.transfer-secret={WALLET_SECRET}", f"--builder.transfers={TRANSFERS}")
            check(height == BLOCKS + 1, f"the builder stored a chain up to #{BLOCKS + 1} ({tip})")
            served_transfers = query(served, "select count(*) from transfer_tx")[0][0]
            check(served_transfers >= (BLOCKS - BLOCKS // 60) * TRANSFERS,
                  f"its main blocks carry {TRANSFERS} transfers each ({served_transfers} in all)")
            producer_port = free_port()
            producer = Node(binary, served, *settings, f"--node.port={producer_port}")
            nodes.append(producer)
            check(producer.wait_for(STARTED) is not None, "the producer starts on the built chain")
            expected = tip_of(served)
            peer_args = [*settings, f"--node.root-nodes=127.0.0.1:{producer_port}"]

            # A fresh node with the same genesis catches up.
            fresh = os.path.join(root, "fresh")
            os.makedirs(fresh)
            node = Node(binary, fresh, *peer_args)
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the second node starts on the genesis alone")
            check(node.wait_for(r"Catch-up session from tip #1: peer genesis #\d+", timeout=60) is not None,
                  "a known answer of the producer starts a catch-up")
            check(node.wait_for(SYNCHRONIZED, timeout=CATCH_UP_TIMEOUT) is not None,
                  "the catch-up ends synchronised")
            check(LATCH not in node.text(), "and the chain is sound")
            check(node.stop() == 0, "the caught-up node stops cleanly")
            got = tip_of(fresh)
            check(got == expected, f"its tip and state root are the producer's ({got} vs {expected})")
            check(query(fresh, "select count(*) from temp_block") == [(0,)], "no staged block is left")
            check(query(fresh, "select count(*) from transfer_tx")[0][0] == served_transfers,
                  "and it holds every transfer of the producer's chain")

            # Killed while it commits, it finishes after the restart.
            killed = os.path.join(root, "killed")
            os.makedirs(killed)
            node = Node(binary, killed, *peer_args)
            nodes.append(node)
            saving = node.wait_for(SAVED, timeout=CATCH_UP_TIMEOUT)
            check(saving is not None, "the third node starts committing fetched blocks")
            node.stop(signal.SIGKILL)
            interrupted = re.search(SYNCHRONIZED, node.text(), re.M) is None
            partial = tip_of(killed)
            check(interrupted and partial is not None and partial[0] < expected[0],
                  f"SIGKILL ends it in the middle of the commit (tip {partial[0] if partial else None})")
            staged = query(killed, "select count(*) from temp_block")[0][0]
            check(staged > 0, f"the staged blocks survive the kill ({staged})")
            node = Node(binary, killed, *peer_args)
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the killed node starts again")
            check(node.wait_for(SYNCHRONIZED, timeout=CATCH_UP_TIMEOUT) is not None,
                  "after the restart the catch-up ends synchronised")
            check(node.stop() == 0, "the restarted node stops cleanly")
            got = tip_of(killed)
            check(got == expected, f"its tip and state root are the producer's ({got} vs {expected})")

            # A ledger of the same genesis whose blocks lie one slot later, held by a key that produces nothing.
            fork = os.path.join(root, "fork")
            fork_height, fork_tip = build_chain(builder, ANCHOR_SECRET, fork, settings, 8,
                                                "--builder.skip-slots=1", f"--builder.final-secret={FORK_SECRET}")
            check(fork_height == 9 and fork_tip != tip, f"the diverging ledger is built ({fork_tip})")
            node = Node(binary, fork, *peer_args)
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the diverging node passes its own boot sweep and starts")
            verdict = node.wait_for(r"Tip unknown to a quorum of 1 promoters \u2014 this node is on a dead fork at "
                                    r"epoch #\d+", timeout=60)
            check(verdict is not None, "the producer's unknown answer is the dead-fork verdict")
            check(node.wait_for(re.escape(LATCH)) is not None, "the chain is latched")
            check("Catch-up session" not in node.text(), "no catch-up starts on a dead fork")
            check(node.stop() == 0, "the latched node stops cleanly")
            check(producer.stop() == 0, "the producer stops cleanly")
        finally:
            kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
