"""Chains built offline by velmora-chain-builder for the system tests and benchmarks, and reads of a node's
embedded database."""

import os
import re
import sqlite3
import subprocess

from nodeproc import describe


def catch_up_settings(peer_binary, anchor_secret, wallet_secret, *extra):
    """Settings of a network whose only genesis anchor is anchor_secret's key, with wallet_secret's wallet as its
    funded wallet: one answering peer is enough for the network gate, and unanswered requests are repeated every
    second."""
    public, _ = describe(peer_binary, anchor_secret)
    _, fund = describe(peer_binary, wallet_secret)
    return [f"--velmora.genesis.anchors={public}:{fund}", "--node.update.enabled=false", "--node.peers-number=2",
            "--node.sync-expiry=1000", *extra]


def build_chain(builder, secret, workdir, settings, blocks, *extra, timeout=300):
    """Builds a chain of the given number of blocks after the genesis in workdir: (tip height, tip hash), or
    (None, the builder's output) when it fails."""
    os.makedirs(workdir, exist_ok=True)
    out = subprocess.run([builder, f"--builder.secret={secret}", f"--builder.blocks={blocks}", *extra, *settings],
                         cwd=workdir, capture_output=True, text=True, timeout=timeout)
    m = re.search(r"^tip (\d+) ([0-9a-f]{64})$", out.stdout, re.M)
    return (int(m.group(1)), m.group(2)) if m else (None, out.stdout + out.stderr)


def query(workdir, sql):
    with sqlite3.connect(os.path.join(workdir, "data", "velmora.db"), timeout=5) as conn:
        return conn.execute(sql).fetchall()


def tip_of(workdir):
    """(height, hash, state root of the highest main block) of the stored chain."""
    rows = query(workdir, "select height, hash from main_block union all select height, hash from genesis_block "
                          "order by height desc limit 1")
    root = query(workdir, "select state_merkle_hash from main_block order by height desc limit 1")
    return (rows[0][0], rows[0][1], root[0][0]) if rows and root else None
