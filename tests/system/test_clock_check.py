#!/usr/bin/env python3
"""The network-time check of a real node at start, against SNTP responders on loopback: a server in step keeps
the log quiet, one 5 s ahead is reported as a critical offset, and a server that never answers is reported as
nobody answering; the node starts in every case."""

import os
import re
import socket
import sys
import tempfile

from nodeproc import Node, Tally, kill_all
from sntp_responder import SntpResponder

NOT_SYNCED = r"Clock is not synchronised: (.*)"
tally = Tally()
check = tally.check


def start_with(binary, nodes, servers):
    """A fresh node asking the given servers; stopped before returning, its output kept."""
    with tempfile.TemporaryDirectory(prefix="velmora-clock-") as workdir:
        node = Node(binary, workdir, f"--node.ntp-servers={servers}")
        nodes.append(node)
        started = node.wait_for(r"Node started") is not None
        code = node.stop()
        return node, started, code


def main():
    if len(sys.argv) < 2:
        print("usage: test_clock_check.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    responders = []
    silent = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        silent.bind(("127.0.0.1", 0))
        in_step = SntpResponder()
        ahead = SntpResponder(offset_ms=5000)
        responders += [in_step, ahead]

        node, started, code = start_with(binary, nodes, in_step.entry)
        check(started and code == 0, "a node asking a server in step starts and stops cleanly")
        check(re.search(NOT_SYNCED, node.text()) is None, "a clock in step logs nothing")

        node, started, code = start_with(binary, nodes, f"{silent.getsockname()[0]}:{silent.getsockname()[1]},"
                                                        f"{ahead.entry}")
        check(started and code == 0, "a node whose best server is 5 s ahead still starts")
        m = re.search(r"Clock is not synchronised: offset (\d+) is critical", node.text())
        check(m is not None and abs(int(m.group(1)) - 5000) <= 50,
              f"the offset of the answering server is reported as critical ({m.group(1) if m else None})")

        node, started, code = start_with(binary, nodes, f"127.0.0.1:{silent.getsockname()[1]}")
        check(started and code == 0, "a node whose only server is silent still starts")
        check("Clock is not synchronised: nobody answered (attempt 1, retrying shortly)" in node.text(),
              "the silent server is reported as nobody answering")
        code = tally.finish(nodes)
    finally:
        kill_all(nodes)
        for r in responders:
            r.stop()
        silent.close()
    return code


if __name__ == "__main__":
    sys.exit(main())
