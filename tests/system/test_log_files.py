#!/usr/bin/env python3
"""Log files of a real node: three files under <home>/logs/<node name>/, one level each, in the file line
layout, continued by the next start."""

import os
import re
import sys
import tempfile

from nodeproc import START_TIMEOUT, Node, Tally, home_of, kill_all

LINE = re.compile(r"\x1b\[35m\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\x1b\[0m (INFO |WARN |ERROR) \S{1,36} - .*")
tally = Tally()
check = tally.check


def lines(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def main():
    if len(sys.argv) < 2:
        print("usage: test_log_files.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-logs-") as workdir:
            logs = os.path.join(home_of(workdir), "logs", "node_logs")
            info, warn, error = (os.path.join(logs, n) for n in ("AppInfo.log", "AppWarn.log", "AppError.log"))

            node = Node(binary, workdir, "--velmora.node-name=node_logs")
            nodes.append(node)
            check(node.wait_for(r"Node started") is not None, "the node comes up")
            code = node.stop()
            check(code == 0, f"the node stops cleanly (exit {code})")
            check(sorted(os.listdir(logs)) == ["AppError.log", "AppInfo.log", "AppWarn.log"],
                  f"the three files are under the home's logs/node_logs ({sorted(os.listdir(logs))})")
            first = lines(info)
            check(any(" - Genesis seeded: network velmora" in l for l in first), "AppInfo.log has the seeding line")
            check(any(" - Node stopped" in l for l in first), "AppInfo.log has the last line of the run")
            check(first and all(LINE.fullmatch(l) and " INFO  " in l for l in first),
                  "every AppInfo.log line is an INFO line in the file layout")
            check(" [main] " not in "\n".join(first), "file lines carry no thread name")

            # A wrong pin: the refusal is an ERROR line, in AppError.log only; AppInfo.log is continued.
            node = Node(binary, workdir, "--velmora.node-name=node_logs", "--velmora.genesis.hash=" + "a" * 64)
            nodes.append(node)
            code = node.wait_exit(START_TIMEOUT)
            check(code not in (0, None), f"a wrong pin stops the start (exit {code})")
            errors = lines(error)
            check(any("GENESIS MISMATCH" in l for l in errors), "AppError.log has the mismatch")
            check(errors and all(LINE.fullmatch(l) and " ERROR " in l for l in errors),
                  "every AppError.log line is an ERROR line in the file layout")
            second = lines(info)
            check(second[:len(first)] == first and len(second) > len(first), "the next start continues AppInfo.log")
            check(not any("GENESIS MISMATCH" in l for l in second + lines(warn)), "the other files take no ERROR")
            check(not os.path.exists(os.path.join(os.path.expanduser("~"), "logs", "node_logs")),
                  "nothing is written into the real home directory")
            code = tally.finish(nodes)
    finally:
        kill_all(nodes)
    return code


if __name__ == "__main__":
    sys.exit(main())
