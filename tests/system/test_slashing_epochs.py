#!/usr/bin/env python3
"""Four producers on loopback with epochs of four blocks. A test peer holding producer 0's key files, to every node,
a slashing report against the honest producer 1 built from two of its votes at one slot number of two epochs, for
two committed blocks: every node refuses it, nothing of it is pooled or committed, and producer 1 stays an active
producer without offences. A report of a double vote that names no stored block (producer 2's, at one slot) is
taken by the same nodes from the same connection and recorded, so the refusal is the rule's and not the wire's."""

import os
import re
import subprocess
import sys
import tempfile

from consensus_net import GAP_MS, PERIOD, SLOT_MS, Network, secret_of
from nodeproc import Tally, kill_all, wait_until

tally = Tally()
check = tally.check
WARM_UP = 60
EPOCH_HEIGHT = 4
GENESIS = re.compile(r"Genesis (?:seeded|verified): network velmora, .*genesis hash ([0-9a-f]{64})")
SENT = re.compile(r"^sent SlashingTransactionMessage (\S+)$")
PEER_SECRET = "7e" * 32  # the peer's own node key; producer 0's key signs the reports
CONSENSUS = [f"--consensus.time-slot-duration={SLOT_MS}", f"--consensus.time-slot-interval={GAP_MS}",
             f"--consensus.epoch-height={EPOCH_HEIGHT}"]
FULL_SLOT_MS = SLOT_MS + GAP_MS


def slotted_blocks(net, i):
    """(epoch index, slot number, hash) of each stored main block above the first epoch genesis, lowest first."""
    genesis = net.query(i, "select epoch_index, height, b_timestamp from genesis_block order by height") or []
    blocks = net.query(i, "select height, b_timestamp, hash from main_block order by height") or []
    out = []
    for height, timestamp, block_hash in blocks:
        below = [g for g in genesis if g[1] < height]
        if below:
            epoch, _, start = below[-1]
            out.append((epoch, (timestamp - start) // FULL_SLOT_MS, block_hash))
    return out


def cross_epoch_pair(blocks):
    """Two blocks of two epochs at one slot number, or None."""
    for epoch_a, slot_a, hash_a in blocks:
        for epoch_b, slot_b, hash_b in blocks:
            if epoch_a < epoch_b and slot_a == slot_b:
                return slot_a, hash_a, hash_b
    return None


def known(net, i, tx_hash):
    rows = net.query(i, 'select (select count(*) from "transaction" where hash = ?) + '
                         "(select count(*) from unconfirmed_transaction where hash = ?)", (tx_hash, tx_hash))
    return None if rows is None else rows[0][0] > 0


def standing(net, i, key):
    """(banned, exited, offences) of the producer's current row."""
    rows = net.query(i, "select banned, exited, slashed_offenses from promoter_state where address = ? "
                         "order by id desc limit 1", (key,))
    return tuple(rows[0]) if rows else None


def latest_active(net, i):
    rows = net.query(i, "select p.public_key from genesis_promoter p where p.genesis_id = "
                         "(select id from genesis_block order by height desc limit 1)")
    return {r[0] for r in rows or []}


def main():
    if len(sys.argv) < 3:
        print("usage: test_slashing_epochs.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    started = []
    with tempfile.TemporaryDirectory(prefix="velmora-slashing-epochs-") as top:
        # Room for the peer beside the three other nodes.
        net = Network(binary, peer_binary, os.path.join(top, "four"), 4, peers_number=5,
                      extra=[f"--consensus.epoch-height={EPOCH_HEIGHT}"])
        try:
            for i in range(4):
                net.start(i)
            check(all(net.nodes[i].wait_for(r"Node started: ") for i in range(4)), "four producers start")
            genesis = net.nodes[0].wait_for(GENESIS.pattern)
            genesis_hash = genesis.group(1) if genesis else ""
            pair = None

            def found():
                nonlocal pair
                pair = cross_epoch_pair(slotted_blocks(net, 0))
                return pair is not None and all(len(net.epochs(i)) >= 3 for i in range(4))

            check(wait_until(found, WARM_UP + 40 * PERIOD),
                  f"blocks of two epochs at one slot number are committed ({slotted_blocks(net, 0)})")
            if pair is None:
                return tally.finish(net.all_started())
            slot, hash_a, hash_b = pair
            victim, bystander = net.keys[1][0], net.keys[2][0]
            cross = f"{secret_of(0)},{secret_of(1)},{slot},2,{hash_a},{hash_b},0"
            # Two proposals that were never committed: no node can tell their epochs, so this report stands.
            control = f"{secret_of(0)},{secret_of(2)},7,2,{'c' * 64},{'d' * 64},0"
            out = subprocess.run(
                [peer_binary, f"--peer.port={net.ports[0]}",
                 f"--peer.more-ports={','.join(str(p) for p in net.ports[1:])}", f"--peer.secret={PEER_SECRET}",
                 f"--peer.genesis-hash={genesis_hash}", f"--peer.slashing-reports={cross};{control}",
                 "--peer.listen-ms=4000", *CONSENSUS],
                capture_output=True, text=True, timeout=90).stdout
            sent = [m.group(1) for m in map(SENT.match, out.splitlines()) if m]
            check(len(sent) == 2, f"the peer sent both reports to the four nodes: {out}")
            if len(sent) != 2:
                return tally.finish(net.all_started())
            cross_hash, control_hash = sent

            recorded = wait_until(lambda: all(standing(net, i, bystander) == (0, 0, "7:2") for i in range(4)),
                                  20 * PERIOD)
            check(recorded, f"the report naming no stored block is committed and recorded everywhere "
                            f"({[standing(net, i, bystander) for i in range(4)]})")
            check(all(known(net, i, control_hash) for i in range(4)), "every node holds the recorded report")
            check(all(known(net, i, cross_hash) is False for i in range(4)),
                  "no node pooled or committed the report of two epochs' votes")
            check(all(standing(net, i, victim) == (0, 0, None) for i in range(4)),
                  f"the honest producer has no offence and no ban ({[standing(net, i, victim) for i in range(4)]})")
            epochs_now = len(net.epochs(0))
            check(wait_until(lambda: all(len(net.epochs(i)) > epochs_now for i in range(4)), 20 * PERIOD),
                  "a later epoch begins")
            check(all(victim in latest_active(net, i) for i in range(4)),
                  "the honest producer is active in the later epoch on every node")
            check(net.wait_for_growth(range(4), 2, 10 * PERIOD), f"the network keeps committing ({net.heights()})")
            if tally.failed:
                print(f"--- output of the test peer ---\n{out}")
        finally:
            kill_all(net.running())
            started.extend(net.all_started())
    return tally.finish(started)


if __name__ == "__main__":
    sys.exit(main())
