#!/usr/bin/env python3
"""JSON-RPC over WebSocket at "/rpc/ws" against two real nodes: a producer on a chain built offline whose main
blocks are full of signed transfers, and a second node that catches up from it. A "newBlocks" subscription from
height 1 receives every main block once and in order, then the live blocks; on the second node a subscription
receives the blocks it takes from the producer, and an "addressActivity" subscription the transfer the test
submits; a client that never reads (a small receive buffer) is closed with 4500 during its replay of the full
blocks, while the other client goes on receiving. Clients that never read, each holding 16 replaying
subscriptions of the full blocks, cost only themselves: an ordinary subscriber gets its next push within a few
slots, and a client address holds at most 32 replaying subscriptions."""

import asyncio
import json
import os
import re
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time

try:
    import websockets
except ImportError:  # an interpreter of its own beside Debian's: the Debian package lives here
    sys.path.append("/usr/lib/python3/dist-packages")
    import websockets

import requests

from nodeproc import Node, Tally, describe, free_port, kill_all

tally = Tally()
check = tally.check
ANCHOR_SECRET = "a7" * 32
WALLET_SECRET = "b8" * 32
WATCHED_SECRET = "d9" * 32
STARTED = r"Node started: network velmora"
SYNCHRONIZED = r"Velmora is SYNCHRONIZED$"
BLOCKS = 130  # after the genesis, two epoch genesis blocks among them
TRANSFERS = 40  # signed transfers in each built main block, besides its reward
SLOTS = ["--consensus.time-slot-duration=1500", "--consensus.time-slot-interval=500"]
WAIT = 120  # seconds for anything a loaded machine may be slow at
NEVER_READING = 40  # connections, two on each of 20 client addresses
PROMPT = 10  # seconds for an ordinary subscriber's next push while they hold their replays (slots of 2 s)
TRANSFERS_PATH = "/api/v1/transactions/transfers"
GUARD = 5  # seconds a write to a client may wait before the node closes it with 4500
GUARD_MARGIN = 3  # for the node to act on it when loaded (its push thread looks every half second)


def run(binary, *args, timeout=300):
    return subprocess.run([binary, *args], capture_output=True, text=True, timeout=timeout).stdout


def query(workdir, sql):
    db = os.path.join(workdir, "data", "velmora.db")
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
        return conn.execute(sql).fetchall()


def send_queue(local_port, remote_port):
    """The bytes the kernel holds, unsent or unacknowledged, on the open connection from `local_port` to
    `remote_port`; None when there is none."""
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            local, remote, state, queues = fields[1], fields[2], fields[3], fields[4]
            if (state == "01" and int(local.rsplit(":", 1)[1], 16) == local_port
                    and int(remote.rsplit(":", 1)[1], 16) == remote_port):
                return int(queues.split(":")[0], 16)
    return None


async def stalled(local_port, remote_port, quiet):
    """Waits until the node's send queue to a client that does not read has held the same bytes for `quiet`
    seconds: nothing the node wrote meanwhile reached the kernel, so its write has waited that long. Those
    bytes, or None when that did not happen within WAIT seconds."""
    deadline = time.monotonic() + WAIT
    last, since = None, time.monotonic()
    while time.monotonic() < deadline:
        queued, now = send_queue(local_port, remote_port), time.monotonic()
        if queued != last:
            last, since = queued, now
        elif queued and now - since >= quiet:
            return queued
        await asyncio.sleep(0.25)
    return None


def stored_hashes(workdir, heights):
    """The producer's hashes at those heights, waiting a while for those it has not stored yet (a block reaches
    the other node before its producer has committed it)."""
    deadline = time.monotonic() + WAIT
    while True:
        stored = dict(query(workdir, "select height, hash from main_block"))
        if all(h in stored for h in heights) or time.monotonic() > deadline:
            return stored
        time.sleep(0.2)


def main_heights(workdir, up_to):
    return [h for (h,) in query(workdir, f"select height from main_block where height >= 1 and height <= {up_to} "
                                         "order by height")]


class Client:
    """One WebSocket connection; frames that are not the awaited answer are kept as notifications."""

    def __init__(self, ws):
        self.ws = ws
        self.pushed = []
        self.next_id = 1

    @classmethod
    async def never_reading(cls, port, source):
        """A connection from `source` that stops reading once one frame waits (a 4 KiB receive buffer)."""
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        raw.bind((source, 0))
        raw.connect(("127.0.0.1", port))
        return await cls.open(port, sock=raw, max_queue=1, read_limit=4096)

    @classmethod
    async def open(cls, port, **options):
        ws = await websockets.connect(f"ws://127.0.0.1:{port}/rpc/ws", ping_interval=None, max_size=None,
                                      open_timeout=WAIT, **options)
        return cls(ws)

    async def call(self, method, params):
        rid = self.next_id
        self.next_id += 1
        await self.ws.send(json.dumps({"jsonrpc": "2.0", "method": method, "params": params, "id": rid}))
        while True:
            frame = json.loads(await asyncio.wait_for(self.ws.recv(), WAIT))
            if frame.get("id") == rid:
                return frame
            self.pushed.append(frame)

    async def subscribe(self, kind, inner=None):
        answer = await self.call("velmora_subscribe", [kind, inner] if inner is not None else [kind])
        return answer.get("result")

    async def notification(self, timeout=WAIT):
        if self.pushed:
            return self.pushed.pop(0)
        return json.loads(await asyncio.wait_for(self.ws.recv(), timeout))

    async def block_at_least(self, height, seen):
        """Reads block notifications into `seen` until one of at least `height` arrived."""
        deadline = time.monotonic() + WAIT
        while not seen or seen[-1]["height"] < height:
            frame = await self.notification(max(0.1, deadline - time.monotonic()))
            seen.append(frame["params"]["result"])


async def exercise(peer_binary, producer_dir, ports, built_tip, watched, nonce):
    producer_http, follower_http = ports
    fast = await Client.open(producer_http)
    sub = await fast.subscribe("newBlocks", {"fromHeight": 1})
    check(isinstance(sub, str) and re.fullmatch(r"[0-9a-f]{16}", sub or "") is not None,
          f"a newBlocks subscription from height 1 is made ({sub})")
    seen = []
    await fast.block_at_least(built_tip + 2, seen)
    heights = [b["height"] for b in seen]
    expected = main_heights(producer_dir, heights[-1])
    check(heights == expected, f"it receives every main block from 1 to #{heights[-1]} once and in order, "
                               f"epoch genesis blocks left out ({len(heights)} blocks)")
    stored = dict(query(producer_dir, f"select height, hash from main_block where height > {built_tip}"))
    live = [b for b in seen if b["height"] > built_tip]
    check(live and all(stored.get(b["height"]) == b["hash"] for b in live),
          f"then the live blocks the producer commits ({[b['height'] for b in live]})")

    # The second node pushes the blocks it takes from the producer, and the transfer to a watched address.
    follower = await Client.open(follower_http)
    follower_blocks = await follower.subscribe("newBlocks")
    activity = await follower.subscribe("addressActivity", {"addresses": [watched.upper()]})
    check(follower_blocks and activity, "the second node takes a newBlocks and an addressActivity subscription")
    out = run(peer_binary, f"--peer.sign-transfer={WALLET_SECRET},{watched},2.5,0.01,{nonce}", timeout=30)
    body = json.loads(out.split(" ", 1)[1])
    answer = requests.post(f"http://127.0.0.1:{producer_http}{TRANSFERS_PATH}", json=body, timeout=30)
    check(answer.status_code == 201, f"the producer admits the test transfer ({answer.status_code})")
    follower_seen, found = [], None
    deadline = time.monotonic() + WAIT
    while found is None and time.monotonic() < deadline:
        frame = await follower.notification(max(0.1, deadline - time.monotonic()))
        params = frame["params"]
        if params["subscription"] == activity:
            found = params
        else:
            follower_seen.append(params["result"])
    check(found is not None and found["kind"] == "addressActivity"
          and found["result"]["transaction"]["hash"] == body["hash"],
          "the addressActivity subscription receives the transfer")
    # The block's own notification may come after the activity it holds.
    while found is not None and (not follower_seen or follower_seen[-1]["height"] < found["result"]["blockHeight"]):
        params = (await follower.notification())["params"]
        if params["subscription"] == follower_blocks:
            follower_seen.append(params["result"])
    stored = stored_hashes(producer_dir, [b["height"] for b in follower_seen])
    if found is not None:
        height, block_hash = found["result"]["blockHeight"], found["result"]["blockHash"]
        check(stored.get(height) == block_hash, f"in the producer's block #{height} ({block_hash} vs "
                                                f"{stored.get(height)})")
    check(follower_seen and all(b["hash"] == stored.get(b["height"]) for b in follower_seen),
          f"the second node's newBlocks subscription receives the producer's blocks "
          f"({[b['height'] for b in follower_seen]})")
    await follower.ws.close()

    # A client that stops reading during its replay of the full blocks: the replay waits for it, and once the
    # write to it has waited 5 s it is closed with 4500, while the other client keeps receiving.
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    raw.connect(("127.0.0.1", producer_http))
    slow = await Client.open(producer_http, sock=raw, max_queue=1, read_limit=4096)
    await slow.ws.send(json.dumps({"jsonrpc": "2.0", "method": "velmora_subscribe",
                                   "params": ["newBlocks", {"fromHeight": 1, "includeTransactions": True}],
                                   "id": 1}))
    # However slowly a loaded node fills the buffers, the client reads only once the node's write has waited
    # past the guard's 5 s.
    held = await stalled(producer_http, raw.getsockname()[1], GUARD + GUARD_MARGIN)
    check(held is not None, f"the node's writes to it stop once the buffers are full ({held} bytes held for "
                            f"{GUARD + GUARD_MARGIN} s)")
    received, code = 0, None
    try:
        while received <= BLOCKS + 10:
            await asyncio.wait_for(slow.ws.recv(), WAIT)
            received += 1
    except websockets.ConnectionClosed as closed:
        code = closed.code
    except asyncio.TimeoutError:
        code = "timeout"
    check(code == 4500, f"the client that did not read is closed with 4500 after {received} frames ({code})")
    check(0 < received < BLOCKS, "before the end of its replay")
    last = seen[-1]["height"]
    await fast.block_at_least(last + 1, seen)
    heights = [b["height"] for b in seen]
    check(heights == sorted(set(heights)) and heights[-1] > last,
          f"the other client goes on receiving, still in order (#{heights[-1]})")
    await fast.ws.close()
    await starvation(producer_http)


async def starvation(port):
    """Never-reading clients with 16 replaying subscriptions each, beside an ordinary subscriber. They are closed
    with 4500 once a write to them has waited 5 s, so what follows happens within those seconds."""
    ordinary = await Client.open(port)
    sub = await ordinary.subscribe("newBlocks")
    replay = json.dumps({"jsonrpc": "2.0", "method": "velmora_subscribe",
                         "params": ["newBlocks", {"fromHeight": 0, "includeTransactions": True}], "id": 1})
    hogs = []
    for i in range(NEVER_READING):
        hog = await Client.never_reading(port, f"127.0.3.{i // 2 + 1}")
        for _ in range(16):
            await hog.ws.send(replay)
        hogs.append(hog)
    await asyncio.sleep(1)  # their frames are taken
    # A third connection of one address: its client already holds 32 replays.
    third = await Client.open(port, sock=bound_socket("127.0.3.1", port))
    answer = await third.call("velmora_subscribe", ["newBlocks", {"fromHeight": 0}])
    check((answer.get("error") or {}).get("code") == -32003
          and answer["error"].get("message") == "At most 32 replaying subscriptions per client",
          f"a client address holds at most 32 replaying subscriptions ({answer})")
    await third.ws.close()

    ordinary.pushed.clear()
    try:  # what arrived meanwhile does not count
        while True:
            await ordinary.notification(0.3)
    except asyncio.TimeoutError:
        pass
    start = time.monotonic()
    try:
        while True:
            frame = await ordinary.notification(max(0.1, PROMPT - (time.monotonic() - start)))
            if frame.get("params", {}).get("subscription") == sub:
                break
    except asyncio.TimeoutError:
        frame = None
    took = time.monotonic() - start
    check(frame is not None, f"with {NEVER_READING} never-reading clients replaying, an ordinary subscriber's "
                             f"next push arrives within {PROMPT} s ({took:.1f} s)")
    await ordinary.ws.close()
    for hog in hogs:
        hog.ws.transport.abort()


def bound_socket(source, port):
    raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    raw.bind((source, 0))
    raw.connect(("127.0.0.1", port))
    return raw


def main():
    if len(sys.argv) < 4:
        print("usage: test_rpc_websocket.py <velmora-node> <velmora-test-peer> <velmora-chain-builder>")
        return 2
    binary, peer_binary, builder = (os.path.abspath(a) for a in sys.argv[1:4])
    public, _ = describe(peer_binary, ANCHOR_SECRET)
    _, fund = describe(peer_binary, WALLET_SECRET)
    _, watched = describe(peer_binary, WATCHED_SECRET)
    settings = ["--consensus.epoch-height=60", f"--velmora.genesis.anchors={public}:{fund}", *SLOTS,
                "--node.update.enabled=false", "--node.peers-number=2", "--node.sync-expiry=1000",
                "--node.sync-batch-size=25"]
    nodes = []
    with tempfile.TemporaryDirectory(prefix="velmora-rpc-ws-") as root:
        try:
            producer_dir = os.path.join(root, "producer")
            os.makedirs(producer_dir)
            out = subprocess.run([builder, f"--builder.secret={ANCHOR_SECRET}", f"--builder.blocks={BLOCKS}",
                                  f"--builder.transfer-secret={WALLET_SECRET}", f"--builder.transfers={TRANSFERS}",
                                  *settings], cwd=producer_dir, capture_output=True, text=True, timeout=300)
            m = re.search(r"^tip (\d+) ([0-9a-f]{64})$", out.stdout, re.M)
            check(m is not None, "the builder stores a chain of full blocks (" +
                  (m.group(0) if m else (out.stdout + out.stderr).strip()[-300:]) + ")")
            if m is None:
                return tally.finish(nodes)
            built_tip = max(main_heights(producer_dir, 10 ** 9))
            nonce = query(producer_dir, "select count(*) from transfer_tx")[0][0]
            check(len(main_heights(producer_dir, built_tip)) >= 100, "at least 100 full main blocks")

            p2p = [free_port(), free_port()]
            http = [free_port(), free_port()]
            producer = Node(binary, producer_dir, *settings, f"--node.port={p2p[0]}", f"--server.port={http[0]}",
                            f"--node.root-nodes=127.0.0.1:{p2p[1]}")
            nodes.append(producer)
            check(producer.wait_for(STARTED) is not None, "the producer starts on the built chain")
            follower_dir = os.path.join(root, "follower")
            os.makedirs(follower_dir)
            follower = Node(binary, follower_dir, *settings, f"--node.port={p2p[1]}", f"--server.port={http[1]}",
                            f"--node.root-nodes=127.0.0.1:{p2p[0]}")
            nodes.append(follower)
            check(follower.wait_for(SYNCHRONIZED, timeout=WAIT) is not None,
                  "the second node catches up from the producer")
            asyncio.run(asyncio.wait_for(exercise(peer_binary, producer_dir, http, built_tip, watched, nonce),
                                         timeout=6 * WAIT))
        except Exception as e:  # a failed step counts, and every node is still stopped
            check(False, f"unexpected {type(e).__name__}: {e}")
        finally:
            for node in nodes:
                node.stop()
            kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
