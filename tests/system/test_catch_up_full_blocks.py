#!/usr/bin/env python3
"""Catch-up over full blocks between real node processes: the chain builder fills every main block with 100 signed
transfers of two payers (the pool holds at most 64 pending transactions of one sender), a node holding the only
anchor key serves the chain, and a fresh node with the same genesis catches up to its tip across epoch
boundaries. The builder's import of the same blocks into a third ledger reaches the same tip."""

import os
import shutil
import sys
import tempfile

from built_chain import build_chain, catch_up_settings, query, tip_of
from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
ANCHOR_SECRET = "a7" * 32
WALLET_SECRET = "b8" * 32
SYNCHRONIZED = r"Velmora is SYNCHRONIZED$"
BLOCKS = 30
EPOCH = 12
TRANSFERS = 100
CATCH_UP_TIMEOUT = 120
PER_BLOCK = ("select mb.height, count(*), count(distinct x.sender_address) from transfer_tx t "
             "join \"transaction\" x on x.id = t.id join main_block mb on mb.id = x.block_id "
             "group by mb.height order by mb.height")


def main():
    if len(sys.argv) < 4:
        print("usage: test_catch_up_full_blocks.py <velmora-node> <velmora-test-peer> <velmora-chain-builder>")
        return 2
    binary, peer_binary, builder = (os.path.abspath(a) for a in sys.argv[1:4])
    settings = catch_up_settings(peer_binary, ANCHOR_SECRET, WALLET_SECRET, f"--consensus.epoch-height={EPOCH}",
                                 "--node.sync-batch-size=10")
    nodes = []
    with tempfile.TemporaryDirectory(prefix="velmora-catch-up-full-") as root:
        try:
            served = os.path.join(root, "producer")
            height, tip = build_chain(builder, ANCHOR_SECRET, served, settings, BLOCKS,
                                      f"--builder.transfer-secret={WALLET_SECRET}", f"--builder.transfers={TRANSFERS}")
            check(height == BLOCKS + 1, f"the builder stored a chain up to #{BLOCKS + 1} ({tip})")
            per_block = query(served, PER_BLOCK)
            funding, full = per_block[0], per_block[1:]
            main_blocks = query(served, "select count(*) from main_block where height > 1")[0][0]
            check(funding[1] == 1 and funding[2] == 1,
                  f"the first main block carries the funding of the second payer ({funding})")
            check(len(full) == main_blocks - 1 and all(n == TRANSFERS and senders == 2 for _, n, senders in full),
                  f"each of the other {main_blocks - 1} main blocks holds {TRANSFERS} transfers of two payers")
            check(query(served, "select count(*) from genesis_block")[0][0] >= 3,
                  "the chain crosses epoch boundaries")
            served_transfers = query(served, "select count(*) from transfer_tx")[0][0]
            expected = tip_of(served)

            # The same blocks imported one by one, from a copy of the ledger, by the builder.
            source = os.path.join(root, "source")
            shutil.copytree(served, source)
            imported = os.path.join(root, "imported")
            got, text = build_chain(builder, ANCHOR_SECRET, imported, settings, 0, f"--builder.import-from={source}")
            check(got == BLOCKS + 1 and tip_of(imported) == expected,
                  f"the builder's import of the same blocks reaches the producer's tip and state root ({text})")

            producer_port = free_port()
            producer = Node(binary, served, *settings, f"--node.port={producer_port}")
            nodes.append(producer)
            check(producer.wait_for(r"Node started: network velmora") is not None,
                  "the producer starts on the built chain")
            fresh = os.path.join(root, "fresh")
            os.makedirs(fresh)
            node = Node(binary, fresh, *settings, f"--node.root-nodes=127.0.0.1:{producer_port}")
            nodes.append(node)
            check(node.wait_for(r"Catch-up session from tip #1: peer genesis #\d+", timeout=60) is not None,
                  "the fresh node starts a catch-up")
            check(node.wait_for(SYNCHRONIZED, timeout=CATCH_UP_TIMEOUT) is not None, "the catch-up ends synchronised")
            check(node.stop() == 0, "the caught-up node stops cleanly")
            got = tip_of(fresh)
            check(got == expected, f"its tip and state root are the producer's ({got} vs {expected})")
            check(query(fresh, PER_BLOCK) == per_block, "it holds the producer's transfers block by block")
            check(query(fresh, "select count(*) from transfer_tx")[0][0] == served_transfers,
                  f"{served_transfers} transfers in all")
            check(query(fresh, "select count(*) from temp_block") == [(0,)], "no staged block is left")
            check(producer.stop() == 0, "the producer stops cleanly")
        finally:
            kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
