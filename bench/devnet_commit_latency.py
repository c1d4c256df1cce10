#!/usr/bin/env python3
"""Time from slot start to commit on a local network of four producers on loopback, over 50 slots.

    bench/devnet_commit_latency.py <velmora-node> <velmora-test-peer> [--slots 50] [--slot 1500] [--gap 500]

Each block's timestamp is set by its producer at the start of its slot; the time a node's database first holds the
block (polled every 10 ms) less that timestamp is the commit latency. Printed as the median and the 99th percentile
over all blocks and nodes, in ms and as a share of the slot period measured in the same run."""

import argparse
import os
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
import consensus_net  # noqa: E402
from nodeproc import kill_all  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("peer")
    parser.add_argument("--slots", type=int, default=50)
    parser.add_argument("--slot", type=int, default=consensus_net.SLOT_MS)
    parser.add_argument("--gap", type=int, default=consensus_net.GAP_MS)
    o = parser.parse_args()
    consensus_net.SLOT_MS, consensus_net.GAP_MS = o.slot, o.gap
    period_ms = o.slot + o.gap
    with tempfile.TemporaryDirectory(prefix="velmora-latency-") as top:
        net = consensus_net.Network(os.path.abspath(o.binary), os.path.abspath(o.peer), top, 4)
        seen = {}  # (node, height) -> (first seen ms, block timestamp)
        try:
            for i in range(4):
                net.start(i)
            if not net.wait_for_growth(range(4), 1, 90):
                print("the network did not commit")
                return 1
            first = min(net.heights())
            while min(net.heights()) < first + o.slots:
                now = time.time() * 1000
                for i in range(4):
                    db = os.path.join(net.dirs[i], "data", "velmora.db")
                    try:
                        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=1) as conn:
                            rows = conn.execute("select height, b_timestamp from main_block where height > ?",
                                                (first,)).fetchall()
                    except sqlite3.Error:
                        continue
                    for height, stamp in rows:
                        seen.setdefault((i, height), (now, stamp))
                time.sleep(0.01)
        finally:
            kill_all(net.running())
    latencies = sorted(s - t for s, t in seen.values())
    if not latencies:
        print("no blocks")
        return 1
    median = latencies[len(latencies) // 2]
    p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
    print(f"{len(latencies)} commits over {o.slots} slots of {period_ms} ms: median {median:.0f} ms "
          f"({median / period_ms:.3f} of the slot period), p99 {p99:.0f} ms ({p99 / period_ms:.3f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
