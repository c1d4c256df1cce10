#!/usr/bin/env python3
"""Start-up of a real node on the embedded database: the first start seeds the genesis, the next one
verifies it and stores nothing, and a wrong genesis-hash pin stops the node with a non-zero exit."""

import os
import re
import signal
import sqlite3
import sys
import tempfile

from nodeproc import START_TIMEOUT, Node, Tally, kill_all

SEEDED = re.compile(r"Genesis seeded: network velmora, 3 anchors, genesis hash ([0-9a-f]{64})")
VERIFIED = re.compile(r"Genesis verified: network velmora, genesis hash ([0-9a-f]{64})")
TABLES = ("seed_word", "account_state", "promoter_state", "main_block", "genesis_block", "genesis_promoter")
tally = Tally()
check = tally.check


def row_counts(workdir):
    db = os.path.join(workdir, "data", "velmora.db")
    if not os.path.exists(db):
        return None
    with sqlite3.connect(db) as conn:
        return {t: conn.execute(f"select count(*) from {t}").fetchone()[0] for t in TABLES}


def main():
    if len(sys.argv) < 2:
        print("usage: test_genesis_start.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-genesis-") as workdir:
            # First start on an empty working directory.
            node = Node(binary, workdir)
            nodes.append(node)
            seeded = node.wait_for(SEEDED.pattern)
            check(seeded is not None, "first start logs 'Genesis seeded' with the genesis hash")
            check(node.wait_for(r"Node started") is not None, "first start comes up")
            code = node.stop()
            check(code == 0, f"SIGTERM stops the node cleanly (exit {code})")
            check(os.path.exists(os.path.join(workdir, "config.json")), "config.json is written in the working dir")
            counts = row_counts(workdir)
            check(counts is not None and counts["seed_word"] == 2048 and counts["account_state"] == 4
                  and counts["promoter_state"] == 3 and counts["main_block"] == 1 and counts["genesis_block"] == 1,
                  f"the embedded database holds the word list and the genesis ({counts})")
            genesis_hash = seeded.group(1) if seeded else None

            # Second start on the same data: verified, nothing stored.
            node = Node(binary, workdir)
            nodes.append(node)
            verified = node.wait_for(VERIFIED.pattern)
            check(verified is not None and verified.group(1) == genesis_hash,
                  "second start logs 'Genesis verified' with the same hash")
            check(node.wait_for(r"Node started") is not None, "second start comes up")
            check(SEEDED.search(node.text()) is None, "second start seeds nothing")
            code = node.stop(signal.SIGINT)
            check(code == 0, f"SIGINT stops the node cleanly (exit {code})")
            check(row_counts(workdir) == counts, "second start stores nothing")

            # A wrong pin stops the start.
            wrong = "a" * 64
            node = Node(binary, workdir, f"--velmora.genesis.hash={wrong}")
            nodes.append(node)
            code = node.wait_exit(START_TIMEOUT)
            expected = (f"GENESIS MISMATCH: the genesis this node is configured for (hash {genesis_hash}) differs "
                        f"from the velmora.genesis.hash pin (hash {wrong}) \u2014 this node is set up for a "
                        f"different chain.")
            check(code not in (0, None), f"a wrong pin exits non-zero (exit {code})")
            check(expected in node.text(), "a wrong pin logs the GENESIS MISMATCH message")
            check(row_counts(workdir) == counts, "a wrong pin stores nothing")

        with tempfile.TemporaryDirectory(prefix="velmora-genesis-") as fresh:
            # A wrong pin on an empty database leaves it empty.
            node = Node(binary, fresh, "--velmora.genesis.hash=" + "b" * 64)
            nodes.append(node)
            code = node.wait_exit(START_TIMEOUT)
            check(code not in (0, None), f"a wrong pin on a fresh node exits non-zero (exit {code})")
            counts = row_counts(fresh)
            check(counts is None or all(v == 0 for v in counts.values()), "nothing is seeded under a wrong pin")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
