#!/usr/bin/env python3
"""A lone producer whose data directory is a small file system of its own (a tmpfs mounted in a mount namespace
this test creates) while that file system fills up during production, then frees again.

While it is full: submissions are refused with 503 and a message naming the storage (JSON-RPC: an error whose
message says so), the health endpoint answers 503 with the node's component DOWN and one detail "error" that
names the storage failure, and no "rollback failed" line is written. Once the space is back the node commits
again within a few seconds: the block the network certified while the disk was full is the one it stores, so a
follower never takes it for a dead fork; every transfer admitted is confirmed exactly once, the stored heights
have no gap and no duplicate, and SQLite's integrity check passes.

Exits 77 (skipped) where no mount namespace can be made or no tmpfs mounted (not root, no unshare)."""

import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

import requests

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "system"))

from nodeproc import Node, Tally, describe, free_port, kill_all, wait_until  # noqa: E402

SKIP = 77
INSIDE = "--inside-namespace"
ANCHOR_SECRET = "a5" * 32
WALLET_SECRET = "b6" * 32
RECIPIENT_SECRET = "c7" * 32
STARTED = r"Node started: network velmora"
SLOTS = ["--consensus.time-slot-duration=1500", "--consensus.time-slot-interval=500"]
TRANSFERS = "/api/v1/transactions/transfers"
TMPFS_SIZE = "48m"
WAIT = 60
RESUME = 15  # seconds after the space is back: a few slots of 2 s
TIMEOUT = 20

tally = Tally()
check = tally.check
nodes = []


def signed_transfer(peer_binary, to, amount, nonce):
    out = subprocess.run([peer_binary, f"--peer.sign-transfer={WALLET_SECRET},{to},{amount},0.01,{nonce}"],
                         capture_output=True, text=True, timeout=TIMEOUT).stdout
    m = re.search(r"^transfer (\{.*\})$", out, re.M)
    return json.loads(m.group(1)) if m else {}


def rpc(base, method, params):
    answer = requests.post(base + "/rpc", json={"jsonrpc": "2.0", "method": method, "params": params, "id": 1},
                           timeout=TIMEOUT)
    return answer.json()


def tip(base):
    try:
        return rpc(base, "velmora_getTip", []).get("result", {}).get("height", -1)
    except (requests.RequestException, ValueError, AttributeError):
        return -1


def health(base):
    try:
        r = requests.get(base + "/actuator/health", timeout=TIMEOUT)
        return r.status_code, r.json().get("components", {}).get("velmora", {})
    except (requests.RequestException, ValueError):
        return None, {}


def fill(directory):
    """Writes a filler file until the file system is full; the bytes written."""
    path = os.path.join(directory, "filler")
    written = 0
    chunk = b"\0" * (1 << 16)
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                written += f.write(chunk)
        except OSError:
            pass
        try:
            while True:  # the last few blocks
                written += f.write(b"\0" * 512)
        except OSError:
            pass
    return path, written


def query(db, sql):
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=10) as conn:
        return conn.execute(sql).fetchall()


def exercise(binary, peer_binary, workdir):
    data = os.path.join(workdir, "data")
    os.makedirs(data)
    follower_dir = os.path.join(os.path.dirname(workdir), "follower")
    os.makedirs(follower_dir)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={TMPFS_SIZE}", "tmpfs", data],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        print(f"skipped: cannot mount a tmpfs here ({mounted.stderr.strip()})")
        return SKIP
    try:
        public, _ = describe(peer_binary, ANCHOR_SECRET)
        _, wallet = describe(peer_binary, WALLET_SECRET)
        _, recipient = describe(peer_binary, RECIPIENT_SECRET)
        # The producer (the genesis' one anchor, data on the small file system) and a follower it gossips to.
        with open(os.path.join(workdir, "config.json"), "w") as f:
            json.dump({"secret": ANCHOR_SECRET}, f)
        p2p, http = [free_port(), free_port()], [free_port(), free_port()]
        roots = ",".join(f"127.0.0.1:{p}" for p in p2p)
        common = [f"--node.root-nodes={roots}", "--node.peers-number=2", "--node.tip-check-timeout=10000",
                  f"--velmora.genesis.anchors={public}:{wallet}", *SLOTS, "--node.api-rate-limit.burst=1000",
                  "--node.api-rate-limit.per-second=1000"]
        node = Node(binary, workdir + os.sep, f"--node.port={p2p[0]}", f"--server.port={http[0]}", *common)
        nodes.append(node)
        nodes.append(Node(binary, follower_dir + os.sep, f"--node.port={p2p[1]}", f"--server.port={http[1]}",
                          *common))
        base = f"http://127.0.0.1:{http[0]}"
        check(node.wait_for(STARTED) is not None, "the producer starts on its small file system")
        check(wait_until(lambda: tip(base) >= 3, WAIT), f"it commits blocks (#{tip(base)})")

        admitted = []
        first = signed_transfer(peer_binary, recipient, "1.5", 0)
        answer = requests.post(base + TRANSFERS, json=first, timeout=TIMEOUT)
        check(answer.status_code == 201, f"a transfer is admitted before the disk fills ({answer.status_code})")
        admitted.append(first.get("hash"))

        filler, written = fill(data)
        print(f"note: {written >> 20} MiB of filler written")
        full_at = tip(base)

        down = wait_until(lambda: health(base)[0] == 503, WAIT)
        status, component = health(base)
        error_text = component.get("details", {}).get("error", "")
        check(down and component.get("status") == "DOWN" and list(component.get("details", {})) == ["error"]
              and "Storage" in error_text,
              f"while it is full, health answers 503 with the storage failure as its one detail ({status}: "
              f"{component})")

        second = signed_transfer(peer_binary, recipient, "2.5", 1)
        refused = requests.post(base + TRANSFERS, json=second, timeout=TIMEOUT)
        try:
            payload = refused.json().get("payload", {})
        except ValueError:
            payload = {}
        message = payload.get("message") or ""
        check(refused.status_code == 503 and payload.get("status") == 503 and "Storage" in message,
              f"a submission is refused with 503 naming the storage ({refused.status_code}: {payload})")
        over_rpc = rpc(base, "velmora_sendTransfer", {"tx": second})
        rpc_message = (over_rpc.get("error") or {}).get("message", "")
        check("error" in over_rpc and "Storage" in rpc_message,
              f"over JSON-RPC the error's message names the storage ({over_rpc})")
        time.sleep(4)  # a few failing slots
        stuck = tip(base)
        check(stuck <= full_at + 1, f"nothing is committed while the disk is full (#{full_at} -> #{stuck})")

        os.remove(filler)
        freed = time.monotonic()
        resumed = wait_until(lambda: tip(base) > stuck, RESUME)
        took = time.monotonic() - freed
        check(resumed, f"once the space is back a block is committed within {RESUME} s ({took:.1f} s, "
                       f"#{tip(base)})")
        check(wait_until(lambda: health(base)[0] == 200, RESUME), f"health is UP again ({health(base)})")

        answer = requests.post(base + TRANSFERS, json=second, timeout=TIMEOUT)
        check(answer.status_code == 201, f"the refused transfer is admitted now ({answer.status_code})")
        admitted.append(second.get("hash"))

        db = os.path.join(data, "velmora.db")

        def confirmed():
            return [h for (h,) in query(db, 'select t.hash from transfer_tx x join "transaction" t on t.id = x.id')]

        check(wait_until(lambda: all(h in confirmed() for h in admitted), WAIT),
              "both transfers are confirmed")
        node_text = node.text()
        check("rollback failed" not in node_text,
              "no rollback WARN follows a failed commit" + ("" if "rollback failed" not in node_text else
                                                            ": " + re.search(r".*rollback failed.*", node_text)[0]))
        follower_text = nodes[1].text()
        check("CHAIN INTEGRITY FAILURE" not in follower_text and "dead fork" not in follower_text,
              "the follower never takes the producer for a dead fork")
        check(node.stop() == 0 and nodes[1].stop() == 0, "both nodes stop cleanly")
        produced = dict(query(db, "select height, hash from main_block"))
        followed = dict(query(os.path.join(follower_dir, "data", "velmora.db"), "select height, hash from main_block"))
        common = set(produced) & set(followed)
        check(len(common) > 3 and all(produced[h] == followed[h] for h in common),
              f"both hold the same blocks ({len(common)} heights in common)")
        hashes = confirmed()
        check(all(hashes.count(h) == 1 for h in admitted), "each is stored once")
        heights = [h for (h,) in query(db, "select height from main_block order by height")]
        genesis_heights = [h for (h,) in query(db, "select height from genesis_block")]
        together = sorted(heights + genesis_heights)
        check(together == list(range(together[0], together[-1] + 1)),
              f"the stored heights have no gap and no duplicate (#{together[0]}..#{together[-1]})")
        check(query(db, "pragma integrity_check") == [("ok",)], "the database passes the integrity check")
        return None
    finally:
        kill_all(nodes)
        subprocess.run(["umount", "-l", data], capture_output=True)


def main():
    if len(sys.argv) < 3:
        print("usage: test_disk_full.py <velmora-node> <velmora-test-peer> [<velmora-chain-builder>]")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if INSIDE not in sys.argv:
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("skipped: a mount namespace needs root and unshare")
            return SKIP
        # The tmpfs lives and dies with a mount namespace of this test's own.
        probe = subprocess.run(["unshare", "-m", "--propagation", "private", "true"], capture_output=True)
        if probe.returncode != 0:
            print(f"skipped: no mount namespace here ({probe.stderr.decode(errors='replace').strip()})")
            return SKIP
        return subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                               os.path.abspath(__file__), binary, peer_binary, INSIDE]).returncode
    with tempfile.TemporaryDirectory(prefix="velmora-disk-full-") as top:
        try:
            skipped = exercise(binary, peer_binary, os.path.join(top, "producer"))
            if skipped is not None:
                return skipped
        except Exception as e:  # a failed step counts, and the node is still stopped
            check(False, f"unexpected {type(e).__name__}: {e}")
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
