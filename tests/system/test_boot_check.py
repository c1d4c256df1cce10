#!/usr/bin/env python3
"""The boot check of stored blocks against real node processes, on a short chain built offline: an orderly stop
writes the clean-shutdown marker and the next start skips the sweep; a killed node sweeps at its next start and
comes up healthy; a stored main block altered in a field that enters its hash latches the chain as corrupt while
the node keeps running."""

import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from nodeproc import Node, Tally, describe, kill_all

tally = Tally()
check = tally.check
ANCHOR_SECRET = "a7" * 32
WALLET_SECRET = "b8" * 32
STARTED = r"Node started: network velmora"
SWEPT = "Prepare DB Finished.."
NO_MARKER = ("No clean-shutdown marker (first boot after a crash or an older version) \u2014 validating the last two "
             "epochs")
LATCH = "CHAIN INTEGRITY FAILURE: "


def build_chain(builder, workdir, settings, blocks):
    out = subprocess.run([builder, f"--builder.secret={ANCHOR_SECRET}", f"--builder.blocks={blocks}", *settings],
                         cwd=workdir, capture_output=True, text=True, timeout=120)
    m = re.search(r"^tip (\d+) ([0-9a-f]{64})$", out.stdout, re.M)
    return (int(m.group(1)), m.group(2)) if m else (None, out.stdout + out.stderr)


def marker(workdir):
    path = os.path.join(workdir, "config.clean-shutdown")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return f.read()


def alter(workdir, height):
    with sqlite3.connect(os.path.join(workdir, "data", "velmora.db"), timeout=5) as conn:
        conn.execute("update main_block set b_timestamp = b_timestamp + 1 where height = ?", (height,))


def main():
    if len(sys.argv) < 4:
        print("usage: test_boot_check.py <velmora-node> <velmora-test-peer> <velmora-chain-builder>")
        return 2
    binary, peer_binary, builder = (os.path.abspath(a) for a in sys.argv[1:4])
    public, wallet = describe(peer_binary, ANCHOR_SECRET)
    _, fund = describe(peer_binary, WALLET_SECRET)
    # Epochs of three main blocks; the node's key is the only anchor, so every slot of the chain was its own.
    settings = ["--consensus.epoch-height=3", f"--velmora.genesis.anchors={public}:{fund}",
                "--node.update.enabled=false"]
    nodes = []
    with tempfile.TemporaryDirectory(prefix="velmora-boot-") as workdir:
        try:
            # Heights 2..4 in epoch 1, the epoch-2 genesis at 5, then 6 and 7.
            height, tip = build_chain(builder, workdir, settings, 6)
            check(height == 7, f"the builder stored a chain up to #7 ({tip})")

            node = Node(binary, workdir, *settings)
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts on the built chain")
            text = node.text()
            check(NO_MARKER in text and SWEPT in text and "Checking validity of epoch #2" in text,
                  "without a marker the first start sweeps the last two epochs")
            check(LATCH not in text, "the sweep finds the chain sound")
            check(node.stop() == 0, "SIGTERM stops the node")
            check(marker(workdir) == tip + "\n", "the orderly stop writes the tip hash into the marker")

            node = Node(binary, workdir, *settings)
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts again")
            text = node.text()
            check(f"Clean shutdown at tip #7: stored blocks were validated when committed \u2014 skipping the boot sweep"
                  in text and SWEPT not in text, "the marker naming the tip skips the sweep")
            check(marker(workdir) is None, "the marker is consumed at start")
            node.stop(signal.SIGKILL)
            check(marker(workdir) is None, "a killed node leaves no marker")

            node = Node(binary, workdir, *settings)
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts after the kill")
            text = node.text()
            check(NO_MARKER in text and SWEPT in text and LATCH not in text,
                  "after a kill the next start sweeps and comes up healthy")
            # Altered while no marker vouches for the stored blocks (a marker written at an orderly stop would).
            node.stop(signal.SIGKILL)
            alter(workdir, 3)
            node = Node(binary, workdir, *settings)
            nodes.append(node)
            latched = node.wait_for(re.escape(LATCH) + r"(.*)")
            check(latched is not None and latched.group(1).startswith(
                "blocks at heights 3..7 failed validation / are on a dead fork \u2014 stop the node"),
                f"an altered block latches the chain with the failed range ({latched.group(0) if latched else None})")
            check(node.wait_for(r"The chain data of this node is at sqlite:\./data/velmora\.db$") is not None,
                  "a line of its own names where the chain data lies")
            check(node.wait_for(STARTED) is not None, "the node still comes up")
            time.sleep(1.0)
            check(node.proc.poll() is None, "and keeps running with the chain latched")
            check(node.stop() == 0, "SIGTERM stops the latched node")
            check(marker(workdir) is None, "a latched chain is not vouched for at shutdown")

            node = Node(binary, workdir, *settings)
            nodes.append(node)
            check(node.wait_for(re.escape(LATCH)) is not None, "the next start sweeps and latches again")
            node.stop()
        finally:
            kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
