#!/usr/bin/env python3
"""The Prometheus scrape of a node on a producing local network (two producers with short slots): the
velmora_block_height gauge rises as the chain grows, and it agrees with the tip stored in the node's database."""

import os
import re
import sys
import tempfile
import time

import requests

from consensus_net import PERIOD, Network
from nodeproc import Tally, kill_all

tally = Tally()
check = tally.check
WARM_UP = 60  # start-up tip checks and the first slots
LISTENING = r"HTTP server listening on port (\d+)"
HEIGHT = re.compile(r'^velmora_block_height\{application="velmora"\} (\S+)$', re.M)


def scraped_height(base):
    """The gauge's value as a number, or None when the scrape fails or does not carry it."""
    try:
        r = requests.get(base + "/actuator/prometheus", timeout=10)
    except requests.RequestException:
        return None
    m = HEIGHT.search(r.text) if r.status_code == 200 else None
    try:
        return float(m.group(1)) if m else None
    except ValueError:
        return None


def wait_for_height(base, above, timeout):
    """The first scraped height above `above` within the time, or the last one seen."""
    deadline = time.monotonic() + timeout
    seen = scraped_height(base)
    while time.monotonic() < deadline and (seen is None or seen <= above):
        time.sleep(0.2)
        seen = scraped_height(base)
    return seen


def main():
    if len(sys.argv) < 3:
        print("usage: test_metrics_network.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    net = None
    with tempfile.TemporaryDirectory(prefix="velmora-metrics-") as top:
        try:
            net = Network(binary, peer_binary, top, 2)
            for i in range(2):
                net.start(i)
            listening = net.nodes[0].wait_for(LISTENING)
            check(listening is not None, "the first producer's HTTP server listens")
            if listening is None:
                return tally.finish(net.all_started())
            base = f"http://127.0.0.1:{listening.group(1)}"

            check(net.wait_for_growth([0, 1], 1, WARM_UP), f"the network commits its first block ({net.heights()})")
            first = scraped_height(base)
            check(first is not None and first >= 1, f"the scrape shows a committed height ({first})")
            rising = wait_for_height(base, (first or 0) + 2, 8 * PERIOD + 10)
            check(rising is not None and first is not None and rising >= first + 3,
                  f"velmora_block_height rises with the chain ({first} -> {rising})")
            # The gauge reads the node's tip at scrape time: it lies between two reads of the stored tip around
            # the scrape, give or take the one block being committed meanwhile.
            before = net.tip(0)[0]
            now = scraped_height(base)
            after = net.tip(0)[0]
            check(now is not None and before - 1 <= now <= after + 1,
                  f"the gauge follows the stored tip ({before} .. {now} .. {after})")
        except Exception as e:  # a failed step counts, and the nodes are still stopped
            check(False, f"unexpected {type(e).__name__}: {e}")
        finally:
            if net is not None:
                kill_all(net.running())
    return tally.finish(net.all_started() if net is not None else [])


if __name__ == "__main__":
    sys.exit(main())
