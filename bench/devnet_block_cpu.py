#!/usr/bin/env python3
"""CPU per committed full block on a loaded local network, against the sum of its benchmark parts.

    bench/devnet_block_cpu.py <velmora-node> <velmora-test-peer> <bench dir> [--windows 5] [--window 20]

Four producers on loopback (2 s slots, the per-client limiter off). Each anchor's wallet sends transfers through
its own node, topped up to 48 pending whenever fewer are pooled, so that every block holds its 100 transfers
(the pool takes 64 per sender). Once three blocks in a row are full, each window reads every node's user and
system time from /proc/<pid>/stat and its count of main blocks at both ends; a window's figure is the median
over the nodes of CPU seconds per committed block, and the run's the median of its windows. Then the parts,
measured in the same run by the Release benchmarks of <bench dir>: the admission of 100 transfers
(BM_Admission, SQLite, empty pool, one thread), the full check of a block of 100 transfers
(BM_FullCheckOfFullBlock) and its import (importFullBlock on SQLite), as wall time and as the CPU time of the
benchmark's thread. Printed: CPU per block, the parts, vs_parts (CPU per block against the sum of the parts' wall
times) and vs_parts_cpu (against the sum of their CPU times)."""

import argparse
import json
import os
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fault"))
import consensus_net  # noqa: E402
from nodeproc import kill_all, wait_until  # noqa: E402
from test_load import Client, Signer, http_bases  # noqa: E402

NODES = 4
FULL = 100  # transfers of a full block (the default block capacity)
TOP_UP = 48  # pending per sender kept in the pool; the pool holds at most 64
AMOUNT = "0.2"  # above the smallest amount a transfer may carry
FEE = "0.01"
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of the process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime and stime, fields 14 and 15 of the line


def main_blocks(net, i):
    rows = net.query(i, "select count(*) from main_block")
    return rows[0][0] if rows else None


def full_run(net, i, last):
    """How many of the node's highest `last` main blocks hold FULL transfers."""
    rows = net.query(i, "select count(x.id) from main_block b left join \"transaction\" t on t.block_id = b.id "
                        "left join transfer_tx x on x.id = t.id group by b.id order by b.height desc limit ?",
                     (last,))
    return sum(1 for (n,) in rows or [] if n >= FULL)


class Sender(threading.Thread):
    """One anchor wallet sending through its own node: tops its pending transfers up to TOP_UP."""

    def __init__(self, net, n, client, signer, recipient, stop):
        super().__init__(daemon=True)
        self.net, self.n, self.client, self.signer = net, n, client, signer
        self.secret, self.address = consensus_net.secret_of(n), net.keys[n][1]
        self.recipient, self.stop = recipient, stop
        self.sent = 0
        self.refusals = Counter()

    def pending(self):
        rows = self.net.query(self.n, "select count(*) from unconfirmed_transaction where sender_address = ?",
                              (self.address,))
        return rows[0][0] if rows else TOP_UP

    def run(self):
        nonce = None
        while not self.stop.is_set():
            try:
                if nonce is None:
                    nonce = self.client.nonce(self.address)
                for _ in range(max(0, TOP_UP - self.pending())):
                    body, _ = self.signer.transfer(self.secret, self.recipient, AMOUNT, FEE, nonce)
                    reason = self.client.submit(body, by_rpc=False)
                    if reason is None:
                        nonce += 1
                        self.sent += 1
                    else:
                        self.refusals[reason[:80]] += 1
                        nonce = None
                        break
            except Exception as e:  # counted; the load goes on with the nonce asked again
                self.refusals[f"{type(e).__name__} {str(e)[:80]}"] += 1
                nonce = None
            self.stop.wait(0.2)


def bench_json(binary, pattern):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run([binary, f"--benchmark_filter={pattern}", f"--benchmark_out={out.name}",
                        "--benchmark_out_format=json"], capture_output=True, check=True)
        runs = [b for b in json.load(out)["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    if not runs:
        raise RuntimeError(f"{binary} ran nothing for {pattern}")
    return runs[0]


def parts(bench_dir):
    """Seconds of each benchmark part of a full block, as wall time and as the CPU time of the benchmark's
    thread (a busy machine stretches the one, not the other; the full check's helpers on the verification pool
    are in neither CPU figure)."""
    runs = {"admission": bench_json(os.path.join(bench_dir, "bench_mempool"), "BM_Admission/sqlite_empty/.*threads:1$"),
            "full_check": bench_json(os.path.join(bench_dir, "bench_block_validation"), "BM_FullCheckOfFullBlock"),
            "import": bench_json(os.path.join(bench_dir, "bench_blocks"), "importFullBlock/sqlite")}
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

    def seconds(field):
        return {name: run[field] * unit[run["time_unit"]] * (FULL if name == "admission" else 1)
                for name, run in runs.items()}
    return seconds("real_time"), seconds("cpu_time")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("peer")
    parser.add_argument("bench_dir")
    parser.add_argument("--windows", type=int, default=5)
    parser.add_argument("--window", type=float, default=20.0)
    o = parser.parse_args()
    figures = []
    with tempfile.TemporaryDirectory(prefix="velmora-block-cpu-") as top:
        net = consensus_net.Network(os.path.abspath(o.binary), os.path.abspath(o.peer), top, NODES,
                                    extra=["--node.api-rate-limit.enabled=false"])
        signer = Signer(os.path.abspath(o.peer))
        stop = threading.Event()
        senders = []
        try:
            for i in range(NODES):
                net.start(i)
            bases = http_bases(net)
            if not all(bases) or not net.wait_for_growth(range(NODES), 1, 120):
                print("the network did not start")
                return 1
            clients = [Client(b) for b in bases]
            for n in range(NODES):
                senders.append(Sender(net, n, clients[n], signer, net.keys[(n + 1) % NODES][1], stop))
                senders[-1].start()
            if not wait_until(lambda: all(full_run(net, i, 3) == 3 for i in range(NODES)), 120):
                print(f"the blocks did not fill (full of the last 3: {[full_run(net, i, 3) for i in range(NODES)]}; "
                      f"sent {[s.sent for s in senders]}, refusals {sum((s.refusals for s in senders), Counter())})")
                return 1
            pids = [node.proc.pid for node in net.nodes]
            for w in range(o.windows):
                before = [(cpu_seconds(p), main_blocks(net, i)) for i, p in enumerate(pids)]
                time.sleep(o.window)
                after = [(cpu_seconds(p), main_blocks(net, i)) for i, p in enumerate(pids)]
                per_node = [(a[0] - b[0]) / (a[1] - b[1]) for a, b in zip(after, before) if a[1] > b[1]]
                blocks = [a[1] - b[1] for a, b in zip(after, before)]
                full = [full_run(net, i, min(blocks)) for i in range(NODES)] if min(blocks) > 0 else []
                if len(per_node) < NODES:
                    print(f"window {w}: a node committed nothing ({blocks})")
                    continue
                figures.append(statistics.median(per_node))
                print(f"window {w}: blocks {blocks} (full {full}), CPU-s per block "
                      f"{' '.join(f'{x:.3f}' for x in per_node)}, median {figures[-1]:.3f}", flush=True)
        finally:
            stop.set()
            for s in senders:
                s.join(timeout=30)
            signer.close()
            kill_all(net.running())
    if not figures:
        print("no window committed on every node")
        return 1
    print(f"sent {sum(s.sent for s in senders)}, refusals {dict(sum((s.refusals for s in senders), Counter()))}")
    wall, cpu_parts = parts(os.path.abspath(o.bench_dir))
    cpu = statistics.median(figures)
    for name, p in (("wall", wall), ("cpu", cpu_parts)):
        print(f"parts ({name}): admission of {FULL} {p['admission'] * 1000:.1f} ms, full check "
              f"{p['full_check'] * 1000:.1f} ms, import {p['import'] * 1000:.1f} ms, sum "
              f"{sum(p.values()) * 1000:.1f} ms")
    print(f"CPU per committed full block {cpu:.3f} s (median of {len(figures)} windows); vs_parts "
          f"{cpu / sum(wall.values()):.2f}, vs_parts_cpu {cpu / sum(cpu_parts.values()):.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
