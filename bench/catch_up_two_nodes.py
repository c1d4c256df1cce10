#!/usr/bin/env python3
"""Catch-up between two real node processes on loopback, over a chain of full blocks built offline.

    bench/catch_up_two_nodes.py <velmora-node> <velmora-test-peer> <velmora-chain-builder>
        [--blocks 300] [--transfers 100] [--runs 5] [--reference <velmora-node> [--reference-builder <builder>]]

velmora-chain-builder builds the chain once (each main block after the first holds --transfers signed transfers;
the first funds the extra payers), a node holding the only anchor key serves it, and each run starts a fresh node
with the same genesis that catches up to the tip, then imports the same blocks one by one with the builder's
--builder.import-from into a third ledger (the node's import path and allocator, in a process of its own). Times
are taken from the arrival of the catching-up node's log lines (each is flushed as it is written): the session
starts at "Catch-up session from tip", every committed block logs "Blocks saved till", and the catch-up ends at
"Velmora is SYNCHRONIZED". The commit phase runs from the start of the first block's commit to the end (the time
of the first commit is taken as the mean of the others); the walk down with its checks and staging is what comes
before it. Printed per run and as medians over the runs: blocks per second, stage_vs_commit (the walk-down and
staging phase over the commit phase) and vs_import (the whole catch-up over the import of the same blocks).
With --transfers 0 every block is empty (make bench runs 2,000 of them as well).

With --reference, every run is a pair: the reference node binary (another build, such as the one a change started
from) catches up from a serving node of its own binary and the tested one from one of its own, over copies of the
same chain, one right after the other (the order alternating from run to run), so that both see the same load;
each side imports with its own builder (--reference-builder, the tested builder when not given). Printed then are
each side's medians and the medians of the pairs' ratios, tested over reference."""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
from built_chain import build_chain, catch_up_settings, tip_of  # noqa: E402
from nodeproc import Node, free_port, kill_all  # noqa: E402

ANCHOR_SECRET = "a7" * 32
WALLET_SECRET = "b8" * 32
SESSION = "Catch-up session from tip"
SAVED = "Blocks saved till"
SYNCHRONIZED = re.compile(r"Velmora is SYNCHRONIZED$")


class TimedNode(Node):
    """A node whose output lines carry the monotonic time of their arrival."""

    def __init__(self, *args):
        self.stamps = []
        super().__init__(*args)

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.stamps.append((time.monotonic(), line.rstrip("\n")))
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def times(self):
        """(session start, first commit's end, end, blocks committed), or None when the catch-up did not end."""
        with self.cond:
            stamps = list(self.stamps)
        session = next((t for t, line in stamps if SESSION in line), None)
        saved = [t for t, line in stamps if SAVED in line]
        end = next((t for t, line in stamps if SYNCHRONIZED.search(line)), None)
        if session is None or end is None or len(saved) < 2:
            return None
        return session, saved[0], end, len(saved)


def import_seconds(builder, source, workdir, settings):
    out = subprocess.run([builder, f"--builder.secret={ANCHOR_SECRET}", "--builder.blocks=0",
                          f"--builder.import-from={source}", *settings], cwd=workdir, capture_output=True,
                         text=True, timeout=1800)
    m = re.search(r"^imported (\d+) blocks in ([0-9.e+-]+) s$", out.stdout, re.M)
    if not m:
        raise RuntimeError(f"the import failed: {out.stdout}{out.stderr}")
    return int(m.group(1)), float(m.group(2))


def catch_up_once(binary, builder, producer_port, settings, source, expected, workdir, label):
    """One catch-up of a fresh node from the serving node, then the import of the same blocks; the run's figures,
    or None (with the reason printed) when it failed."""
    fresh = os.path.join(workdir, "fresh")
    os.makedirs(fresh)
    node = TimedNode(binary, fresh, *settings, f"--node.root-nodes=127.0.0.1:{producer_port}")
    try:
        if node.wait_for(SYNCHRONIZED.pattern, timeout=1800) is None:
            print(f"{label}: the catch-up did not end\n{node.text()[-4000:]}")
            return None
        times = node.times()
        node.stop()
    finally:
        kill_all([node])
    if tip_of(fresh) != expected or times is None:
        print(f"{label}: the caught-up chain is not the served one")
        return None
    shutil.rmtree(fresh)
    session, first, end, committed = times
    commit = (end - first) * committed / (committed - 1)
    stage = end - session - commit
    whole = end - session
    imported_dir = os.path.join(workdir, "import")
    os.makedirs(imported_dir)
    imported, import_s = import_seconds(builder, source, imported_dir, settings)
    shutil.rmtree(imported_dir)
    if imported != committed:
        print(f"{label}: {committed} blocks caught up but {imported} imported")
        return None
    row = {"blocks_per_s": committed / whole, "stage_s": stage, "commit_s": commit,
           "stage_vs_commit": stage / commit, "import_s": import_s, "vs_import": whole / import_s}
    print(f"{label}: {committed} blocks in {whole:.2f} s ({row['blocks_per_s']:.1f} blocks/s): "
          f"walk down and stage {stage:.2f} s, commit {commit:.2f} s, stage_vs_commit "
          f"{row['stage_vs_commit']:.3f}; import {import_s:.2f} s, vs_import {row['vs_import']:.3f}")
    return row


def print_medians(title, rows):
    median = {k: statistics.median(r[k] for r in rows) for k in rows[0]}
    print(f"{title}median of {len(rows)} runs: {median['blocks_per_s']:.1f} blocks/s, stage_vs_commit "
          f"{median['stage_vs_commit']:.3f}, vs_import {median['vs_import']:.3f} (walk down and stage "
          f"{median['stage_s']:.2f} s, commit {median['commit_s']:.2f} s, import {median['import_s']:.2f} s)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("peer")
    parser.add_argument("builder")
    parser.add_argument("--blocks", type=int, default=300)
    parser.add_argument("--transfers", type=int, default=100)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--reference", help="a node binary to pair every run with")
    parser.add_argument("--reference-builder", help="the reference side's chain builder")
    o = parser.parse_args()
    binary, peer, builder = (os.path.abspath(p) for p in (o.binary, o.peer, o.builder))
    sides = [("tested", binary, builder)]
    if o.reference:
        sides.insert(0, ("reference", os.path.abspath(o.reference), os.path.abspath(o.reference_builder or builder)))
    # The node's own page expiry (10 s), not the tests' 1 s: a producer that takes longer than a second to build a
    # page of full blocks would otherwise be asked for it again and again, and build every copy.
    settings = [s for s in catch_up_settings(peer, ANCHOR_SECRET, WALLET_SECRET)
                if not s.startswith("--node.sync-expiry=")]
    rows = {name: [] for name, _, _ in sides}
    with tempfile.TemporaryDirectory(prefix="velmora-catch-up-bench-") as top:
        built = os.path.join(top, "built")
        started = time.monotonic()
        height, tip = build_chain(builder, ANCHOR_SECRET, built, settings, o.blocks,
                                  f"--builder.transfer-secret={WALLET_SECRET}", f"--builder.transfers={o.transfers}",
                                  timeout=3600)
        if height is None:
            print(f"the chain was not built: {tip}")
            return 1
        print(f"chain of {o.blocks} blocks after the genesis ({o.transfers} transfers in each main block after the "
              f"first) built in {time.monotonic() - started:.1f} s")
        expected = tip_of(built)
        source = os.path.join(top, "source")
        shutil.copytree(built, source)
        producers = {}
        nodes = []
        try:
            for name, node_binary, _ in sides:
                served = os.path.join(top, f"served-{name}")
                shutil.copytree(built, served)
                port = free_port()
                producer = TimedNode(node_binary, served, *settings, f"--node.port={port}")
                nodes.append(producer)
                if producer.wait_for(r"Node started: network velmora") is None:
                    print(f"the {name} serving node did not start")
                    return 1
                producers[name] = port
            for run in range(o.runs):
                order = sides if run % 2 == 0 else list(reversed(sides))
                for name, node_binary, side_builder in order:
                    workdir = os.path.join(top, f"{name}-{run}")
                    os.makedirs(workdir)
                    label = f"run {run + 1}" + (f" {name}" if o.reference else "")
                    row = catch_up_once(node_binary, side_builder, producers[name], settings, source, expected,
                                        workdir, label)
                    if row is None:
                        return 1
                    rows[name].append(row)
            for producer in nodes:
                producer.stop()
        finally:
            kill_all(nodes)
    if not o.reference:
        print_medians("", rows["tested"])
        return 0
    print_medians("reference: ", rows["reference"])
    print_medians("tested: ", rows["tested"])
    ratios = {k: statistics.median(t[k] / r[k] for t, r in zip(rows["tested"], rows["reference"]))
              for k in ("blocks_per_s", "stage_s", "commit_s", "stage_vs_commit", "vs_import")}
    print("tested over reference, median of the pairs: " + ", ".join(f"{k} {v:.3f}" for k, v in ratios.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
