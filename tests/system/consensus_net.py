"""A local network of velmora-node processes on loopback for the consensus tests: each node in its own working
directory with its own SQLite database and a config.json holding a key the test controls; the genesis anchors are
the producers' keys; every node names all nodes as root nodes."""

import json
import os
import sqlite3
import time

from nodeproc import Node, describe, free_port

SLOT_MS = 1500
GAP_MS = 500
PERIOD = (SLOT_MS + GAP_MS) / 1000.0


def secret_of(i):
    return f"{i + 0x11:02x}" * 32


class Network:
    def __init__(self, binary, peer_binary, top, count, producers=None, extra=(), peers_number=None):
        self.binary = binary
        self.top = top
        self.count = count
        self.keys = [describe(peer_binary, secret_of(i)) for i in range(count)]
        producers = range(count) if producers is None else producers
        self.anchors = ",".join(f"{self.keys[i][0]}:{self.keys[i][1]}" for i in producers)
        self.ports = [free_port() for _ in range(count)]
        self.dirs = [os.path.join(top, f"node{i}") for i in range(count)]
        self.extra = list(extra)
        self.peers_number = max(2, count - 1) if peers_number is None else peers_number
        self.nodes = [None] * count
        self.finished = []
        for i, d in enumerate(self.dirs):
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "config.json"), "w") as f:
                json.dump({"secret": secret_of(i)}, f)

    def args(self, i):
        roots = ",".join(f"127.0.0.1:{p}" for p in self.ports)
        return [f"--node.port={self.ports[i]}", f"--node.root-nodes={roots}",
                f"--node.peers-number={self.peers_number}", f"--velmora.genesis.anchors={self.anchors}", "--velmora.genesis.balances=1000",
                f"--consensus.time-slot-duration={SLOT_MS}", f"--consensus.time-slot-interval={GAP_MS}",
                "--server.port=0", *self.extra]

    def start(self, i):
        self.nodes[i] = Node(self.binary, self.dirs[i], *self.args(i))
        return self.nodes[i]

    def stop(self, i, sig=None):
        node = self.nodes[i]
        if node is None:
            return
        code = node.stop() if sig is None else node.stop(sig)
        self.finished.append(node)
        self.nodes[i] = None
        return code

    def running(self):
        return [n for n in self.nodes if n is not None]

    def all_started(self):
        return [*self.finished, *self.running()]

    def query(self, i, sql, args=()):
        """The rows of a read-only query on the node's database, or None when it cannot be read."""
        db = os.path.join(self.dirs[i], "data", "velmora.db")
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
                return conn.execute(sql, args).fetchall()
        except sqlite3.Error:
            return None

    def tip(self, i):
        """(height, hash, state root) of the node's highest main block, read from its database."""
        db = os.path.join(self.dirs[i], "data", "velmora.db")
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
                row = conn.execute("select height, hash, state_merkle_hash from main_block "
                                   "order by height desc limit 1").fetchone()
                return tuple(row) if row else (0, "", "")
        except sqlite3.Error:
            return (-1, "", "")

    def chain(self, i, upto):
        """(height, hash, state root) of each of the node's main blocks up to the height, lowest first (epoch
        genesis blocks have heights of their own, so main block heights have gaps)."""
        db = os.path.join(self.dirs[i], "data", "velmora.db")
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
                return conn.execute("select height, hash, state_merkle_hash from main_block where height <= ? "
                                    "order by height", (upto,)).fetchall()
        except sqlite3.Error:
            return None

    def epochs(self, i):
        """(epoch index, height, hash) of each of the node's epoch genesis blocks, lowest first."""
        db = os.path.join(self.dirs[i], "data", "velmora.db")
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
                return conn.execute("select epoch_index, height, hash from genesis_block order by height").fetchall()
        except sqlite3.Error:
            return []

    def heights(self, which=None):
        which = range(self.count) if which is None else which
        return [self.tip(i)[0] for i in which]

    def wait_for_growth(self, which, blocks, timeout):
        """True once every listed node's tip has grown by `blocks` from now."""
        start = self.heights(which)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if all(h >= s + blocks for h, s in zip(self.heights(which), start)):
                return True
            time.sleep(0.2)
        return False
