#!/usr/bin/env python3
"""Load on a network of four producers (short slots, the per-client limiter off): a generator funds many accounts
from the anchors' wallets, then submits signed transfers between them at a steady rate for two minutes (ten with
VELMORA_SOAK=1), each sender through one node, alternately by REST and by JSON-RPC. Then: every admitted transfer
is committed exactly once on every node (one transaction row, one receipt, one per sender and nonce), nothing is
committed that was not submitted, the pending pools drain, the tips end equal, and each node's resident memory at
the end is within 20% of its memory after the first minute of load. The figures (rates, counts, memory) are
printed as "figure ..." lines."""

import hashlib
import os
import queue
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from collections import Counter

import requests

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "system"))

from consensus_net import PERIOD, Network, secret_of  # noqa: E402
from nodeproc import Tally, kill_all, wait_until  # noqa: E402

tally = Tally()
check = tally.check

SOAK = os.environ.get("VELMORA_SOAK") == "1"
LOAD_SECONDS = 600 if SOAK else 120
RATE = 10.0  # transfers per second over the whole network
ACCOUNTS = 128
NODES = 4
FUND = "20"  # each account's funding; a load transfer costs 0.11, and the amounts go round between the accounts
AMOUNT = "0.1"
FEE = "0.01"
WARM_UP = 120  # start-up tip checks and the first committed block, on a busy machine
HTTP_TIMEOUT = 30
MEMORY_MARK = 60  # seconds into the load of the memory reference
MEMORY_TOLERANCE = 0.20
LISTENING = r"HTTP server listening on port (\d+)"
TRANSFERS = "/api/v1/transactions/transfers"
SYNC_WAIT = 30  # how long a submission is repeated while its node checks its tip
RPC_SYNCHRONIZING = "rpc -32002 Node is synchronizing"
REST_SYNCHRONIZING = "rest 400 Blockchain is synchronizing"


class Signer:
    """The test peer in its standard-input mode: describes keys and signs transfers, one line each, in one
    process for the whole run."""

    def __init__(self, peer_binary):
        self.proc = subprocess.Popen([peer_binary, "--peer.stdin=true"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lock = threading.Lock()

    def _ask(self, line):
        with self.lock:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
            answer = self.proc.stdout.readline().rstrip("\n")
        if not answer or answer.startswith("error"):
            raise RuntimeError(f"signer answered {answer!r} to {line.split(' ', 1)[0]}")
        return answer

    def address(self, secret):
        return self._ask(f"describe {secret}").split()[2]

    def transfer(self, secret, to, amount, fee, nonce):
        """The signed request body (JSON text) and its hash."""
        body = self._ask(f"sign {secret},{to},{amount},{fee},{nonce}").split(" ", 1)[1]
        return body, body.split('"hash":"', 1)[1].split('"', 1)[0]

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Client:
    """One node's HTTP APIs."""

    def __init__(self, base):
        self.base = base
        self.session = requests.Session()
        self.lock = threading.Lock()
        self.sync_waits = 0

    def rpc(self, method, params):
        r = self.session.post(self.base + "/rpc", json={"jsonrpc": "2.0", "id": 1, "method": method,
                                                        "params": params}, timeout=HTTP_TIMEOUT)
        return r.json()

    def nonce(self, address):
        answer = self.rpc("velmora_getNonce", [address])
        if "result" not in answer:
            raise RuntimeError(f"velmora_getNonce answered {answer}")
        return int(answer["result"])

    def submit(self, body, by_rpc):
        """None when the node admitted the transfer, else the reason of the refusal. A node that is checking its
        tip refuses for a moment (a wallet sends again); the waits are counted."""
        deadline = time.monotonic() + SYNC_WAIT
        while True:
            reason = self.submit_once(body, by_rpc)
            if reason not in (RPC_SYNCHRONIZING, REST_SYNCHRONIZING) or time.monotonic() > deadline:
                return reason
            with self.lock:
                self.sync_waits += 1
            time.sleep(0.5)

    def submit_once(self, body, by_rpc):
        if by_rpc:
            r = self.session.post(self.base + "/rpc", timeout=HTTP_TIMEOUT,
                                  data='{"jsonrpc":"2.0","id":1,"method":"velmora_sendTransfer","params":[' + body +
                                  "]}", headers={"Content-Type": "application/json"})
            answer = r.json()
            if answer.get("result", {}).get("status") == "PENDING":
                return None
            error = answer.get("error", {})
            return f"rpc {error.get('code')} {error.get('message', r.text[:120])}"
        r = self.session.post(self.base + TRANSFERS, data=body, headers={"Content-Type": "application/json"},
                              timeout=HTTP_TIMEOUT)
        if r.status_code == 201:
            return None
        try:
            return f"rest {r.status_code} {r.json()['payload']['message']}"
        except (ValueError, KeyError, TypeError):
            return f"rest {r.status_code} {r.text[:120]}"


def database(net, i):
    return sqlite3.connect(f"file:{os.path.join(net.dirs[i], 'data', 'velmora.db')}?mode=ro", uri=True, timeout=10)


def pending_count(net, i):
    try:
        with database(net, i) as conn:
            return conn.execute("select count(*) from unconfirmed_transaction").fetchone()[0]
    except sqlite3.Error:
        return -1


def committed(net, i, hashes):
    """How many of the hashes the node holds as committed transactions."""
    found = 0
    hashes = list(hashes)
    try:
        with database(net, i) as conn:
            for start in range(0, len(hashes), 500):
                part = hashes[start:start + 500]
                found += conn.execute(f'select count(*) from "transaction" where hash in ({",".join("?" * len(part))})',
                                      part).fetchone()[0]
    except sqlite3.Error:
        return -1
    return found


def ledger(net, i, senders):
    """The node's committed transfers of the given senders, as (hash, sender, nonce, main block id or None), and
    the receipt count of every transaction hash."""
    with database(net, i) as conn:
        rows = conn.execute('select t.hash, t.sender_address, t.nonce, b.id from "transaction" t '
                            "join transfer_tx x on x.id = t.id left join main_block b on b.id = t.block_id").fetchall()
        receipts = Counter(dict(conn.execute("select transaction_hash, count(*) from receipt "
                                             "group by transaction_hash").fetchall()))
    return [r for r in rows if r[1] in senders], receipts


def resident_kib(pid):
    """VmRSS of the process in KiB, or None once it has ended."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


class Generator:
    """Submits the load: a dispatcher hands the k-th transfer to its sender's node at start + k / RATE; one worker
    per node submits its transfers in order, so a sender's nonces reach its node one after the other."""

    def __init__(self, signer, clients, accounts):
        self.signer = signer
        self.clients = clients
        self.accounts = accounts  # (secret, address), the home node of account j is j % NODES
        self.nonces = [None] * len(accounts)
        self.queues = [queue.Queue() for _ in clients]
        self.admitted = set()
        self.unknown = set()  # sent, but the answer was lost: admitted or not
        self.refusals = Counter()
        self.latencies = []
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.planned = 0

    def worker(self, n):
        client = self.clients[n]
        while True:
            job = self.queues[n].get()
            if job is None or self.stop.is_set():
                return
            k, sender = job
            secret, address = self.accounts[sender]
            recipient = self.accounts[(sender + 1 + k // len(self.accounts)) % len(self.accounts)][1]
            if recipient == address:
                recipient = self.accounts[(sender + 1) % len(self.accounts)][1]
            try:
                if self.nonces[sender] is None:
                    self.nonces[sender] = client.nonce(address)
                body, tx_hash = self.signer.transfer(secret, recipient, AMOUNT, FEE, self.nonces[sender])
            except Exception as e:  # counted; the run goes on
                with self.lock:
                    self.refusals[f"not signed: {type(e).__name__} {str(e)[:80]}"] += 1
                self.nonces[sender] = None
                continue
            began = time.monotonic()
            try:
                reason = client.submit(body, by_rpc=k % 2 == 1)
            except (requests.RequestException, ValueError) as e:
                reason = f"no answer: {type(e).__name__}"
                with self.lock:
                    self.unknown.add(tx_hash)
            with self.lock:
                self.latencies.append(time.monotonic() - began)
                if reason is None:
                    self.admitted.add(tx_hash)
                else:
                    self.refusals[reason] += 1
            if reason is None:
                self.nonces[sender] += 1
            else:
                self.nonces[sender] = None  # asked again before the sender's next transfer

    def run(self, seconds, on_tick):
        """Dispatches for `seconds`, calling on_tick(elapsed) about once a second; returns the elapsed time until
        the workers were done (they get 60 s beyond the load to finish what was handed to them)."""
        workers = [threading.Thread(target=self.worker, args=(n,), daemon=True) for n in range(len(self.clients))]
        for w in workers:
            w.start()
        start = time.monotonic()
        total = int(seconds * RATE)
        next_tick = 1.0
        for k in range(total):
            due = start + k / RATE
            while True:
                now = time.monotonic()
                if now - start >= next_tick:
                    on_tick(now - start)
                    next_tick += 1.0
                if now >= due:
                    break
                time.sleep(min(due - now, 0.05))
            sender = k % len(self.accounts)
            self.queues[sender % len(self.clients)].put((k, sender))
            self.planned += 1
        for q in self.queues:
            q.put(None)
        deadline = time.monotonic() + 60
        for w in workers:
            w.join(timeout=max(0.0, deadline - time.monotonic()))
        self.stop.set()
        for q in self.queues:
            q.put(None)
        return time.monotonic() - start


def http_bases(net):
    bases = []
    for node in net.nodes:
        m = node.wait_for(LISTENING)
        bases.append(f"http://127.0.0.1:{m.group(1)}" if m else None)
    return bases


def fund(net, signer, clients, accounts):
    """Each anchor's wallet pays FUND to the accounts whose home is its node; the set of funding hashes, or None
    when a funding transfer was refused."""
    hashes = set()
    for n in range(NODES):
        secret = secret_of(n)
        wallet = net.keys[n][1]
        nonce = clients[n].nonce(wallet)
        for j in range(n, len(accounts), NODES):
            body, tx_hash = signer.transfer(secret, accounts[j][1], FUND, FEE, nonce)
            reason = clients[n].submit(body, by_rpc=False)
            if reason is not None:
                check(False, f"the anchor of node {n} funds account {j} ({reason})")
                return None
            hashes.add(tx_hash)
            nonce += 1
    return hashes


def check_ledgers(net, generator, funding, addresses):
    senders = set(addresses)
    for i in range(NODES):
        rows, receipts = ledger(net, i, senders)
        by_hash = Counter(r[0] for r in rows)
        load = {r[0] for r in rows}
        missing = generator.admitted - load
        twice = [h for h, c in by_hash.items() if c != 1]
        outside = [r for r in rows if r[3] is None]
        pairs = Counter((r[1], r[2]) for r in rows)
        reused = [p for p, c in pairs.items() if c != 1]
        receipt_faults = [h for h in generator.admitted | funding if receipts.get(h, 0) != 1]
        phantoms = load - generator.admitted - generator.unknown
        print(f"figure node {i}: {len(load)} load transfers committed, {len(generator.admitted)} admitted, "
              f"{len(generator.unknown)} with lost answers")
        check(not missing and not twice and not outside,
              f"node {i}: every admitted transfer is committed once, in a main block ({len(missing)} missing, "
              f"{len(twice)} twice, {len(outside)} outside the main blocks)")
        check(not reused, f"node {i}: no sender's nonce is committed twice ({reused[:3]})")
        check(not receipt_faults, f"node {i}: one receipt per committed transfer ({len(receipt_faults)} without "
                                  f"exactly one, e.g. {receipt_faults[:2]})")
        check(not phantoms, f"node {i}: nothing committed from the load accounts that was not submitted "
                            f"({len(phantoms)})")


def run_load(net, peer_binary):
    signer = Signer(peer_binary)
    try:
        for i in range(NODES):
            net.start(i)
        bases = http_bases(net)
        check(all(bases), f"the four HTTP servers listen ({bases})")
        if not all(bases):
            return
        clients = [Client(b) for b in bases]
        check(net.wait_for_growth(range(NODES), 1, WARM_UP), f"the network commits its first block ({net.heights()})")

        accounts = []
        for j in range(ACCOUNTS):
            secret = hashlib.sha256(f"velmora-load-account-{j}".encode()).hexdigest()
            accounts.append((secret, signer.address(secret)))
        addresses = [a for _, a in accounts]
        funding = fund(net, signer, clients, accounts)
        if funding is None:
            return
        funded = wait_until(lambda: all(committed(net, i, funding) == len(funding) for i in range(NODES)),
                      30 * PERIOD + 60)
        check(funded, f"the {len(funding)} funding transfers are committed on every node "
                      f"({[committed(net, i, funding) for i in range(NODES)]})")
        if not funded:
            return

        pids = [n.proc.pid for n in net.nodes]
        samples = []  # (seconds into the load, [VmRSS KiB per node])
        mark = {}

        def on_tick(elapsed):
            if int(elapsed) % 5 == 0:
                samples.append((elapsed, [resident_kib(p) for p in pids]))
            if int(elapsed) % 60 == 0:
                print(f"figure load: at {elapsed:.0f} s VmRSS {samples[-1][1]} KiB, heights {net.heights()}, "
                      f"{len(generator.admitted)} admitted", flush=True)
            if "rss" not in mark and elapsed >= MEMORY_MARK:
                mark["rss"] = [resident_kib(p) for p in pids]

        start_height = min(net.heights())
        generator = Generator(signer, clients, accounts)
        print(f"figure load: {LOAD_SECONDS} s at {RATE:g} transfers/s from {ACCOUNTS} accounts on {NODES} nodes")
        elapsed = generator.run(LOAD_SECONDS, on_tick)
        end_height = min(net.heights())
        sent = len(generator.admitted) + sum(generator.refusals.values())
        latencies = sorted(generator.latencies) or [0.0]
        waits = sum(c.sync_waits for c in clients)
        print(f"figure load: {generator.planned} planned, {sent} sent in {elapsed:.1f} s, {len(generator.admitted)} "
              f"admitted ({len(generator.admitted) / elapsed:.2f}/s); refusals {dict(generator.refusals)}; "
              f"{waits} submissions repeated while a node checked its tip")
        print(f"figure load: submission latency p50 {latencies[len(latencies) // 2] * 1000:.0f} ms, "
              f"p95 {latencies[int(len(latencies) * 0.95)] * 1000:.0f} ms, max {latencies[-1] * 1000:.0f} ms")
        print(f"figure load: {end_height - start_height} blocks committed during the load "
              f"(#{start_height} -> #{end_height})")
        check(all(n.proc.poll() is None for n in net.nodes), "every node runs through the load")
        check(not generator.refusals and len(generator.admitted) + len(generator.unknown) == generator.planned,
              f"the nodes admit every transfer ({len(generator.admitted)} of {generator.planned}; refusals "
              f"{dict(generator.refusals)})")

        drained = wait_until(lambda: all(pending_count(net, i) == 0 for i in range(NODES)), 40 * PERIOD + 60)
        check(drained, f"the pending pools drain ({[pending_count(net, i) for i in range(NODES)]})")
        equal = wait_until(lambda: len({net.tip(i) for i in range(NODES)}) == 1, 20 * PERIOD + 30, step=0.1)
        tips = [net.tip(i) for i in range(NODES)]
        check(equal, f"the tips end equal ({[t[:2] for t in tips]})")
        check_ledgers(net, generator, funding, addresses)

        end_rss = [resident_kib(p) for p in pids]
        base_rss = mark.get("rss")
        for i in range(NODES):
            base, end = (base_rss or [None] * NODES)[i], end_rss[i]
            seen = [s[1][i] for s in samples if s[1][i] is not None]
            change = (end - base) / base if base and end else None
            print(f"figure node {i}: VmRSS {base} KiB after {MEMORY_MARK} s of load, {end} KiB at the end "
                  f"(min {min(seen, default=0)}, max {max(seen, default=0)} KiB over the load)")
            check(change is not None and abs(change) <= MEMORY_TOLERANCE,
                  f"node {i}: resident memory at the end within 20% of the first minute's "
                  f"({'?' if change is None else f'{change * 100:+.1f}%'})")
    finally:
        signer.close()
        kill_all(net.running())


def main():
    if len(sys.argv) < 3:
        print("usage: test_load.py <path of velmora-node> <path of velmora-test-peer>")
        return 2
    binary, peer_binary = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="velmora-load-") as top:
        net = Network(binary, peer_binary, top, NODES, extra=["--node.api-rate-limit.enabled=false"])
        try:
            run_load(net, peer_binary)
        except Exception as e:  # a failed step counts, and the nodes are still stopped
            check(False, f"unexpected {type(e).__name__}: {e}")
        finally:
            kill_all(net.running())
        return tally.finish(net.all_started())


if __name__ == "__main__":
    sys.exit(main())
