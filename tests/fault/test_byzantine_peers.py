#!/usr/bin/env python3
"""Byzantine peers against a producing network of four on loopback: the test peer sends garbage, oversize and cut
frames, unknown type codes, messages on a connection that never proved a key, old votes and certificates again,
votes for the wrong slot, floods of handshakes, of greetings whose answers it never reads and of badly signed
transfers, and forged epoch answers to a fifth
node that is catching up. For each case the bad connection is closed, or left open, where the rules say (seen on
the socket and in the node's log); throughout, the honest network keeps committing, the attacked node's resident
memory stays bounded, and the nodes end with equal chains."""

import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))

from consensus_net import PERIOD, SLOT_MS, GAP_MS, Network, secret_of  # noqa: E402
from nodeproc import Tally, kill_all  # noqa: E402

tally = Tally()
check = tally.check
SOAK = os.environ.get("VELMORA_SOAK") == "1"
SCALE = 4 if SOAK else 1
WARM_UP = 60
GENESIS = re.compile(r"Genesis (?:seeded|verified): network velmora, .*genesis hash ([0-9a-f]{64})")
WALLET = "0x" + "ab" * 20  # a recipient; the bad transfers never get that far
CONSENSUS = [f"--consensus.time-slot-duration={SLOT_MS}", f"--consensus.time-slot-interval={GAP_MS}"]
# The idle rule closes a connection that sends nothing for heart-beat interval + connection time-out (13 s).
IDLE_CLOSE_S = 13
# Room for the floods beside the honest peers; the handshake cap keeps its defaults (16 per remote IP).
PEERS_NUMBER = 4
# How much the attacked node's resident memory may grow over the attacks. Under a sanitizer it also holds the
# sanitizer's shadow memory and caches, which grow with every page the node touches (about 740 MiB over these
# attacks under ThreadSanitizer): the bound is wider there.
MEMORY_GROWTH_KIB = (2048 if os.environ.get("VELMORA_SANITIZER") else 256) * 1024


def rss_kib(node):
    """The node's resident memory in KiB, from /proc."""
    try:
        with open(f"/proc/{node.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


class Peer:
    """One run of the test peer in the background; `out()` waits for it (bounded) and gives its output. Each run
    proves a key of its own (none a producer's), so that runs side by side are distinct peers."""

    runs = 0

    def __init__(self, binary, port, genesis_hash, *args, handshake=True, listen_ms=1500):
        Peer.runs += 1
        argv = [binary, f"--peer.port={port}", f"--peer.listen-ms={listen_ms}", f"--peer.genesis-hash={genesis_hash}",
                *CONSENSUS]
        if handshake:
            argv.append("--peer.secret=" + f"{0x80 + Peer.runs:02x}" * 32)
        else:
            argv.append("--peer.handshake=false")
        self.proc = subprocess.Popen([*argv, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.timeout = listen_ms / 1000 + 90
        self.text = None

    def out(self):
        if self.text is None:
            try:
                self.text, _ = self.proc.communicate(timeout=self.timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.text, _ = self.proc.communicate()
                self.text += "\n(test peer killed: over time)"
        return self.text

    def local_ports(self):
        return [int(p) for p in re.findall(r"^local port (\d+)$", self.out(), re.M)]

    def closed(self):
        return re.search(r"^closed$", self.out(), re.M) is not None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.out()


def pending(net, i):
    """The hashes in node i's pending pool, read from its database file."""
    db = os.path.join(net.dirs[i], "data", "velmora.db")
    try:
        with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
            return {r[0] for r in conn.execute("select hash from unconfirmed_transaction")}
    except sqlite3.Error:
        return {"(unreadable)"}


def error_line(node, port, cause, timeout=10):
    """The policy's ERROR line for the connection from the local port, with a cause matching `cause`."""
    return node.wait_for(rf"Connection error 127\.0\.0\.1:{port} with cause: {cause}", timeout)


def main():
    if len(sys.argv) < 3:
        print("usage: test_byzantine_peers.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    started = []
    peers = []
    with tempfile.TemporaryDirectory(prefix="velmora-byzantine-") as top:
        # Four producers and a fifth node, started late, that has to catch up.
        net = Network(binary, peer_binary, os.path.join(top, "net"), 5, producers=range(4),
                      peers_number=PEERS_NUMBER)
        try:
            for i in range(4):
                net.start(i)
            check(all(net.nodes[i].wait_for(r"Node started: ") for i in range(4)), "four producers start")
            check(net.wait_for_growth(range(4), 2, WARM_UP), "the first blocks are committed")
            genesis = net.nodes[0].wait_for(GENESIS.pattern)
            genesis_hash = genesis.group(1) if genesis else ""
            node = net.nodes[0]
            port = net.ports[0]
            producer_keys = [public for public, _ in net.keys[:4]]
            rss_before = rss_kib(node)
            heights_before = net.heights(range(4))
            attack_start = time.monotonic()

            def peer(*args, **kw):
                p = Peer(peer_binary, kw.pop("target", port), genesis_hash, *args, **kw)
                peers.append(p)
                return p

            # Malformed input: each closes the connection at once, with the policy's ERROR line.
            malformed = {
                "a garbage frame": (["--peer.raw=00000010" + "ff" * 16], r"Illegal string length on wire: -1"),
                "an oversize frame": (["--peer.raw=02000001" + "00" * 16], r"Frame of 33554437 bytes exceeds"),
                "a length with the top bit set": (["--peer.raw=80000000"], r"Frame of \d+ bytes exceeds"),
                "a body that ends inside a vote": (["--peer.frames=8:00000002000000"], r"."),
                "unknown type code 16": (["--peer.frames=16:"], r"Unknown message type 16 on wire"),
                "unknown type code 0x80": (["--peer.frames=128:"], r"Unknown message type -128 on wire"),
            }
            runs = {name: peer(*args, handshake=False, listen_ms=3000) for name, (args, _) in malformed.items()}
            # A frame cut in the middle: the node waits for the rest until the idle rule ends the connection.
            cut_waiting = peer("--peer.raw=00000064" + "00" * 40, handshake=False, listen_ms=3000)
            cut_idle = peer("--peer.raw=00000064" + "00" * 40, handshake=False, listen_ms=(IDLE_CLOSE_S + 8) * 1000)
            cut_hang_up = peer("--peer.raw=00000064" + "00" * 40, handshake=False, listen_ms=100)
            # Messages on a connection that never proved a key are dropped; the connection stays open.
            unproven = peer(f"--peer.transfer={secret_of(0)},{WALLET},1,0.01,0", "--peer.epoch-requests=1,FULL,0",
                            handshake=False, listen_ms=3000)
            for name, (_, cause) in malformed.items():
                run = runs[name]
                ports = run.local_ports()
                check(run.closed() and ports and error_line(node, ports[0], cause) is not None,
                      f"{name}: the node closes the connection with the ERROR line")
            check(not cut_waiting.closed(), "a frame cut in the middle: the node waits for the rest")
            hang_up_port = cut_hang_up.local_ports()
            check(cut_idle.closed(), "and closes the connection by the idle rule when nothing more comes")
            check(not unproven.closed() and "received EpochResponseMessage" not in unproven.out(),
                  "an unproven connection's epoch request is not answered, and the connection stays open")
            m = re.search(r"sent TransferTransactionMessage ([0-9a-f]{64})", unproven.out())
            check(m is not None and not any(m.group(1) in pending(net, i) for i in range(4)),
                  "an unproven connection's transfer reaches no pending pool")
            quiet = [p for r in (cut_waiting, cut_idle, unproven) for p in r.local_ports()] + hang_up_port
            check(quiet and not any(f"Connection error 127.0.0.1:{p} " in node.text() for p in quiet),
                  "a cut frame, a hang-up in the middle of one and unproven messages log no connection error")

            # Old votes and certificates again, a few slots later: ignored, the connection stays open.
            replayed = peer(f"--peer.replay={int(3 * PERIOD * 1000)},{int(3 * PERIOD * 1000)},0", listen_ms=2000)
            # Votes for the wrong slot: genuine ones moved to the next slot (their signatures no longer hold),
            # and ones a producer's key signs for slots far from the clock.
            shifted = peer(f"--peer.replay={int(2 * PERIOD * 1000)},0,1",
                           f"--peer.sign-votes={secret_of(1)},6,-6,1000", listen_ms=2000)
            out = replayed.out()
            m = re.search(r"^replayed (\d+) votes and (\d+) certificates", out, re.M)
            check(m is not None and int(m.group(1)) > 0 and int(m.group(2)) > 0,
                  f"the peer replays the votes and certificates it saw ({m.group(0) if m else 'none'})")
            check(not replayed.closed(), "the replayed old votes and certificates leave the connection open")
            check(node.wait_for(r"Ignoring (PREPARE|COMMIT) vote of [0-9a-f]{10} for slot #\d+: the local clock is "
                                r"at slot #\d+", 10) is not None,
                  "votes two or more slots old are refused with the WARN line")
            out = shifted.out()
            far = [int(s) for s in re.findall(r"^sent BlockApprovalMessage stage=2 slot=(-?\d+)$", out, re.M)]
            check(len(far) == 3 and not shifted.closed(), "votes for the wrong slot leave the connection open")
            prefix = producer_keys[1][:10]
            check(far and all(node.wait_for(rf"Ignoring PREPARE vote of {prefix} for slot #{s}:", 10) for s in far),
                  f"each vote far from the clock's slot is refused with the WARN line ({far})")

            # A flood of handshakes: greetings beyond the cap on connections still in the handshake are closed at
            # once; completed handshakes beyond the free slots are refused and stay open.
            greeters = 64 * SCALE
            greet = peer(f"--peer.flood-handshakes={greeters},greet", handshake=False, listen_ms=3000)
            m = re.search(r"flood \d+ connections: \d+ accepted, \d+ refused, (\d+) closed", greet.out())
            closed = int(m.group(1)) if m else -1
            check(closed >= greeters - 16, f"greetings beyond the handshake cap are closed ({closed} of {greeters})")
            provers = 24 * SCALE
            prove = peer(f"--peer.flood-handshakes={provers},prove", handshake=False, listen_ms=2000)
            m = re.search(r"flood \d+ connections: (\d+) accepted, (\d+) refused, (\d+) closed", prove.out())
            counts = tuple(map(int, m.groups())) if m else None
            check(counts is not None and counts[0] + counts[1] == provers and counts[1] > 0 and counts[2] == 0,
                  f"proven handshakes beyond the free slots are refused and stay open ({counts})")

            # A connection that greets again and again and never reads the challenges: closed once the answers
            # waiting for it pass the bound, instead of the node holding them all.
            # It greets until the node closes it: the answers must outgrow the bound and the kernel's buffers, about
            # 280,000 signed challenges, which take a loaded machine minutes. The count and the listen only cap it.
            deaf = peer(f"--peer.greetings={2000000 * SCALE}", handshake=False, listen_ms=400000)

            # Floods of transfers with bad signatures from several connections at once: each connection is closed
            # at its first refusal, with the ERROR line; nothing reaches a pending pool.
            floods = [peer(f"--peer.flood-transfers={secret_of(2)},{WALLET},{2000 * SCALE}", listen_ms=4000)
                      for _ in range(4)]
            for i, f in enumerate(floods):
                ports = f.local_ports()
                check(f.closed() and ports and error_line(node, ports[0], r"") is not None,
                      f"bad-signature flood {i + 1}: the connection is closed with the ERROR line")
            check(all(pending(net, i) == set() for i in range(4)), "no badly signed transfer reaches a pending pool")
            deaf.out()
            ports = deaf.local_ports()
            check(ports and node.wait_for(rf"Closing 127\.0\.0\.1:{ports[0]}: more than \d+ bytes wait to be written; "
                                          r"the peer does not read them", 60) is not None,
                  "a connection that never reads its challenges is closed with the WARN line")

            rss_after = rss_kib(node)
            elapsed_slots = (time.monotonic() - attack_start) / PERIOD
            heights_after = net.heights(range(4))
            grown = min(heights_after) - max(heights_before)
            print(f"note: node 0 resident memory {rss_before} KiB before the attacks, {rss_after} KiB after")
            check(0 < rss_after <= rss_before + MEMORY_GROWTH_KIB,
                  f"the attacked node's memory stays bounded ({rss_before} -> {rss_after} KiB)")
            check(grown >= elapsed_slots / 4,
                  f"the network kept committing under attack: +{grown} blocks in {elapsed_slots:.0f} slots")
            check("Ledger executor is full" not in node.text(), "no honest message was refused for a full executor")

            # Forged epoch answers to a node that is catching up: ignored; it catches up all the same.
            net.start(4)
            late = net.nodes[4]
            check(late.wait_for(r"Node started: ") is not None, "a fifth node starts behind the network")
            forger = peer(f"--peer.epoch-responses={30 * SCALE},50,{producer_keys[0]}", target=net.ports[4],
                          listen_ms=3000)
            check(not forger.closed() and f"sent {30 * SCALE} EpochResponseMessage" in forger.out(),
                  "forged epoch answers leave the connection open")
            forged_seen = late.text().count("Ignoring epoch response from ")
            print(f"note: {forged_seen} forged epoch answers arrived while the fifth node was catching up")
            check(net.wait_for_growth(range(4), 2, 20 * PERIOD), "the producers go on committing")
            caught_up = False
            deadline = time.monotonic() + 150
            while time.monotonic() < deadline and not caught_up:
                target = min(net.heights(range(4)))
                caught_up = net.tip(4)[0] >= target > 0
                time.sleep(0.5)
            check(caught_up, f"the fifth node catches up with the network ({net.heights()})")
            height = min(net.heights())
            chains = [net.chain(i, height) for i in range(5)]
            check(chains[0] and all(c == chains[0] for c in chains), f"equal blocks on all five up to #{height}")
            if tally.failed:
                for p in peers:
                    print(f"--- test peer {' '.join(p.proc.args[1:])[:200]} ---\n{p.out()}")
        finally:
            for p in peers:
                p.stop()
            kill_all(net.running())
            started.extend(net.all_started())
    return tally.finish(started)


if __name__ == "__main__":
    sys.exit(main())
