#!/usr/bin/env python3
"""Real nodes on loopback with short slots (1,500 + 500 ms), tips and block keys read from their databases: a
fifth node with the same genesis, started after four producers have committed, catches up to their tip and then
follows it; a producer killed with SIGKILL for several slots is restarted, catches up and signs blocks again."""

import os
import signal
import sqlite3
import sys
import tempfile
import time

from consensus_net import PERIOD, Network
from nodeproc import Tally, kill_all, wait_until

tally = Tally()
check = tally.check
WARM_UP = 60  # start-up tip checks and the first slots
CATCH_UP = 90


def same_blocks(net, which, upto):
    """Every listed node holds the same main blocks, state roots included, up to the height."""
    chains = [net.chain(i, upto) for i in which]
    return chains[0] is not None and len(chains[0]) > 1 and all(c == chains[0] for c in chains)


def caught_up(net, joiner, others):
    """The joiner holds a block at the others' lowest tip height, with the same hash as theirs."""
    height = min(net.heights(others))
    mine = {h: b for h, b, _ in net.chain(joiner, height) or []}
    theirs = {h: b for h, b, _ in net.chain(others[0], height) or []}
    return height > 0 and height in mine and mine.get(height) == theirs.get(height)


def signed_by(net, i, public, above):
    """Heights of the node's main blocks above the height that carry the public key."""
    db = os.path.join(net.dirs[i], "data", "velmora.db")
    try:
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
            rows = conn.execute("select height from main_block where public_key = ? and height > ? order by height",
                                (public, above)).fetchall()
            return [r[0] for r in rows]
    except sqlite3.Error:
        return []


def late_joiner(binary, peer_binary, top):
    net = Network(binary, peer_binary, os.path.join(top, "late"), 5, producers=range(4))
    producers = list(range(4))
    try:
        for i in producers:
            net.start(i)
        check(net.wait_for_growth(producers, 1, WARM_UP), "four producers: the first block is committed")
        check(net.wait_for_growth(producers, 8, 18 * PERIOD), f"the producers commit further ({net.heights()})")
        before = min(net.heights(producers))
        net.start(4)
        check(wait_until(lambda: caught_up(net, 4, producers), CATCH_UP),
              f"the late node catches up from nothing to the producers' tip (#{before} when it started, "
              f"{net.heights()} now)")
        joined = net.tip(4)[0]
        check(net.wait_for_growth(range(5), 4, 12 * PERIOD),
              f"its tip keeps rising with the producers' (from #{joined}: {net.heights()})")
        height = min(net.heights())
        check(height > before and same_blocks(net, range(5), height),
              f"equal blocks and state roots on all five up to #{height}")
        check(not signed_by(net, 0, net.keys[4][0], 0), "no block carries the late node's key: it only follows")
    finally:
        kill_all(net.running())
    return net


def killed_producer(binary, peer_binary, top):
    net = Network(binary, peer_binary, os.path.join(top, "killed"), 4)
    victim, others = 3, [0, 1, 2]
    public = net.keys[victim][0]
    try:
        for i in range(4):
            net.start(i)
        check(net.wait_for_growth(range(4), 1, WARM_UP), "four producers: the first block is committed")
        check(wait_until(lambda: signed_by(net, 0, public, 0), 12 * PERIOD),
              f"the victim's key signs blocks before the kill ({net.heights()})")
        code = net.stop(victim, signal.SIGKILL)
        check(code == -signal.SIGKILL, f"one producer is killed with SIGKILL (exit {code})")
        killed_at = net.tip(victim)[0]
        start = min(net.heights(others))
        time.sleep(8 * PERIOD)
        grown = min(net.heights(others)) - start
        check(grown >= 4, f"the other three commit while it is down (+{grown} in 8 slots)")
        restarted_at = min(net.heights(others))
        net.start(victim)
        check(wait_until(lambda: caught_up(net, victim, others), CATCH_UP),
              f"restarted, it catches up from #{killed_at} to the others' tip (#{restarted_at} at its restart, "
              f"{net.heights()} now)")
        again = wait_until(lambda: signed_by(net, 0, public, restarted_at), 16 * PERIOD)
        check(again, f"a block signed by its key is committed after the restart "
                     f"(heights {signed_by(net, 0, public, restarted_at)[:3]})")
        height = min(net.heights())
        check(height > restarted_at and same_blocks(net, range(4), height),
              f"equal blocks and state roots on all four up to #{height}")
    finally:
        kill_all(net.running())
    return net


def main():
    if len(sys.argv) < 3:
        print("usage: test_consensus_recovery.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    started = []
    with tempfile.TemporaryDirectory(prefix="velmora-recovery-") as top:
        try:
            for scenario in (late_joiner, killed_producer):
                started.extend(scenario(binary, peer_binary, top).all_started())
        finally:
            kill_all(started)
    return tally.finish(started)


if __name__ == "__main__":
    sys.exit(main())
