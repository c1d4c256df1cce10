#!/usr/bin/env python3
"""The mempool janitor of a real node: a pending transfer older than six hours, stored while the node was down,
is evicted by the janitor's first run, one minute after the node started, and nothing else is removed."""

import os
import signal
import sqlite3
import sys
import tempfile
import time

from nodeproc import Node, Tally, kill_all

JANITOR_DELAY_S = 60
EVICTED = r"Mempool janitor evicted (\d+) expired pending transaction\(s\)"
SEVEN_HOURS_MS = 7 * 3600 * 1000
tally = Tally()
check = tally.check


def store_pending_transfers(db_path):
    """One expired and one fresh pending transfer, written as the pool stores them."""
    now = int(time.time() * 1000)
    rows = [(990001, now - SEVEN_HOURS_MS, "aa"), (990002, now, "bb")]
    with sqlite3.connect(db_path) as conn:
        for row_id, timestamp, tag in rows:
            conn.execute("insert into unconfirmed_transaction (fee, id, nonce, t_timestamp, hash, sender_address, "
                         "sender_key, signature) values (?, ?, ?, ?, ?, ?, ?, ?)",
                         (1000000, row_id, 0, timestamp, tag * 32, "0x" + tag * 20, "02" + tag * 32, "c2lnbmF0dXJl"))
            conn.execute("insert into unconfirmed_transfer_tx (amount, id, data, recipient_address) values (?, ?, ?, ?)",
                         (100000000, row_id, None, "0x" + "cd" * 20))


def pending_ids(db_path):
    with sqlite3.connect(db_path) as conn:
        return sorted(r[0] for r in conn.execute("select id from unconfirmed_transaction"))


def main():
    if len(sys.argv) < 2:
        print("usage: test_mempool_janitor.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-janitor-") as workdir:
            db_path = os.path.join(workdir, "data", "velmora.db")
            node = Node(binary, workdir)
            nodes.append(node)
            check(node.wait_for(r"Node started") is not None, "a first start creates the ledger")
            check(node.stop() == 0, "the first node stops cleanly")

            store_pending_transfers(db_path)
            node = Node(binary, workdir)
            nodes.append(node)
            started = node.wait_for(r"Node started")
            started_at = time.monotonic()
            check(started is not None, "the node starts over the stored pending transfers")
            evicted = node.wait_for(EVICTED, timeout=JANITOR_DELAY_S + 45)
            waited = time.monotonic() - started_at
            check(evicted is not None and evicted.group(1) == "1",
                  "the janitor's first run logs the eviction of the expired transfer")
            check(evicted is None or waited >= JANITOR_DELAY_S - 5,
                  f"the first run comes a minute after the start ({waited:.0f} s)")
            check(node.stop(signal.SIGINT) == 0, "the node stops cleanly")
            check(pending_ids(db_path) == [990002], "only the fresh pending transfer is left")
        code = tally.finish(nodes)
    finally:
        kill_all(nodes)
    return code


if __name__ == "__main__":
    sys.exit(main())
