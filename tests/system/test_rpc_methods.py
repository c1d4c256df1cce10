#!/usr/bin/env python3
"""The JSON-RPC methods against real nodes. One node on a chain whose genesis funds a wallet the test controls:
the reading methods answer on the genesis chain, and a transfer that the test tools sign is submitted with
velmora_sendTransfer, pooled once, and read back through the lookup, the account and the address methods. Then
two nodes with short slots whose genesis names both as producers: once they produce blocks, a submitted transfer
reaches finality through velmora_waitForFinality and both nodes read the same balances, nonce, block, receipt and
transaction list."""

import json
import os
import re
import subprocess
import sys
import tempfile
import time
from decimal import Decimal

import requests

from nodeproc import Node, Tally, describe, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
WALLET_SECRET = "b2" * 32
RECIPIENT_SECRET = "d4" * 32
SECOND_WALLET_SECRET = "e5" * 32
STARTED = re.compile(r"Node started: network velmora, node key ([0-9a-f]{66})")
# Short slots for the two-node network: blocks every 1.5 s.
SLOTS = ["--consensus.time-slot-duration=1000", "--consensus.time-slot-interval=500"]
# The first block needs both producers connected and past their start-up tip checks; generous for loaded runs.
PRODUCTION_WAIT = 90


def peer(peer_binary, *args):
    return subprocess.run([peer_binary, *args], capture_output=True, text=True, timeout=30).stdout


def signed_transfer(peer_binary, to, amount, fee, nonce):
    out = peer(peer_binary, f"--peer.sign-transfer={WALLET_SECRET},{to},{amount},{fee},{nonce}")
    return json.loads(out.split(" ", 1)[1])


class Rpc:
    def __init__(self, port):
        self.url = f"http://127.0.0.1:{port}/rpc"
        self.session = requests.Session()

    def answer(self, method, params=None):
        body = {"jsonrpc": "2.0", "method": method, "id": 1}
        if params is not None:
            body["params"] = params
        return self.session.post(self.url, json=body, timeout=TIMEOUT + 65).json()

    def call(self, method, params=None):
        answer = self.answer(method, params)
        if "error" in answer:
            raise RuntimeError(f"{method} failed: {answer['error']}")
        return answer["result"]

    def close(self):
        self.session.close()


def send_when_synchronized(rpc, body, timeout=TIMEOUT):
    """velmora_sendTransfer, repeated while the node is still checking its tip (-32002)."""
    deadline = time.monotonic() + timeout
    while True:
        answer = rpc.answer("velmora_sendTransfer", {"tx": body})
        if answer.get("error", {}).get("code") != -32002 or time.monotonic() > deadline:
            return answer
        time.sleep(0.2)


def check_reads_on_genesis(rpc):
    methods = rpc.call("velmora_methods")
    check(len(methods) == 29 and methods[0]["name"] == "velmora_methods", "velmora_methods lists the 29 methods")
    info = rpc.call("velmora_getInfo", [])
    check(info["tip"]["height"] == 1 and info["epoch"] == 1 and info["version"] == "0.1.14"
          and info["finality"] == "instant", f"velmora_getInfo reports the genesis tip ({info['tip']})")
    tip = rpc.call("velmora_getTip")
    check(tip["type"] == "genesis" and tip["height"] == 1 and tip["hash"] == info["tip"]["hash"],
          "velmora_getTip is the epoch-1 genesis block")
    zero = rpc.call("velmora_getBlockByNumber", [0, True])
    check(zero["type"] == "main" and zero["epochIndex"] == 0 and zero["transactions"] == [],
          "the height-0 block is a main block of epoch 0")
    blocks = rpc.call("velmora_getBlocks", {"fromHeight": 0, "toHeight": 99})
    check([b["height"] for b in blocks] == [0, 1], "velmora_getBlocks lists the two genesis blocks")
    limit = rpc.answer("velmora_getBlocks", [0, 100])
    check(limit.get("error") == {"code": -32003, "message": "At most 100 blocks per call"},
          "a range of 101 heights is refused")
    spec = rpc.call("velmora_getChainSpec")
    check(spec["maxSupply"] == 1e8 and spec["amountScale"] == 8 and spec["digest"] == info["chainSpecDigest"],
          "velmora_getChainSpec answers the chain's parameters")
    epoch = rpc.call("velmora_getEpoch")
    check(epoch["genesisHeight"] == 1 and epoch["index"] == 1, "velmora_getEpoch is the first epoch")
    genesis = rpc.call("velmora_getGenesis")
    check(genesis["networkId"] == "velmora" and len(genesis["anchors"]) == 1, "velmora_getGenesis is the genesis")
    stats = rpc.call("velmora_getStats")
    check(stats["blocksCount"] == 2 and stats["nodesCount"] >= 1, f"velmora_getStats counts two blocks ({stats})")
    validators = rpc.call("velmora_getActiveValidators")
    check(len(validators) == 1 and validators[0]["active"], "the one anchor is the active validator")
    fee = rpc.call("velmora_estimateFee", ["transfer"])
    check(fee == {"kind": "transfer", "fee": 0.01, "rule": "minimum", "feeMarket": False}, "the transfer fee rule")


def check_submission(rpc, peer_binary, wallet, recipient):
    before = Decimal(str(rpc.call("velmora_getBalance", [wallet])))
    body = signed_transfer(peer_binary, recipient, "1.5", "0.01", 0)
    answer = send_when_synchronized(rpc, body)
    check(answer.get("result") == {"hash": body["hash"], "status": "PENDING"},
          f"velmora_sendTransfer pools the signed transfer ({answer})")
    again = rpc.answer("velmora_sendTransfer", [body])
    check(again.get("result") == {"hash": body["hash"], "status": "PENDING"}, "sending it again answers the same")

    tx = rpc.call("velmora_getTransactionByHash", [body["hash"]])
    check(tx["status"] == "PENDING" and tx["type"] == "transfer" and tx["amount"] == 1.5
          and tx["recipientAddress"] == recipient and "blockHash" not in tx,
          "velmora_getTransactionByHash shows the pending transfer")
    account = rpc.call("velmora_getAccount", [wallet.upper().replace("0X", "0x")])
    check(account["address"] == wallet.lower() and account["pendingCount"] == 1 and account["nextNonce"] == 1
          and account["committedNonce"] == 0 and Decimal(str(account["balance"])) == before - Decimal("1.51"),
          f"velmora_getAccount counts the pending debit ({account})")
    listed = rpc.call("velmora_getTransactionsByAddress", [wallet, 0, 10])
    check([p["hash"] for p in listed["pending"]] == [body["hash"]] and listed["total"] == 0,
          "the address lists its pending transfer")
    waited = rpc.call("velmora_waitForFinality", [body["hash"], 0])
    check(waited["status"] == "PENDING" and waited.get("timedOut") is True, "a wait of 0 ms answers at once")
    started = time.monotonic()
    waited = rpc.call("velmora_waitForFinality", {"hash": body["hash"], "timeoutMs": "1200"})
    elapsed = time.monotonic() - started
    check(waited.get("timedOut") is True and 1.1 <= elapsed <= 10, f"a wait of 1.2 s ends after {elapsed:.1f} s")
    # A body whose hash is not the hash of its members is refused by admission.
    bad = rpc.answer("velmora_sendTransfer", {"tx": {**body, "amount": 2, "hash": "ab" * 32}})
    check(bad.get("error", {}).get("code") == -32001, f"a tampered body fails admission ({bad.get('error')})")
    check(rpc.call("velmora_getAccount", [wallet])["pendingCount"] == 1, "and is not pooled")
    return body["hash"]


def start_single(binary, peer_binary, top, nodes):
    _, wallet = describe(peer_binary, WALLET_SECRET)
    _, recipient = describe(peer_binary, RECIPIENT_SECRET)
    workdir = os.path.join(top, "single")
    os.makedirs(workdir)
    # The node is the chain's one producer: a node outside the active set finds the genesis tip stale at its
    # first slot and refuses submissions while it looks for peers to check it with.
    key = node_key(binary, workdir, nodes)
    check(key is not None, "the node has its key")
    port = free_port()
    node = Node(binary, workdir, f"--server.port={port}", f"--velmora.genesis.anchors={key}:{wallet}")
    nodes.append(node)
    check(node.wait_for(STARTED.pattern) is not None, "the node starts")
    rpc = Rpc(port)
    try:
        check_reads_on_genesis(rpc)
        check_submission(rpc, peer_binary, wallet, recipient)
    finally:
        rpc.close()
    check(node.stop() == 0, "the node stops cleanly")


def node_key(binary, workdir, nodes):
    """Starts a node once in workdir for its key, then forgets its chain (config.json keeps the key)."""
    node = Node(binary, workdir)
    nodes.append(node)
    started = node.wait_for(STARTED.pattern)
    node.stop()
    subprocess.run(["rm", "-rf", os.path.join(workdir, "data")], check=True)
    return started.group(1) if started else None


def start_network(binary, peer_binary, top, nodes):
    _, wallet = describe(peer_binary, WALLET_SECRET)
    _, recipient = describe(peer_binary, RECIPIENT_SECRET)
    dirs = [os.path.join(top, f"net{i}") for i in range(2)]
    for d in dirs:
        os.makedirs(d)
    keys = [node_key(binary, d, nodes) for d in dirs]
    check(all(keys), "both nodes have their keys")
    if not all(keys):
        return
    p2p = [free_port() for _ in dirs]
    http = [free_port() for _ in dirs]
    roots = ",".join(f"127.0.0.1:{p}" for p in p2p)
    _, second_wallet = describe(peer_binary, SECOND_WALLET_SECRET)
    anchors = f"{keys[0]}:{wallet},{keys[1]}:{second_wallet}"
    running = [Node(binary, d, f"--node.port={p}", f"--server.port={h}", f"--node.root-nodes={roots}",
                    f"--velmora.genesis.anchors={anchors}", *SLOTS) for d, p, h in zip(dirs, p2p, http)]
    nodes.extend(running)
    check(all(n.wait_for(STARTED.pattern) for n in running), "the two producers start")
    rpcs = [Rpc(h) for h in http]
    try:
        deadline = time.monotonic() + PRODUCTION_WAIT
        while time.monotonic() < deadline and rpcs[0].call("velmora_getTip")["height"] <= 1:
            time.sleep(0.5)
        produced = rpcs[0].call("velmora_getTip")["height"] > 1
        check(produced, f"the two producers commit a block within {PRODUCTION_WAIT} s")
        if not produced:
            return
        body = signed_transfer(peer_binary, recipient, "1.5", "0.01", 0)
        answer = send_when_synchronized(rpcs[0], body)
        check(answer.get("result", {}).get("hash") == body["hash"], "the transfer is submitted to the first node")
        final = rpcs[0].call("velmora_waitForFinality", {"hash": body["hash"], "timeoutMs": 30000})
        check(final["status"] == "FINAL" and "timedOut" not in final, "velmora_waitForFinality returns it as final")
        height = final.get("blockHeight")

        def settled():
            views = [r.call("velmora_getTransactionByHash", [body["hash"]]) for r in rpcs]
            return all(v["status"] == "FINAL" for v in views)

        deadline = time.monotonic() + TIMEOUT
        while not settled() and time.monotonic() < deadline:
            time.sleep(0.3)
        for i, rpc in enumerate(rpcs):
            tx = rpc.call("velmora_getTransactionByHash", [body["hash"]])
            check(tx == final, f"node {i} shows the same final transfer")
            check(tx.get("receipt", {}).get("successful") is True, f"node {i} holds a successful receipt")
            account = rpc.call("velmora_getAccount", [wallet])
            check(account["committedNonce"] == 1 and account["pendingCount"] == 0, f"node {i} has nonce 1")
            check(rpc.call("velmora_getBalance", [recipient]) == 1.5, f"node {i} credits the recipient")
            block = rpc.call("velmora_getBlockByNumber", [height, True])
            check(body["hash"] in [t["hash"] for t in block["transactions"]], f"node {i} holds the block")
            listed = rpc.call("velmora_getTransactionsByAddress", [wallet])
            check([t["hash"] for t in listed["list"]] == [body["hash"]] and listed["pending"] == [],
                  f"node {i} lists the transfer for the wallet")
        views = [r.call("velmora_getAccount", [wallet]) for r in rpcs]
        check(views[0] == views[1], "both nodes read the same account")
    finally:
        for rpc in rpcs:
            rpc.close()
        for n in running:
            n.stop()


def main():
    if len(sys.argv) < 3:
        print("usage: test_rpc_methods.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-rpc-methods-") as top:
            start_single(binary, peer_binary, top, nodes)
            start_network(binary, peer_binary, top, nodes)
    except Exception as e:  # a failed step counts, and every node is still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
