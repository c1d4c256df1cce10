#!/usr/bin/env python3
"""Process-level guards of a real node: a second node on a running node's directory is refused, and a
read-only database file or a config.json whose key pair does not match stops the start before anything is
written."""

import hashlib
import json
import os
import pwd
import shutil
import signal
import sys
import tempfile

from nodeproc import Node, Tally, kill_all

REFUSAL_TIMEOUT = 20
# The compressed public key of private key 1: a key pair that no node of these tests holds.
FOREIGN_PUBLIC_KEY = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"

tally = Tally()
check = tally.check


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def unprivileged_prefix(workdir):
    """Root writes through permission bits: as root the node runs as nobody, owning its working directory."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    nobody = pwd.getpwnam("nobody")
    for root, dirs, files in os.walk(workdir):
        for name in [root] + [os.path.join(root, n) for n in dirs + files]:
            os.chown(name, nobody.pw_uid, nobody.pw_gid)
    return [setpriv, f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups", "--"]


def start(nodes, binary, workdir, prefix=()):
    if prefix:
        node = Node(prefix[0], workdir, *prefix[1:], binary)
    else:
        node = Node(binary, workdir)
    nodes.append(node)
    return node


def second_node_is_refused(nodes, binary, workdir):
    first = start(nodes, binary, workdir)
    check(first.wait_for(r"Node started") is not None, "the first node comes up")
    second = start(nodes, binary, workdir)
    code = second.wait_exit(REFUSAL_TIMEOUT)
    data_dir = os.path.join(os.path.realpath(workdir), "data")
    check(code not in (0, None), f"a second node on the same directory exits at once, non-zero (exit {code})")
    check(f"Another node process is already running on the data directory {data_dir}" in second.text(),
          "the refusal names the data directory")
    check(second.wait_for(r"Node started", timeout=0) is None, "the second node never starts")
    check(first.proc.poll() is None, "the first node keeps running")
    code = first.stop()
    check(code == 0, f"the first node stops cleanly (exit {code})")

    again = start(nodes, binary, workdir)
    check(again.wait_for(r"Node started") is not None, "once the first node has stopped, the directory is free")
    again.stop(signal.SIGINT)


def read_only_database_stops_the_start(nodes, binary, workdir):
    db = os.path.join(workdir, "data", "velmora.db")
    prefix = unprivileged_prefix(workdir)
    if prefix is None:
        check(False, "setpriv is needed to run the node unprivileged as root")
        return
    os.chmod(db, 0o444)
    before = digest(db)
    node = start(nodes, binary, workdir, prefix)
    code = node.wait_exit(REFUSAL_TIMEOUT)
    shown = os.path.join(os.path.realpath(workdir), "data", "velmora.db")
    check(code not in (0, None), f"a read-only database file stops the start (exit {code})")
    check(f"The database file {shown} cannot be written" in node.text(), "the message names the database file")
    check(digest(db) == before, "the database file is untouched")
    os.chmod(db, 0o644)


def mismatched_key_pair_stops_the_start(nodes, binary, workdir):
    path = os.path.join(workdir, "config.json")
    with open(path) as f:
        config = json.load(f)
    secret = config["secret"]
    own_public = config["nodePublicKey"]
    config["nodePublicKey"] = FOREIGN_PUBLIC_KEY
    with open(path, "w") as f:
        json.dump(config, f, indent=2)
    node = start(nodes, binary, workdir)
    code = node.wait_exit(REFUSAL_TIMEOUT)
    text = node.text()
    check(code not in (0, None), f"a key pair that does not match stops the start (exit {code})")
    check("The key pair in the node configuration file config.json does not match" in text,
          "the message names the file")
    check(all(key[:16] not in text for key in (secret, own_public, FOREIGN_PUBLIC_KEY)), "no key is shown")
    with open(path) as f:
        check(json.load(f) == config, "config.json keeps its record")


def main():
    if len(sys.argv) < 2:
        print("usage: test_process_guards.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    workdir = tempfile.mkdtemp(prefix="velmora-guards-")
    os.chmod(workdir, 0o755)
    try:
        second_node_is_refused(nodes, binary, workdir)
        read_only_database_stops_the_start(nodes, binary, workdir)
        mismatched_key_pair_stops_the_start(nodes, binary, workdir)
        code = tally.finish(nodes)
    finally:
        kill_all(nodes)
        shutil.rmtree(workdir, ignore_errors=True)
    return code


if __name__ == "__main__":
    sys.exit(main())
