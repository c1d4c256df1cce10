#!/usr/bin/env python3
"""Crash safety of a producing node: a local network of four producers on loopback with short slots, one of
which is killed with SIGKILL over and over and restarted each time. The kills are timed from what the node and
the network show: right after the network commits a block (the victim is committing it at that moment), right
after a catch-up commit line of the victim, during an orderly stop, and at random moments shortly after a start.
A steady trickle of transfers keeps the pending pools busy.

After each kill, on the dead node's files: config.json and the signed-vote record parse and are intact (the
record never moves back), the database passes SQLite's integrity check, the pending pool holds no half-written
rows and no row of a confirmed transaction, and every stored block equals the network's block at its height.
After each restart: the boot check runs and passes; once the node has caught up it holds every block the
network had committed before the kill, with the same hashes. No node ever reports an equivocation.

VELMORA_SOAK=1 raises the number of kills; VELMORA_CRASH_SEED fixes the random schedule."""

import json
import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

import requests

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "system"))

from consensus_net import PERIOD, Network, secret_of  # noqa: E402
from nodeproc import Tally, kill_all, wait_until  # noqa: E402

SOAK = os.environ.get("VELMORA_SOAK") == "1"
KILLS = 100 if SOAK else 50
LOOP_BUDGET = 760 if SOAK else 540  # an upper bound: 50 kills take about three minutes on a quiet machine
EPOCH_HEIGHT = 8  # epoch genesis blocks every few slots, so that kills meet them and the sweep spans two epochs
EPOCH_SLOTS = EPOCH_HEIGHT * 4 / 3  # while the victim is down, a quarter of the slots stays empty
VICTIM, OTHERS = 3, (0, 1, 2)
SENDER = 1  # the wallet of node 1's key pays the transfers
WARM_UP = 90
CATCH_UP = 120
STARTED = r"Node started: network velmora"
LISTENING = r"HTTP server listening on port (\d+)"
SWEPT = "Prepare DB Finished.."
NO_MARKER = "No clean-shutdown marker (first boot after a crash or an older version)"
CLEAN = "stored blocks were validated when committed \u2014 skipping the boot sweep"
LATCH = "CHAIN INTEGRITY FAILURE"
SAVED = re.compile(r"Blocks saved till (\d+) from (\d+)")
EQUIVOCATION = re.compile(r"Equivocation: promoter|Reported equivocation")
HEX64 = re.compile(r"[0-9a-f]{64}")

POOL_KINDS = ("unconfirmed_transfer_tx", "unconfirmed_promoter_tx", "unconfirmed_exit_promoter_tx",
              "unconfirmed_slashing_tx", "unconfirmed_token_tx")
CONFIRMED_KINDS = ("transfer_tx", "promoter_tx", "exit_promoter_tx", "reward_tx", "slashing_tx", "token_tx")

tally = Tally()


class Faults:
    """Checks that pass quietly and print only what failed, so that hundreds of them stay readable; the tally
    gets one line per kind of check at the end."""

    def __init__(self):
        self.counts = {}
        self.failures = []

    def check(self, condition, kind, detail=""):
        self.counts[kind] = self.counts.get(kind, 0) + 1
        if not condition:
            self.failures.append((kind, detail))
            print(f"FAIL {kind}: {detail}", flush=True)
        return condition

    def report(self):
        for kind, count in self.counts.items():
            failed = [d for k, d in self.failures if k == kind]
            tally.check(not failed, f"{kind} ({count} times{', ' + str(len(failed)) + ' failed' if failed else ''})")


faults = Faults()


def connect(net, i):
    db = os.path.join(net.dirs[i], "data", "velmora.db")
    return sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10)


def blocks(net, i):
    """Height -> hash of every block the node stored (main and epoch genesis), or None when unreadable."""
    try:
        with connect(net, i) as conn:
            rows = conn.execute("select height, hash from main_block union all "
                                "select height, hash from genesis_block").fetchall()
    except sqlite3.Error:
        return None
    chain = {}
    for height, digest in rows:
        if height in chain and chain[height] != digest:
            chain[height] = None  # two blocks at one height: never equal to the network's
        else:
            chain[height] = digest
    return chain


def network_chain(net):
    """The blocks of the nodes that are never killed, as one map; heights on which two of them differ map to
    None (a fork among them is a fault of its own)."""
    merged = {}
    for i in OTHERS:
        for height, digest in (blocks(net, i) or {}).items():
            if merged.setdefault(height, digest) != digest:
                merged[height] = None
    return merged


def tip_height(chain):
    return max(chain) if chain else -1


def network_tip(net):
    return max(net.tip(i)[0] for i in OTHERS)


def pool_faults(net, i):
    """Problems with the dead node's database: integrity, half-written pending or confirmed rows."""
    problems = []
    with connect(net, i) as conn:
        verdict = conn.execute("pragma integrity_check").fetchone()[0]
        if verdict != "ok":
            problems.append(f"integrity_check: {verdict}")
        kinds = " + ".join(f"(select count(*) from {k} where id = u.id)" for k in POOL_KINDS)
        for tid, digest in conn.execute(f"select id, hash from unconfirmed_transaction u where {kinds} <> 1"):
            problems.append(f"pending transaction {tid} {digest} without exactly one kind row")
        for kind in POOL_KINDS:
            for (tid,) in conn.execute(f"select id from {kind} k where not exists "
                                       "(select 1 from unconfirmed_transaction u where u.id = k.id)"):
                problems.append(f"{kind} row {tid} without its pending transaction")
        for (digest,) in conn.execute('select u.hash from unconfirmed_transaction u join "transaction" t '
                                      "on t.hash = u.hash"):
            problems.append(f"pending transaction {digest} is confirmed already")
        kinds = " + ".join(f"(select count(*) from {k} where id = t.id)" for k in CONFIRMED_KINDS)
        for tid, digest in conn.execute(f'select id, hash from "transaction" t where {kinds} <> 1'):
            problems.append(f"confirmed transaction {tid} {digest} without exactly one kind row")
        for (digest,) in conn.execute('select hash from "transaction" t where not exists '
                                      "(select 1 from main_block b where b.id = t.block_id)"):
            problems.append(f"confirmed transaction {digest} without its block")
    return problems


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def vote_record(path):
    """{(grid, stage): (slot, hash)} of the signed-vote record; raises when it is malformed."""
    record = read_json(path)
    entries = {}
    grids = record["grids"]
    if not isinstance(grids, list) or len(grids) > 2:
        raise ValueError(f"grids {grids!r}")
    for grid in grids:
        if not HEX64.fullmatch(grid["grid"]):
            raise ValueError(f"grid id {grid['grid']!r}")
        for stage in ("prepare", "commit"):
            if stage in grid:
                vote = grid[stage]
                if not isinstance(vote["slot"], int) or not HEX64.fullmatch(vote["hash"]):
                    raise ValueError(f"{stage} vote {vote!r}")
                entries[(grid["grid"], stage)] = (vote["slot"], vote["hash"])
    return entries


class Transfers:
    """Sends a few transfers a slot, each to node 0 or to the victim at random, so that pending pools fill and
    drain while the victim is killed; gossip takes them to the other nodes. A transfer the victim admitted just
    before a kill reaches no one else, so the sender's later nonces are refused by the others until it is
    replaced: they drop those and keep their connections. Bounded by the stop event."""

    def __init__(self, net, peer_binary, base):
        self.net, self.peer_binary, self.base = net, peer_binary, base
        self.sender = net.keys[SENDER][1]
        self.recipient = net.keys[2][1]
        self.stopped = threading.Event()
        self.sent = 0
        self.victim = (None, None)  # (node, its HTTP address) of the victim's current start
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _victim_base(self):
        """The running victim's HTTP address, read once per start."""
        node = self.net.nodes[VICTIM]
        if node is None:
            return None
        if node is not self.victim[0]:
            port = node.wait_for(LISTENING, timeout=0)
            if not port:
                return None
            self.victim = (node, f"http://127.0.0.1:{port.group(1)}")
        return self.victim[1]

    @staticmethod
    def _nonce(base, sender):
        r = requests.post(base + "/rpc", json={"jsonrpc": "2.0", "id": 1, "method": "velmora_getNonce",
                                               "params": {"address": sender}}, timeout=10)
        return int(r.json()["result"])

    def _run(self):
        while not self.stopped.wait(PERIOD * random.uniform(0.1, 0.6)):
            try:
                base = self.base
                if random.random() < 0.5:
                    base = self._victim_base() or self.base
                out = subprocess.run([self.peer_binary, f"--peer.sign-transfer={secret_of(SENDER)},"
                                      f"{self.recipient},0.25,0.01,{self._nonce(base, self.sender)}"],
                                     capture_output=True, text=True, timeout=30).stdout
                m = re.search(r"^transfer (\{.*\})$", out, re.M)
                if m:
                    r = requests.post(base + "/api/v1/transactions/transfers", data=m.group(1),
                                      headers={"Content-Type": "application/json"}, timeout=10)
                    if r.status_code == 201:
                        self.sent += 1
            except (requests.RequestException, ValueError, KeyError, subprocess.SubprocessError):
                pass  # a node busy, killed or between states: the next round tries again

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=40)


class Victim:
    """The killed producer: its kills, restarts and the state its files must keep."""

    def __init__(self, net):
        self.net = net
        self.dir = net.dirs[VICTIM]
        self.config = None
        self.votes = {}
        self.had_votes = False
        self.kills = 0
        self.restarts = 0
        self.blocks_checked = 0
        self.kinds = {}
        self.before_commit = 0
        self.mid_catch_up = 0
        self.must_hold = 0  # the network's tip at the latest kill: the victim must catch up to it
        self.with_pending = 0
        self.windows_missed = 0
        self.stopped_cleanly = False  # the last stop ended before the kill reached it

    def node(self):
        return self.net.nodes[VICTIM]

    def kill(self, kind, stopping_for=None):
        """SIGKILL; with stopping_for (seconds) a SIGTERM goes first, so that the kill meets the orderly stop
        (or comes after it)."""
        self.must_hold = network_tip(self.net)
        if stopping_for is not None:
            self.node().proc.send_signal(signal.SIGTERM)
            time.sleep(stopping_for)
        code = self.net.stop(VICTIM, signal.SIGKILL)
        self.stopped_cleanly = code == 0
        if self.stopped_cleanly:
            kind = "orderly stop ended before the kill"
        else:
            self.kills += 1
        self.kinds[kind] = self.kinds.get(kind, 0) + 1
        faults.check(code == -signal.SIGKILL or (stopping_for is not None and code == 0),
                     "the victim ends by the kill (or by its stop just before)", f"kill {self.kills}: exit {code}")
        self.check_files()
        self.check_stored_blocks()

    def check_files(self):
        n = self.kills
        path = os.path.join(self.dir, "config.json")
        try:
            config = read_json(path)
            # An orderly stop rewrites the file with every member; none that was there may go or change.
            changed = {k: (v, config.get(k)) for k, v in (self.config or {}).items() if config.get(k) != v}
            faults.check(not changed and config.get("secret") == secret_of(VICTIM),
                         "config.json is intact after a kill", f"kill {n}: changed {changed} in {config}")
            self.config = config
        except (OSError, ValueError) as e:
            faults.check(False, "config.json is intact after a kill", f"kill {n}: {type(e).__name__}: {e}")
        path = os.path.join(self.dir, "signed-votes.json")
        if not os.path.exists(path):
            faults.check(not self.had_votes, "the signed-vote record is intact after a kill",
                         f"kill {n}: the record is gone")
            return
        try:
            votes = vote_record(path)
        except (OSError, ValueError, KeyError, TypeError) as e:
            faults.check(False, "the signed-vote record is intact after a kill", f"kill {n}: {type(e).__name__}: {e}")
            return
        backwards = [(key, self.votes[key], now) for key, now in votes.items()
                     if key in self.votes and (now[0] < self.votes[key][0]
                                               or (now[0] == self.votes[key][0] and now[1] != self.votes[key][1]))]
        faults.check(not backwards, "the signed-vote record is intact after a kill",
                     f"kill {n}: moved back {backwards}")
        self.had_votes = True
        self.votes.update(votes)

    def check_stored_blocks(self):
        n = self.kills
        try:
            problems = pool_faults(self.net, VICTIM)
        except sqlite3.Error as e:
            problems = [f"{type(e).__name__}: {e}"]
        faults.check(not problems, "the dead node's database is whole, its pending pool without half-written rows",
                     f"kill {n}: {problems[:5]}")
        try:
            with connect(self.net, VICTIM) as conn:
                if conn.execute("select count(*) from unconfirmed_transaction").fetchone()[0] > 0:
                    self.with_pending += 1
        except sqlite3.Error:
            pass
        mine, theirs = blocks(self.net, VICTIM) or {}, network_chain(self.net)
        common = [h for h in mine if h <= tip_height(theirs)]
        wrong = [h for h in common if theirs.get(h) is None or mine[h] != theirs[h]]
        faults.check(not wrong, "every block the dead node stored is the network's",
                     f"kill {n}: heights {wrong[:10]} differ")

    def restart(self):
        node = self.net.start(VICTIM)
        self.restarts += 1
        started = node.wait_for(STARTED, timeout=WARM_UP) is not None
        text = node.text()
        # A stop that ended before the kill wrote the marker naming the tip; one that the kill cut short may
        # have written it too, but never for another tip.
        swept = NO_MARKER in text and SWEPT in text
        boot = CLEAN in text if self.stopped_cleanly else (swept or CLEAN in text)
        faults.check(started and boot and LATCH not in text, "after a restart the boot check passes",
                     f"restart {self.restarts}: started {started}, last lines {node.lines[-8:]}")
        return node

    def caught_up(self, timeout=CATCH_UP):
        """Waits until the victim holds every block the network had committed before the latest kill and
        compares them height by height."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.net.tip(VICTIM)[0] >= self.must_hold:
                break
            time.sleep(0.2)
        mine, theirs = blocks(self.net, VICTIM) or {}, network_chain(self.net)
        forks = sorted(h for h, digest in theirs.items() if digest is None)
        faults.check(not forks, "the nodes that are never killed hold the same blocks",
                     f"kill {self.kills}: they differ at heights {forks[:10]}, tips {self.net.heights()}")
        heights = range(0, self.must_hold + 1)
        missing = [h for h in heights if h in theirs and h not in mine]
        wrong = [h for h in heights if h in mine and (theirs.get(h) is None or mine[h] != theirs[h])]
        self.blocks_checked += len(heights)
        return faults.check(not missing and not wrong and self.must_hold in mine,
                            "once caught up the node holds the network's blocks from before the kill",
                            f"kill {self.kills}: up to #{self.must_hold} missing {missing[:10]} wrong {wrong[:10]}, "
                            f"tips {self.net.heights()}")


def wait_network_commit(net, timeout):
    """Returns as soon as the network's tip grows (polled every few milliseconds), or False after the timeout."""
    start = network_tip(net)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if network_tip(net) > start:
            return True
        time.sleep(0.003)
    return False


def kill_at_commit(victim):
    """The nodes commit a block within milliseconds of each other: kill the victim right when the others do."""
    if not wait_network_commit(victim.net, 15 * PERIOD):
        return False
    time.sleep(random.uniform(0, 0.02))
    committed = network_tip(victim.net)
    victim.kill("at a network commit")
    if victim.net.tip(VICTIM)[0] < committed:
        victim.before_commit += 1
    return True


def kill_in_catch_up(victim, node):
    """Kills right after a catch-up commit line that announces further blocks of the same window (the next block
    is being committed then); False when the node got in step without such a window."""
    target = network_tip(victim.net)
    deadline = time.monotonic() + CATCH_UP
    seen = 0
    while time.monotonic() < deadline:
        with node.cond:
            if len(node.lines) == seen:
                node.cond.wait(0.1)
            lines = node.lines[seen:]
            seen += len(lines)
        for line in lines:
            m = SAVED.search(line)
            if m and int(m.group(1)) < int(m.group(2)):
                time.sleep(random.uniform(0, 0.003))
                last = int(m.group(2))
                victim.kill("inside a catch-up commit")
                if victim.net.tip(VICTIM)[0] < last:
                    victim.mid_catch_up += 1
                return True
            if "Velmora is SYNCHRONIZED" in line:
                return False
        if node.proc.poll() is not None or (not lines and victim.net.tip(VICTIM)[0] >= target):
            return False
    return False


def one_round(victim, rng, absence):
    """Up to seven kills with a restart after each; then the node is left to catch up and its blocks are compared
    with the network's."""
    # In step with the network: killed while it commits the block the others commit.
    if not kill_at_commit(victim):
        faults.check(False, "the network commits while the victim runs", f"before kill {victim.kills + 1}")
        victim.kill("at a random moment")
    victim.restart()
    # During the start-up tip check and catch-up.
    for _ in range(2):
        time.sleep(rng.uniform(0, 1.5))
        victim.kill("at a random moment after a start")
        victim.restart()
    # During an orderly stop.
    time.sleep(rng.uniform(0, PERIOD))
    victim.kill("during an orderly stop", stopping_for=rng.uniform(0, 0.06))
    victim.restart()
    # Down for some slots, so that the restart has a window of blocks to commit; killed inside it, then inside
    # what the next start resumes from the staged rows.
    time.sleep(rng.uniform(0, PERIOD))
    victim.kill("before an absence")
    time.sleep(absence * PERIOD)
    node = victim.restart()
    for _ in range(2):
        if not kill_in_catch_up(victim, node):
            victim.windows_missed += 1
            break
        node = victim.restart()
    victim.caught_up()


def run(net, peer_binary, rng):
    victim = Victim(net)
    transfers = None
    try:
        for i in range(4):
            net.start(i)
        tally.check(all(n.wait_for(STARTED) for n in net.running()), "four producers start")
        tally.check(net.wait_for_growth(range(4), 4, WARM_UP), f"the four commit blocks ({net.heights()})")
        port = net.nodes[0].wait_for(LISTENING)
        transfers = Transfers(net, peer_binary, f"http://127.0.0.1:{port.group(1)}")
        loop_end = time.monotonic() + LOOP_BUDGET
        rounds = 0
        while victim.kills < KILLS and time.monotonic() < loop_end:
            # Mostly a few slots; every third round one to two epochs, so that the catch-up spans epoch pages.
            rounds += 1
            long = rounds % 3 == 0 and (SOAK or rounds == 3)
            one_round(victim, rng, rng.uniform(1.4, 2.4) * EPOCH_SLOTS if long else rng.uniform(3, 5))
            print(f"{victim.kills} kills, tips {net.heights()}", flush=True)
        tally.check(victim.kills >= KILLS, f"{victim.kills} kills within {LOOP_BUDGET} s (at least {KILLS})")
        transfers.stop()
        tally.check(transfers.sent > 0, f"{transfers.sent} transfers admitted meanwhile")
        before = network_tip(net)
        tally.check(net.wait_for_growth(OTHERS, 3, 20 * PERIOD),
                    f"after the last restart the network goes on committing (from #{before}: {net.heights()})")
        # A producer left one block short of an epoch's end never re-checks its tip: the others' proposals of
        # the next epoch fail its slot-owner test before their height is looked at.
        tally.check(wait_until(lambda: net.tip(VICTIM)[0] >= network_tip(net) - 1, 20 * PERIOD),
                    f"and the victim keeps up with it ({net.heights()})")
        texts = [n.text() for n in net.all_started()]
        tally.check(not any(EQUIVOCATION.search(t) for t in texts), "no node saw an equivocation")
    finally:
        if transfers:
            transfers.stop()
        kill_all(net.running())
        faults.report()
    kinds = ", ".join(f"{count} {kind}" for kind, count in victim.kinds.items())
    print(f"figures: {victim.kills} kills survived ({kinds}), {victim.restarts} restarts, "
          f"{victim.before_commit} kills before the victim had stored the block the network had just committed, "
          f"{victim.mid_catch_up} kills inside a catch-up commit window ({victim.windows_missed} restarts got in "
          f"step without a window to kill in), {victim.with_pending} kills with pending transactions in the pool, "
          f"{victim.blocks_checked} block comparisons after catch-up (heights up to #{victim.must_hold})")


def main():
    if len(sys.argv) < 3:
        print("usage: test_crash_safety.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    seed = int(os.environ.get("VELMORA_CRASH_SEED", str(random.randrange(1 << 32))))
    print(f"seed {seed} (VELMORA_CRASH_SEED reproduces the schedule)")
    random.seed(seed)
    with tempfile.TemporaryDirectory(prefix="velmora-crash-") as top:
        net = Network(binary, peer_binary, top, 4, extra=[f"--consensus.epoch-height={EPOCH_HEIGHT}",
                                                          "--node.api-rate-limit.burst=1000",
                                                          "--node.api-rate-limit.per-second=1000",
                                                          "--node.sync-expiry=2000"])
        try:
            run(net, peer_binary, random.Random(seed))
        except Exception as e:  # a failed step counts, and the nodes are still stopped
            tally.check(False, f"unexpected {type(e).__name__}: {e}")
        finally:
            kill_all(net.all_started())
        # On a failure: the network's first node and the victim's last two lives.
        return tally.finish([net.nodes[0] or net.finished[0], *[n for n in net.finished if n][-2:]])


if __name__ == "__main__":
    sys.exit(main())
