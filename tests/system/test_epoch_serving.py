#!/usr/bin/env python3
"""A real node serves epoch pages over the wire: a scripted peer, once handshaked, asks for the node's first
epoch and gets it with its genesis block and no main blocks yet; an epoch the node does not hold is answered as
missing; a peer that skipped the handshake gets nothing."""

import os
import re
import subprocess
import sys
import tempfile

from nodeproc import Node, Tally, free_port, kill_all

PEER_SECRET = "77" * 32
GENESIS = re.compile(r"Genesis (?:seeded|verified): network velmora, .*genesis hash ([0-9a-f]{64})")
ANSWER = re.compile(r"received EpochResponseMessage promoterKey=([0-9a-f]*) exists=(\w+) genesis=(\w+) "
                    r"blocks=(\S+)")
NODE_KEY = re.compile(r"Node started: network velmora, node key ([0-9a-f]{66})")
tally = Tally()
check = tally.check


def peer(peer_binary, *args, timeout=30):
    out = subprocess.run([peer_binary, *args], capture_output=True, text=True, timeout=timeout)
    return out.stdout


def main():
    if len(sys.argv) < 3:
        print("usage: test_epoch_serving.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-epochs-") as workdir:
            port = free_port()
            node = Node(binary, workdir, f"--node.port={port}")
            nodes.append(node)
            started = node.wait_for(NODE_KEY.pattern)
            check(started is not None, "the node starts")
            node_key = started.group(1) if started else ""
            genesis = node.wait_for(GENESIS.pattern, timeout=1)
            genesis_hash = genesis.group(1) if genesis else ""

            out = peer(peer_binary, f"--peer.port={port}", f"--peer.secret={PEER_SECRET}",
                       f"--peer.genesis-hash={genesis_hash}", "--peer.epoch-requests=1,FULL,0;2,LIGHT,0",
                       "--peer.listen-ms=1500")
            answers = ANSWER.findall(out)
            check(answers[:1] == [(node_key, "true", "1", "none")],
                  f"epoch 1 comes with its genesis block and no main blocks ({answers[:1]})")
            check(answers[1:] == [(node_key, "false", "none", "none")],
                  f"epoch 2 is answered as missing ({answers[1:]})")

            out = peer(peer_binary, f"--peer.port={port}", "--peer.handshake=false",
                       "--peer.epoch-requests=1,FULL,0", "--peer.listen-ms=500")
            check(not ANSWER.search(out), "a peer without a handshake gets no page")
            check(node.stop() == 0, "the node stops cleanly")
        code = tally.finish(nodes)
    finally:
        kill_all(nodes)
    return code


if __name__ == "__main__":
    sys.exit(main())
