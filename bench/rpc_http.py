#!/usr/bin/env python3
"""HTTP load on the JSON-RPC endpoint of a real node: wrk POSTs velmora_getBalance and velmora_getTip to a node
without the rate limiter, and, in the same run, the same POSTs to nginx serving a static file of the same size as
each answer. Both servers get the same number of worker threads and wrk the same threads and connections, on
loopback. Reports requests per second and p99 latency of both and the node's rate as a share of nginx's.

usage: rpc_http.py <path of velmora-node> (env: BENCH_SECONDS, BENCH_CONNECTIONS, BENCH_WRK_THREADS)"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import requests

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
from nodeproc import Node, free_port, kill_all  # noqa: E402

SECONDS = int(os.environ.get("BENCH_SECONDS", "10"))
CONNECTIONS = int(os.environ.get("BENCH_CONNECTIONS", "64"))
WRK_THREADS = int(os.environ.get("BENCH_WRK_THREADS", "4"))
# The node's HTTP server runs every handler on 8 worker threads; nginx gets as many worker processes.
SERVER_WORKERS = 8
GOAL = 0.3
TREASURY = "0x0000000000000000000000000000000000000000"
CALLS = {
    "velmora_getBalance": {"jsonrpc": "2.0", "method": "velmora_getBalance", "params": [TREASURY], "id": 1},
    "velmora_getTip": {"jsonrpc": "2.0", "method": "velmora_getTip", "id": 1},
}


def lua_post(path, body):
    with open(path, "w") as f:
        f.write('wrk.method = "POST"\n')
        f.write(f"wrk.body = {json.dumps(body)}\n")
        f.write('wrk.headers["Content-Type"] = "application/json"\n')


def nginx_conf(prefix, port):
    user = "user root;\n" if os.geteuid() == 0 else ""
    return (f"{user}worker_processes {SERVER_WORKERS};\ndaemon off;\npid {prefix}/nginx.pid;\n"
            f"error_log {prefix}/error.log;\nevents {{ worker_connections 4096; }}\n"
            f"http {{\n  access_log off;\n  client_body_temp_path {prefix}/body;\n"
            f"  server {{\n    listen 127.0.0.1:{port};\n    root {prefix}/www;\n"
            # A static file answers a POST through the error page, as it answers a GET.
            "    location / { default_type application/json; error_page 405 =200 $uri; }\n  }\n}\n")


def wrk(url, script):
    out = subprocess.run(["wrk", f"-t{WRK_THREADS}", f"-c{CONNECTIONS}", f"-d{SECONDS}s", "--latency", "-s", script,
                          url], capture_output=True, text=True, timeout=SECONDS + 60).stdout
    rate = re.search(r"Requests/sec:\s+([0-9.]+)", out)
    p99 = re.search(r"^\s+99%\s+([0-9.]+)(us|ms|s)\s*$", out, re.M)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
    return (float(rate.group(1)) if rate else 0.0,
            float(p99.group(1)) * scale[p99.group(2)] if p99 else float("nan"),
            int(errors.group(1)) if errors else 0)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    missing = [tool for tool in ("wrk", "nginx") if shutil.which(tool) is None and not os.path.exists(f"/usr/sbin/{tool}")]
    if missing:
        print(f"rpc_http: skipped, {' and '.join(missing)} not installed (scripts/setup bench installs them)")
        return 0
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    server = None
    with tempfile.TemporaryDirectory(prefix="velmora-bench-rpc-") as top:
        try:
            workdir = os.path.join(top, "node")
            os.makedirs(workdir)
            port = free_port()
            node = Node(binary, workdir, f"--server.port={port}", "--node.api-rate-limit.enabled=false")
            nodes.append(node)
            if node.wait_for(r"Node started") is None:
                print("rpc_http: the node did not start\n" + node.text())
                return 1
            prefix = os.path.join(top, "nginx")
            os.makedirs(os.path.join(prefix, "www"))
            os.makedirs(os.path.join(prefix, "body"))
            for name, call in CALLS.items():
                answer = requests.post(f"http://127.0.0.1:{port}/rpc", json=call, timeout=10).content
                with open(os.path.join(prefix, "www", name + ".json"), "wb") as f:
                    f.write(b"x" * len(answer))
                lua_post(os.path.join(top, name + ".lua"), json.dumps(call, separators=(",", ":")))
            static_port = free_port()
            with open(os.path.join(prefix, "nginx.conf"), "w") as f:
                f.write(nginx_conf(prefix, static_port))
            server = subprocess.Popen([nginx, "-p", prefix, "-c", os.path.join(prefix, "nginx.conf")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            time.sleep(0.5)
            print(f"rpc_http: wrk {WRK_THREADS} threads, {CONNECTIONS} connections, {SECONDS} s per run; "
                  f"{SERVER_WORKERS} worker threads on both servers")
            for name in CALLS:
                script = os.path.join(top, name + ".lua")
                rate, p99, bad = wrk(f"http://127.0.0.1:{port}/rpc", script)
                ref_rate, ref_p99, ref_bad = wrk(f"http://127.0.0.1:{static_port}/{name}.json", script)
                ratio = rate / ref_rate if ref_rate else 0.0
                print(f"{name}: node {rate:.0f} req/s p99 {p99:.2f} ms{f' ({bad} non-2xx)' if bad else ''}; "
                      f"nginx {ref_rate:.0f} req/s p99 {ref_p99:.2f} ms{f' ({ref_bad} non-2xx)' if ref_bad else ''}; "
                      f"ratio {ratio:.2f} (goal {GOAL})")
            node.stop()
        finally:
            if server is not None and server.poll() is None:
                server.send_signal(signal.SIGQUIT)
                try:
                    server.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    server.kill()
                    server.wait()
            kill_all(nodes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
