#!/usr/bin/env python3
"""Four producers, each in a network namespace of its own on one bridge, with short slots (1,500 + 500 ms); tips
and blocks are read from their databases. One producer is cut off by nftables for 20 slots while the other three
go on committing, and once healed it catches up to their hashes; a 2-2 split commits nothing and forks nothing,
and the healed network commits again; with 300 +- 100 ms between any two nodes (vde-wirefilter) the network
still commits most slots. Needs root for the namespaces: otherwise it says why and exits 77 (skipped).
VELMORA_SOAK=1 makes the cut, the split and the delayed run longer."""

import hashlib
import os
import signal
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "system"))
sys.path.insert(0, HERE)

import netns  # noqa: E402
from consensus_net import GAP_MS, PERIOD, SLOT_MS, Network  # noqa: E402
from nodeproc import Node, Tally, kill_all, wait_until  # noqa: E402

SKIP = 77
SOAK = os.environ.get("VELMORA_SOAK") == "1"
COUNT = 4
P2P_PORT = 9190
HTTP_PORT = 7019
SNTP_PORT = 123
WARM_UP = 90  # start-up tip checks and the first slots, on a loaded machine
CATCH_UP = 150
CUT_SLOTS = 60 if SOAK else 20
SPLIT_SLOTS = 30 if SOAK else 10
DELAY_SLOTS = 150 if SOAK else 30
DELAY_MS, JITTER_MS = 150, 50  # per host link: two links between any two nodes make 300 +- 100 ms
MIN_SHARE = 0.5
SETTLE = 2  # slots for what was under way at a cut (queued votes on a loaded machine)
BASE_SLOTS = 10

tally = Tally()
check = tally.check


class NamespacedNetwork(Network):
    """consensus_net's network with node i in host i of the lab: every node has the same ports on its own
    address, names all nodes as root nodes and asks the SNTP responder on its own loopback."""

    def __init__(self, lab, binary, peer_binary, top):
        super().__init__(binary, peer_binary, top, lab.count)
        self.lab = lab
        self.base_share = 0.0

    def args(self, i):
        roots = ",".join(f"{a}:{P2P_PORT}" for a in self.lab.addresses)
        # The keys isolated() of nodeproc would otherwise fill in with loopback values, all given here.
        return [f"--node.port={P2P_PORT}", f"--node.root-nodes={roots}", f"--node.ntp-servers=127.0.0.1:{SNTP_PORT}",
                f"--server.port={HTTP_PORT}", "--node.update.enabled=false",
                f"--node.peers-number={self.peers_number}", f"--velmora.genesis.anchors={self.anchors}",
                "--velmora.genesis.balances=1000", f"--consensus.time-slot-duration={SLOT_MS}",
                f"--consensus.time-slot-interval={GAP_MS}", *self.extra]

    def start(self, i):
        # ip netns exec replaces itself with the node, so the Node's signals and exit code are the node's own.
        argv = self.lab.command(i, [self.binary])
        self.nodes[i] = Node(argv[0], self.dirs[i], *argv[1:], *self.args(i))
        return self.nodes[i]

    def signed_by(self, i, public, above):
        """Heights of the node's main blocks above the height that carry the public key."""
        db = os.path.join(self.dirs[i], "data", "velmora.db")
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
                rows = conn.execute("select height from main_block where public_key = ? and height > ? "
                                    "order by height", (public, above)).fetchall()
                return [r[0] for r in rows]
        except sqlite3.Error:
            return []

    def share(self, slots):
        """The share of the next slots in which all nodes commit a block."""
        since = int(time.time() * 1000)
        time.sleep(slots * PERIOD)
        until = int(time.time() * 1000)
        elapsed = (until - since) / (PERIOD * 1000)
        committed = min(self.blocks_between(i, since, until) for i in range(self.count))
        return committed, elapsed

    def blocks_between(self, i, since_ms, until_ms):
        db = os.path.join(self.dirs[i], "data", "velmora.db")
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
                return conn.execute("select count(*) from main_block where b_timestamp >= ? and b_timestamp < ?",
                                    (since_ms, until_ms)).fetchone()[0]
        except sqlite3.Error:
            return 0


def agree(net, which):
    """No fork: at every height that all listed nodes hold, they hold the same block and state root; returns the
    highest such height (0 when they share nothing above genesis), or None on a fork."""
    chains = [{h: (b, s) for h, b, s in net.chain(i, 1 << 62) or []} for i in which]
    common = set(chains[0])
    for c in chains[1:]:
        common &= set(c)
    for h in common:
        if len({c[h] for c in chains}) != 1:
            return None
    return max(common, default=0)


def caught_up(net, joiner, others):
    height = min(net.heights(others))
    mine = {h: b for h, b, _ in net.chain(joiner, height) or []}
    theirs = {h: b for h, b, _ in net.chain(others[0], height) or []}
    return height > 0 and height in mine and mine.get(height) == theirs.get(height)


def cut_off(net):
    victim, others = 3, [0, 1, 2]
    before = net.heights()
    net.lab.partition(others, [victim])
    time.sleep(SETTLE * PERIOD)  # a block under way at the cut may still land on the victim
    cut_at = net.tip(victim)[0]
    start = min(net.heights(others))
    time.sleep((CUT_SLOTS - SETTLE) * PERIOD)
    grown = min(net.heights(others)) - start
    check(grown >= CUT_SLOTS // 3,
          f"cut off for {CUT_SLOTS} slots, the other three commit (+{grown}; heights {before} -> {net.heights()})")
    check(net.tip(victim)[0] == cut_at, f"the cut-off producer commits nothing alone (#{net.tip(victim)[0]})")
    net.lab.heal()
    healed_at = min(net.heights(others))
    ok = wait_until(lambda: caught_up(net, victim, others), CATCH_UP)
    check(ok, f"healed, it catches up from #{cut_at} to the others' tip (#{healed_at} at the heal, "
              f"{net.heights()} now)")
    check(wait_until(lambda: net.tip(victim)[0] > healed_at, 20 * PERIOD), f"and follows the chain on ({net.heights()})")
    public = net.keys[victim][0]
    check(wait_until(lambda: net.signed_by(0, public, healed_at), 20 * PERIOD),
          f"a block it signs is committed again (heights {net.signed_by(0, public, healed_at)[:3]})")
    top = agree(net, range(COUNT))
    check(top is not None and top >= healed_at, f"the four hold the same blocks and state roots up to #{top}")


def split(net):
    halves = ([0, 1], [2, 3])
    net.lab.partition(*halves)
    time.sleep(SETTLE * PERIOD)
    at_split = net.heights()
    time.sleep(SPLIT_SLOTS * PERIOD)
    after = net.heights()
    check(after == at_split, f"split 2-2 for {SPLIT_SLOTS} slots, nothing commits ({at_split} -> {after})")
    check(agree(net, range(COUNT)) is not None, "no fork: every height the four share holds one block")
    net.lab.heal()
    check(net.wait_for_growth(range(COUNT), 3, CATCH_UP),
          f"healed, all four commit again ({after} -> {net.heights()})")
    top = agree(net, range(COUNT))
    check(top is not None and top > max(after), f"the four hold the same blocks and state roots up to #{top}")


def delayed(net):
    base = net.lab.round_trip_ms(0, 1, count=10)
    net.lab.delay(DELAY_MS, JITTER_MS)
    trips = [t for t in net.lab.round_trip_ms(0, 1) if t is not None]
    one_way = sorted(t / 2 for t in trips)
    # Only a floor: the round trip grows with the machine's load, which is no fault of the network's.
    check(len(trips) >= 15 and one_way[len(one_way) // 2] >= 200,
          f"{DELAY_MS}+-{JITTER_MS} ms on each host's link: node to node one way {min(one_way, default=0):.0f} to "
          f"{max(one_way, default=0):.0f} ms, median {one_way[len(one_way) // 2] if one_way else 0:.0f} ms "
          f"(round trips before: {base})")
    time.sleep(SETTLE * PERIOD)  # let the connections settle behind the delay
    committed, slots = net.share(DELAY_SLOTS)
    share = committed / slots
    print(f"share of slots committed under delay: {committed}/{slots:.0f} = {share:.0%} "
          f"(undisturbed: {net.base_share:.0%})")
    check(share >= MIN_SHARE, f"under 300 +- 100 ms the network commits {share:.0%} of {slots:.0f} slots")
    top = agree(net, range(COUNT))
    check(top is not None, f"the four hold the same blocks and state roots up to #{top}")


def run_lab(name, prefix, binary, peer_binary, tally, body):
    """Opens a lab of COUNT hosts under prefix, starts an SNTP responder and a producer in each, waits for the
    first block and runs body(net); everything is stopped and cleared again, also when a check or the body
    fails. Returns the test's exit status (SKIP without namespaces)."""
    # A test driver's SIGTERM unwinds through the cleanup below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    missing = netns.Lab.check_tools()
    if missing:
        print(f"missing programs {missing}: scripts/setup installs them")
        return 1
    started = []
    with tempfile.TemporaryDirectory(prefix=f"velmora-{name}-") as top:
        lab = netns.Lab(prefix, COUNT, top)
        try:
            lab.open()
        except netns.Unavailable as why:
            print(f"skipped: {why}")
            return SKIP
        net = None
        try:
            sntp = os.path.join(HERE, "..", "system", "sntp_responder.py")
            for i in range(COUNT):
                lab.start_sntp(i, sntp, SNTP_PORT)
            net = NamespacedNetwork(lab, binary, peer_binary, top)
            for i in range(COUNT):
                net.start(i)
            tally.check(wait_until(lambda: min(net.heights()) >= 1, WARM_UP),
                        f"four producers commit a block ({net.heights()})")
            body(net)
        except (RuntimeError, OSError) as error:
            tally.check(False, f"the namespaces answer: {error}")
        finally:
            if net is not None:
                started = net.all_started()
                kill_all(net.running())
            tally.check(lab.close(), f"the namespaces of {prefix} are gone")
    return tally.finish(started)


def main():
    if len(sys.argv) < 3:
        print("usage: test_partitions.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    # One prefix per build: a rerun clears what an interrupted run of this build left, and never another's.
    prefix = "vpt" + hashlib.sha256(binary.encode()).hexdigest()[:6]

    def cases(net):
        committed, slots = net.share(BASE_SLOTS)
        net.base_share = committed / slots
        check(committed >= BASE_SLOTS // 3, f"and go on: {committed} blocks in {slots:.0f} slots ({net.heights()})")
        for case in (cut_off, split, delayed):
            began = time.monotonic()
            case(net)
            print(f"{case.__name__} took {time.monotonic() - began:.0f} s")

    return run_lab("partitions", prefix, binary, peer_binary, tally, cases)


if __name__ == "__main__":
    sys.exit(main())
