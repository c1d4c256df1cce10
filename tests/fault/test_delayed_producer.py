#!/usr/bin/env python3
"""Four producers, each in a network namespace of its own on one bridge, with short slots (1,500 + 500 ms). The
links of one producer are moved, at random moments, onto a way that delays every packet by 2,500 +- 500 ms (a
vde hub and a wirefilter), longer than a slot, and back: its proposals, votes and certificates reach the others
late, and theirs reach it late, for several minutes. Afterwards all four hold one chain, the late producer
follows it and never latches its chain as corrupt, and the network commits again. Needs root for the namespaces:
otherwise it says why and exits 77 (skipped). VELMORA_SOAK=1 makes the delayed period longer."""

import hashlib
import os
import random
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))
sys.path.insert(0, HERE)

from consensus_net import PERIOD  # noqa: E402
from nodeproc import Tally, wait_until  # noqa: E402
from test_partitions import agree, caught_up, run_lab  # noqa: E402

SOAK = os.environ.get("VELMORA_SOAK") == "1"
COUNT = 4
LATE = 3
DELAY_MS, JITTER_MS = 2500, 500
MINUTES = 12 if SOAK else 3
CATCH_UP = 150
LATCH = "CHAIN INTEGRITY FAILURE: "

tally = Tally()
check = tally.check


def delayed_at_random(net, rng):
    """Moves the late producer's link between the direct and the delayed way for MINUTES minutes; returns how
    many delayed stretches there were."""
    stretches = 0
    until = time.monotonic() + MINUTES * 60
    while time.monotonic() < until:
        time.sleep(rng.uniform(1, 6) * PERIOD)
        net.lab.route(LATE, True)
        stretches += 1
        time.sleep(rng.uniform(1, 10) * PERIOD)
        net.lab.route(LATE, False)
    return stretches


def main():
    if len(sys.argv) < 3:
        print("usage: test_delayed_producer.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # One prefix per build (and per VELMORA_LAB_RUN, for runs side by side): a rerun clears what an interrupted
    # run of the same prefix left, and never another's.
    run = os.environ.get("VELMORA_LAB_RUN", "")
    prefix = "vdl" + hashlib.sha256((binary + run).encode()).hexdigest()[:6]
    seed = int(os.environ.get("VELMORA_DELAY_SEED", time.time_ns() % 1_000_000))
    print(f"moments drawn from seed {seed} (VELMORA_DELAY_SEED={seed} repeats them)")
    rng = random.Random(seed)

    def delayed_link(net):
        net.lab.delay_path(LATE, DELAY_MS, JITTER_MS)
        before = net.heights()
        stretches = delayed_at_random(net, rng)
        after = net.heights()
        others = [i for i in range(COUNT) if i != LATE]
        check(min(after[i] for i in others) > min(before[i] for i in others),
              f"{stretches} stretches of {DELAY_MS}+-{JITTER_MS} ms on producer {LATE}'s link in {MINUTES} min: "
              f"the others commit ({before} -> {after})")
        check(agree(net, range(COUNT)) is not None, "no fork while delayed: every height the four share holds one "
                                                     "block")
        healed_at = min(net.heights(others))
        check(wait_until(lambda: caught_up(net, LATE, others), CATCH_UP),
              f"on a direct link again, the late producer holds the others' chain (#{healed_at}; {net.heights()})")
        check(net.wait_for_growth(range(COUNT), 3, CATCH_UP), f"and all four commit on ({net.heights()})")
        top_height = agree(net, range(COUNT))
        check(top_height is not None and top_height > healed_at,
              f"the four hold the same blocks and state roots up to #{top_height}")
        late = net.nodes[LATE]
        check(late.proc.poll() is None and LATCH not in late.text(),
              "the late producer runs on and never latched its chain as corrupt")

    return run_lab("delayed", prefix, binary, peer_binary, tally, delayed_link)


if __name__ == "__main__":
    sys.exit(main())
