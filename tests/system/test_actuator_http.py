#!/usr/bin/env python3
"""The operations endpoints of a real node over HTTP: the Prometheus scrape with the node's seven gauges and
their tag, the health report with the node's component, one meter by its dotted name, the info endpoint; the
tip gauge follows the stored chain (a chain built offline, then an altered block latching the chain, which
turns the health report DOWN with 503 while the gauges still report)."""

import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile

import requests

from nodeproc import Node, Tally, describe, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
ANCHOR_SECRET = "a7" * 32
WALLET_SECRET = "b8" * 32
STARTED = r"Node started: network velmora"
GAUGES = ("velmora_block_height", "velmora_peers_connected", "velmora_sync_synchronized", "velmora_mempool_size",
          "velmora_transactions", "velmora_producers_active", "velmora_throughput_tps")
SAMPLE = re.compile(r'^(velmora_\w+)\{application="velmora"\} (\S+)$', re.M)


def scrape(base):
    r = requests.get(base + "/actuator/prometheus", timeout=TIMEOUT,
                     headers={"Accept": "text/plain;version=0.0.4;q=0.5,*/*;q=0.1"})
    return r, {name: value for name, value in SAMPLE.findall(r.text)}


def check_serving(base, height):
    r, samples = scrape(base)
    check(r.status_code == 200 and r.headers.get("Content-Type") == "text/plain; version=0.0.4; charset=utf-8",
          f"the scrape answers 200 in the text format ({r.status_code} {r.headers.get('Content-Type')})")
    check(tuple(samples) == GAUGES, f"the scrape lists the seven gauges in order with their tag ({list(samples)})")
    check(samples.get("velmora_block_height") == str(height),
          f"velmora_block_height is the stored tip {height} ({samples.get('velmora_block_height')})")
    check("# HELP velmora_transactions Total confirmed transactions on this node\n"
          "# TYPE velmora_transactions gauge\n" in r.text, "the confirmed-transaction gauge is scraped by its short name")

    r = requests.get(base + "/actuator/health", timeout=TIMEOUT)
    body = r.json()
    velmora = body.get("components", {}).get("velmora", {})
    check(r.status_code == 200 and body.get("status") == "UP" and velmora.get("status") == "UP",
          f"health answers 200 UP ({r.status_code} {r.text[:200]})")
    check(list(velmora.get("details", {})) == ["syncStatus", "blockHeight", "stagedBlocks", "targetHeight", "peers",
                                               "activeProducers", "updateAvailable"]
          and velmora["details"]["blockHeight"] == height, f"the node's component has its details in order ({velmora})")
    check("payload" not in body, "the health answer carries no envelope")

    r = requests.get(base + "/actuator/metrics/velmora.block.height", timeout=TIMEOUT)
    check(r.status_code == 200 and r.json().get("value") == height, f"one meter by its dotted name ({r.text})")
    r = requests.get(base + "/actuator/metrics", timeout=TIMEOUT)
    check(r.status_code == 200 and "velmora.transactions.total" in r.json().get("names", []), "the meter names")
    r = requests.get(base + "/actuator/info", timeout=TIMEOUT)
    check(r.status_code == 200 and r.json() == {}, f"info is empty ({r.text})")


def main():
    if len(sys.argv) < 4:
        print("usage: test_actuator_http.py <velmora-node> <velmora-test-peer> <velmora-chain-builder>")
        return 2
    binary, peer_binary, builder = (os.path.abspath(a) for a in sys.argv[1:4])
    public, _ = describe(peer_binary, ANCHOR_SECRET)
    _, fund = describe(peer_binary, WALLET_SECRET)
    settings = ["--consensus.epoch-height=3", f"--velmora.genesis.anchors={public}:{fund}",
                "--node.update.enabled=false"]
    nodes = []
    with tempfile.TemporaryDirectory(prefix="velmora-actuator-") as workdir:
        try:
            port = free_port()
            base = f"http://127.0.0.1:{port}"
            node = Node(binary, workdir, *settings, f"--server.port={port}")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "a fresh node starts")
            check_serving(base, 1)
            check(node.stop() == 0, "the fresh node stops")

            out = subprocess.run([builder, f"--builder.secret={ANCHOR_SECRET}", "--builder.blocks=6", *settings],
                                 cwd=workdir, capture_output=True, text=True, timeout=120)
            check(re.search(r"^tip 7 [0-9a-f]{64}$", out.stdout, re.M) is not None,
                  f"the chain grows to #7 offline ({out.stdout[-200:]}{out.stderr[-200:]})")
            node = Node(binary, workdir, *settings, f"--server.port={port}")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts on the longer chain")
            check_serving(base, 7)
            # No clean-shutdown marker vouches for the stored blocks, so the next start checks them.
            node.stop(signal.SIGKILL)
            with sqlite3.connect(os.path.join(workdir, "data", "velmora.db"), timeout=5) as conn:
                conn.execute("update main_block set b_timestamp = b_timestamp + 1 where height = 3")

            node = Node(binary, workdir, *settings, f"--server.port={port}")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node with an altered block starts")
            r = requests.get(base + "/actuator/health", timeout=TIMEOUT)
            body = r.json()
            velmora = body.get("components", {}).get("velmora", {})
            check(r.status_code == 503 and body.get("status") == "DOWN" and velmora.get("status") == "DOWN"
                  and list(velmora.get("details", {})) == ["chainIntegrity", "reason", "action", "blockHeight"]
                  and velmora["details"]["chainIntegrity"] == "CORRUPT",
                  f"a latched chain answers 503 DOWN with the four details ({r.status_code} {r.text[:300]})")
            _, samples = scrape(base)
            check(samples.get("velmora_block_height") == "7", f"its gauges still report ({samples})")
            check(node.stop() == 0, "the latched node stops")
        except Exception as e:  # a failed step counts, and the node is still stopped
            check(False, f"unexpected {type(e).__name__}: {e}")
        finally:
            kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
