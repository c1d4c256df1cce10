#!/usr/bin/env python3
"""The node information and explorer endpoints of a real node over HTTP: "/api/v1/info" names the node's key,
its peer-to-peer port, the chain it serves and its versions; the sync progress, the release check (switched off
here), the version object and the uptime answer in the envelope; the hardware report is refused until the
operator enables it and is never listed in the API document; "/api/v1/explorer/info" answers the chain-wide
figures of a fresh chain."""

import json
import os
import re
import sys
import tempfile
import time

import requests

from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
STARTED = r"Node started: network velmora"
HARDWARE_DISABLED = "Hardware info is disabled (node.api.hardware-info=false)"


def get(base, path):
    """(status, payload, raw body) of a GET; the payload keeps the member order of the answer."""
    r = requests.get(base + path, timeout=TIMEOUT)
    try:
        body = json.loads(r.text, object_pairs_hook=lambda pairs: pairs)
        payload = dict(body).get("payload")
    except ValueError:
        payload = None
    return r.status_code, payload, r.text


def names(pairs):
    return [k for k, _ in pairs] if isinstance(pairs, list) else None


def documented_paths(base):
    r = requests.get(base + "/docs/api-docs", timeout=TIMEOUT)
    return set(r.json().get("paths", {})) if r.status_code == 200 else set()


def start(binary, workdir, nodes, *args):
    p2p, http = free_port(), free_port()
    node = Node(binary, workdir + os.sep, f"--server.port={http}", f"--node.port={p2p}",
                "--node.update.enabled=false", "--node.api-rate-limit.burst=1000",
                "--node.api-rate-limit.per-second=1000", *args)
    nodes.append(node)
    check(node.wait_for(STARTED) is not None, f"the node starts {' '.join(args)}".rstrip())
    return node, f"http://127.0.0.1:{http}", p2p


def main():
    if len(sys.argv) < 2:
        print("usage: test_rest_info.py <path of velmora-node> [<path of velmora-test-peer>]")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-rest-info-") as workdir:
            node, base, p2p = start(binary, workdir, nodes)

            status, info, _ = get(base, "/api/v1/info")
            info_map = dict(info or [])
            check(status == 200 and names(info) == ["nodeKey", "host", "port", "networkId", "genesisHash",
                                                   "chainSpecDigest", "version", "apiVersion", "protocolVersion",
                                                   "syncStatus", "faucet"], f"the node information ({info})")
            check(re.fullmatch(r"0[23][0-9a-f]{64}", str(info_map.get("nodeKey"))) is not None,
                  f"names the node's compressed key ({info_map.get('nodeKey')})")
            check(info_map.get("host") == "" and info_map.get("port") == p2p,
                  f"no external host yet, and the peer-to-peer port ({info_map.get('host')!r} {info_map.get('port')})")
            check(info_map.get("networkId") == "velmora" and info_map.get("version") == "0.1.14"
                  and info_map.get("apiVersion") == "1.1.0" and info_map.get("protocolVersion") == "3.4.0",
                  "the network and the three versions")
            check(info_map.get("syncStatus") in ("SYNCHRONIZED", "PROCESSING", "NOT_SYNCHRONIZED")
                  and info_map.get("faucet") is False, f"the sync status by name, no faucet ({info_map})")
            status, genesis, _ = get(base, "/api/v1/blocks/genesis?sortBy=height&sortDirection=ASC&size=1")
            first = dict(dict(genesis or []).get("list", [[]])[0]) if status == 200 else {}
            check(first.get("hash") == info_map.get("genesisHash"),
                  f"the genesis hash is the epoch-1 genesis block's ({first.get('hash')})")

            status, sync, _ = get(base, "/api/v1/info/sync")
            sync_map = dict(sync or [])
            check(status == 200 and names(sync) == ["syncStatus", "tipHeight", "stagedBlocks", "targetHeight", "peers"],
                  f"the sync progress ({sync})")
            check(sync_map.get("tipHeight", 0) >= 1 and sync_map.get("targetHeight", -1) >= sync_map.get("tipHeight", 0)
                  and (sync_map.get("syncStatus") == "PROCESSING" or sync_map.get("stagedBlocks") == 0),
                  f"a tip at the epoch-1 genesis block or above, nothing staged outside a catch-up ({sync_map})")

            status, update, _ = get(base, "/api/v1/info/update")
            check(status == 200 and update == [("currentVersion", "0.1.14"), ("latestVersion", None),
                                               ("updateAvailable", False), ("url", None), ("checkedAt", None),
                                               ("enabled", False)],
                  f"the release check is off and has read nothing ({update})")

            status, version, _ = get(base, "/api/v1/info/version")
            check(status == 200 and version == [("version", "0.1.14"), ("apiVersion", "1.1.0"),
                                                ("protocolVersion", "3.4.0")], f"the version object ({version})")

            status, first_uptime, _ = get(base, "/api/v1/info/uptime")
            time.sleep(1.2)
            _, second_uptime, _ = get(base, "/api/v1/info/uptime")
            check(status == 200 and isinstance(first_uptime, int) and isinstance(second_uptime, int)
                  and first_uptime > 0 and second_uptime - first_uptime >= 1000,
                  f"the uptime is a bare number of milliseconds that grows ({first_uptime} {second_uptime})")

            status, refused, _ = get(base, "/api/v1/info/hardwareInfo")
            check(status == 404 and dict(refused or []).get("message") == HARDWARE_DISABLED,
                  f"the hardware report is refused by default ({status} {refused})")
            paths = documented_paths(base)
            check("/api/v1/info" in paths and "/api/v1/info/hardwareInfo" not in paths,
                  "the API document lists the node information but not the hardware report")

            status, explorer, raw = get(base, "/api/v1/explorer/info")
            explorer_map = dict(explorer or [])
            check(status == 200 and names(explorer) == ["nodesCount", "blocksCount", "transactionsCount",
                                                       "blockProductionTime", "transactionsPerSecond",
                                                       "currentEpochNumber", "currentEpochDate", "validatorsCount",
                                                       "maxSupply", "circulatingSupply"],
                  f"the explorer figures ({explorer})")
            check(explorer_map.get("nodesCount", 0) >= 1 and explorer_map.get("blocksCount", 0) >= 2
                  and explorer_map.get("currentEpochNumber", 0) >= 1 and explorer_map.get("validatorsCount", 0) >= 1,
                  f"of a chain with its genesis blocks and producers ({explorer_map})")
            check('"maxSupply":1E+8' in raw and re.search(r'"transactionsPerSecond":[0-9]+\.[0-9]{4}[,}]', raw),
                  f"the maximum supply as 1E+8 and the rate with four decimals ({raw[:400]})")
            check(node.stop() == 0, "the node stops cleanly")

            node, base, _ = start(binary, workdir, nodes, "--node.api.hardware-info=true")
            status, report, _ = get(base, "/api/v1/info/hardwareInfo")
            report_map = dict(report or [])
            interfaces = [dict(n).get("interfaceName") for n in report_map.get("networks", [])]
            check(status == 200 and names(report) == ["cpu", "ram", "totalStorageSize", "networks"] and "lo" in interfaces,
                  f"once enabled the host report answers, loopback listed ({status} {str(report)[:300]})")
            check("/api/v1/info/hardwareInfo" not in documented_paths(base), "and still is not documented")
            check(node.stop() == 0, "the node stops cleanly again")
    except Exception as e:  # a failed step counts, and the nodes are still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
