#!/usr/bin/env python3
"""Real nodes on loopback run the consensus with short slots (1,500 + 500 ms) and their tips are read from their
databases: a producer and a follower grow equal tips; four producers commit every slot with equal blocks and state
roots; with two stopped nothing commits, and once both are back the network commits again; with one of the four
stopped the others still commit; with a small epoch height two epoch boundaries are crossed with equal epoch
genesis blocks on every node."""

import os
import sys
import tempfile
import time

from consensus_net import PERIOD, Network
from nodeproc import Tally, kill_all, wait_until

tally = Tally()
check = tally.check
WARM_UP = 60  # start-up tip checks and the first slots


def same_blocks(net, which, upto):
    """Every listed node holds the same main blocks, state roots included, up to the height."""
    chains = [net.chain(i, upto) for i in which]
    return chains[0] is not None and len(chains[0]) > 1 and all(c == chains[0] for c in chains)


def producer_and_follower(binary, peer_binary, top):
    net = Network(binary, peer_binary, os.path.join(top, "pair"), 2, producers=[0])
    try:
        for i in range(2):
            net.start(i)
        check(net.wait_for_growth([0, 1], 1, WARM_UP), "a producer and a follower: the first block is committed")
        start = min(net.heights())
        # A loaded machine can make the producer miss a slot now and then: the bound is twice the slots needed.
        grew = net.wait_for_growth([0, 1], 5, 10 * PERIOD + 5)
        check(grew, f"both tips grow by 5 blocks within about 10 slots (from #{start}: {net.heights()})")
        top_height = min(net.heights())
        check(same_blocks(net, [0, 1], top_height), f"both hold the same blocks up to #{top_height}")
    finally:
        kill_all(net.running())
    return net


def four_producers(binary, peer_binary, top):
    net = Network(binary, peer_binary, os.path.join(top, "four"), 4)
    try:
        for i in range(4):
            net.start(i)
        check(net.wait_for_growth(range(4), 1, WARM_UP), "four producers: the first block is committed")
        start = min(net.heights())
        time.sleep(8 * PERIOD)
        grown = min(net.heights()) - start
        check(grown >= 6, f"a block in nearly every one of 8 slots: +{grown}")
        height = min(net.heights())
        check(same_blocks(net, range(4), height), f"equal blocks and state roots on all four up to #{height}")

        # Two stopped together: nothing new commits (one of the two left may still fetch a block the other
        # committed as the two went, so it is the higher tip that must stay); back, they commit again.
        net.stop(2)
        net.stop(3)
        running = [0, 1]
        time.sleep(2 * PERIOD)
        start = net.heights(running)
        time.sleep(5 * PERIOD)
        end = net.heights(running)
        check(max(end) == max(start), f"two of four stopped: nothing new commits ({start} -> {end})")
        net.start(2)
        net.start(3)
        check(net.wait_for_growth(range(4), 2, WARM_UP), f"both back: the network commits again ({net.heights()})")
        height = min(net.heights())
        check(same_blocks(net, range(4), height), f"equal blocks on all four up to #{height}")

        net.stop(3)
        running = [0, 1, 2]
        start = min(net.heights(running))
        time.sleep(8 * PERIOD)
        grown = min(net.heights(running)) - start
        check(grown >= 4, f"one of four stopped: the other slots still commit (+{grown} in 8 slots)")
        height = min(net.heights(running))
        check(same_blocks(net, running, height), f"equal blocks on the three up to #{height}")
    finally:
        kill_all(net.running())
    return net


def epoch_boundaries(binary, peer_binary, top):
    net = Network(binary, peer_binary, os.path.join(top, "epochs"), 4, extra=["--consensus.epoch-height=4"])
    try:
        for i in range(4):
            net.start(i)
        crossed = wait_until(lambda: all(len(net.epochs(i)) >= 3 for i in range(4)), WARM_UP + 20 * PERIOD)
        check(crossed, f"epoch height 4: two epoch boundaries crossed ({[len(net.epochs(i)) for i in range(4)]})")
        first = [net.epochs(i)[:3] for i in range(4)]
        check(all(e == first[0] for e in first), f"equal epoch genesis blocks on every node ({first[0]})")
        check(net.wait_for_growth(range(4), 2, 10 * PERIOD), f"blocks are committed in the new epoch ({net.heights()})")
    finally:
        kill_all(net.running())
    return net


def main():
    if len(sys.argv) < 3:
        print("usage: test_consensus.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    started = []
    with tempfile.TemporaryDirectory(prefix="velmora-consensus-") as top:
        try:
            for scenario in (producer_and_follower, four_producers, epoch_boundaries):
                started.extend(scenario(binary, peer_binary, top).all_started())
        finally:
            kill_all(started)
    return tally.finish(started)


if __name__ == "__main__":
    sys.exit(main())
