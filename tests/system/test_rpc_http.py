#!/usr/bin/env python3
"""JSON-RPC over HTTP against a real node: the envelope cases over the wire, the HTTP behaviour of "/rpc"
(discovery, 204, 406, cross-origin), the body guards (a declared length over the limit, a chunked body over it,
a deeply nested body) and the per-client limiter under 41 parallel requests."""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

import requests

from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
TIMEOUT = 20
METHODS = '{"jsonrpc":"2.0","method":"velmora_methods","id":2}'
PARSE_ERROR = {"jsonrpc": "2.0", "id": None, "error": {"code": -32700, "message": "Parse error"}}
TOO_LARGE = {"jsonrpc": "2.0", "id": None,
             "error": {"code": -32600, "message": "Request too large (max 524288 bytes)"}}


def invalid(message, id_=None, code=-32600):
    return {"jsonrpc": "2.0", "id": id_, "error": {"code": code, "message": message}}


# (name, body, expected answer; None: 204 without a body). Answers of velmora_methods are checked by their id
# and first entry only.
ENVELOPE = [
    ("empty body", "", PARSE_ERROR),
    ("white space", " \n ", PARSE_ERROR),
    ("open object", "{", PARSE_ERROR),
    ("open array", "[1,", PARSE_ERROR),
    ("empty batch", "[]", invalid("Invalid request: empty batch")),
    ("not an object", "5", invalid("Invalid request: not an object")),
    ("wrong version", '{"jsonrpc":"1.0","method":"velmora_methods","id":7}',
     invalid('Invalid request: jsonrpc must be "2.0" and method a string', 7)),
    ("numeric version", '{"jsonrpc":2.0,"method":"velmora_methods","id":7}',
     invalid('Invalid request: jsonrpc must be "2.0" and method a string', 7)),
    ("object id", '{"jsonrpc":"2.0","method":"velmora_methods","id":{"a":1}}',
     invalid("Invalid request: id must be a string or a number")),
    ("bad method before id type", '{"jsonrpc":"2.0","method":5,"id":{"a":1}}',
     invalid('Invalid request: jsonrpc must be "2.0" and method a string', {"a": 1})),
    ("text params", '{"jsonrpc":"2.0","method":"velmora_methods","id":3,"params":"x"}',
     invalid("params must be an object or an array", 3, -32602)),
    ("unknown method, null id", '{"jsonrpc":"2.0","method":"nope","id":null}',
     invalid("Method not found: nope", None, -32601)),
    ("empty method name", '{"jsonrpc":"2.0","method":"","id":1}', invalid("Method not found: ", 1, -32601)),
    ("subscribe over HTTP", '{"jsonrpc":"2.0","method":"velmora_subscribe","id":1}',
     invalid("Method not found: velmora_subscribe", 1, -32601)),
    ("too many positional params", '{"jsonrpc":"2.0","method":"velmora_methods","id":4,"params":[1]}',
     invalid("Too many positional parameters (expected 0)", 4, -32602)),
    ("notification only", '{"jsonrpc":"2.0","method":"velmora_methods"}', None),
    ("unknown-method notification", '{"jsonrpc":"2.0","method":"nope"}', None),
    ("batch of notifications", '[{"jsonrpc":"2.0","method":"velmora_methods"},{"jsonrpc":"2.0","method":"x"}]', None),
    ("batch element not an object", '[1,{"jsonrpc":"2.0","method":"velmora_methods"}]',
     [invalid("Invalid request: not an object")]),
    ("errors per element", '[{"jsonrpc":"2.0","method":"nope","id":1},' + METHODS + "]",
     [invalid("Method not found: nope", 1, -32601), "methods:2"]),
    ("string id", '{"jsonrpc":"2.0","method":"velmora_methods","id":"7"}', "methods:'7'"),
    ("fraction id", '{"jsonrpc":"2.0","method":"velmora_methods","id":1.50}', "methods:1.5"),
    ("trailing text", METHODS + " trailing {", "methods:2"),
    ("batch of 51", "[" + ",".join([METHODS] * 51) + "]", invalid("Batch too large (max 50 requests)")),
]


def matches(answer, expected):
    if isinstance(expected, list):
        return isinstance(answer, list) and len(answer) == len(expected) and all(
            matches(a, e) for a, e in zip(answer, expected))
    if isinstance(expected, str) and expected.startswith("methods:"):
        id_ = eval(expected[len("methods:"):])  # the literal of the expected id
        return (isinstance(answer, dict) and answer.get("id") == id_ and type(answer.get("id")) is type(id_)
                and answer["result"][0] == {"name": "velmora_methods", "params": [],
                                            "description": "List every method with its parameter order"})
    return answer == expected


def post(base, body, headers=None, **kw):
    return requests.post(base + "/rpc", data=body.encode() if isinstance(body, str) else body,
                         headers=headers or {"Content-Type": "application/json"}, timeout=TIMEOUT, **kw)


def check_envelope(base):
    for name, body, expected in ENVELOPE:
        r = post(base, body)
        if expected is None:
            check(r.status_code == 204 and r.content == b"", f"{name}: 204 without a body")
            continue
        ok = r.status_code == 200 and r.headers.get("Content-Type") == "application/json" and matches(r.json(), expected)
        check(ok, f"{name}: 200 with {json.dumps(expected)[:90]} (got {r.status_code} {r.text[:120]})")
    for ctype in ("text/plain", None):
        headers = {"Content-Type": ctype} if ctype else {}
        r = requests.post(base + "/rpc", data=METHODS.encode(), headers=headers, timeout=TIMEOUT)
        check(r.status_code == 200 and matches(r.json(), "methods:2"), f"a POST with Content-Type {ctype} is accepted")
    r = requests.post(base + "/rpc", timeout=TIMEOUT)
    check(r.status_code == 200 and r.json() == PARSE_ERROR, "a POST without a body is a parse error")


def check_http(base):
    r = requests.get(base + "/rpc", timeout=TIMEOUT)
    doc = r.json()
    names = [m["name"] for m in doc["methods"]]
    check(r.status_code == 200 and r.headers.get("Content-Type") == "application/json", "discovery answers JSON")
    check(list(doc.keys()) == ["jsonrpc", "transport", "methods"] and doc["jsonrpc"] == "2.0",
          "discovery members in order")
    check(doc["transport"] == ["POST /rpc", "ws://\u2026/rpc/ws"], "transport entries, with the ellipsis")
    check(names[0] == "velmora_methods" and names[-2:] == ["velmora_subscribe", "velmora_unsubscribe"],
          "table methods first, then the two WebSocket-only ones")
    check(all(list(m.keys()) == ["name", "params", "description"] for m in doc["methods"]),
          "each entry has exactly name, params, description")

    pre = requests.options(base + "/rpc", headers={"Origin": "http://wallet.example",
                                                    "Access-Control-Request-Method": "POST",
                                                    "Access-Control-Request-Headers": "Content-Type"}, timeout=TIMEOUT)
    check(pre.status_code == 200 and pre.headers.get("Access-Control-Allow-Origin") == "*"
          and pre.headers.get("Access-Control-Max-Age") == "1800"
          and "POST" in pre.headers.get("Access-Control-Allow-Methods", "")
          and "content-type" in pre.headers.get("Access-Control-Allow-Headers", "").lower()
          and "Access-Control-Allow-Credentials" not in pre.headers, "a pre-flight from any origin is allowed")
    r = post(base, METHODS, {"Content-Type": "application/json", "Origin": "http://x.example"})
    check(r.headers.get("Access-Control-Allow-Origin") == "*", "a cross-origin call is allowed")
    r = post(base, METHODS, {"Content-Type": "application/json", "Accept": "text/html"})
    check(r.status_code == 406, f"an Accept header without JSON is answered 406 (got {r.status_code})")
    r = post(base, METHODS, {"Content-Type": "application/json", "Accept": "text/html, application/*;q=0.5"})
    check(r.status_code == 200, "an Accept header that admits JSON is served")
    r = requests.get(base + "/rpc%2F", timeout=TIMEOUT)
    check(r.status_code == 404, "an encoded character in the path is another path")
    with requests.Session() as s:
        a = s.post(base + "/rpc", data=METHODS, timeout=TIMEOUT)
        b = s.post(base + "/rpc", data=METHODS, timeout=TIMEOUT)
        check(a.status_code == b.status_code == 200, "two calls on one kept-alive connection")


def check_guards(base, port, tmp):
    r = post(base, " " * 524289)
    check(r.status_code == 413 and r.json() == TOO_LARGE, f"a declared length over the limit is 413 (got {r.status_code})")
    exact = METHODS + " " * (524288 - len(METHODS))
    r = post(base, exact)
    check(r.status_code == 200 and matches(r.json(), "methods:2"), "a body of exactly the limit is run")

    def chunks():
        for _ in range(9):
            yield b" " * 65536  # 589824 bytes in all
    r = requests.post(base + "/rpc", data=chunks(), headers={"Content-Type": "application/json"}, timeout=TIMEOUT)
    check(r.status_code == 200 and r.json() == TOO_LARGE, f"a chunked body over the limit (requests): {r.status_code} {r.text[:100]}")
    big = os.path.join(tmp, "big.json")
    with open(big, "wb") as f:
        f.write(b"[" * 600000)
    out = subprocess.run(["curl", "-s", "-S", "--max-time", str(TIMEOUT), "-H", "Transfer-Encoding: chunked",
                          "-H", "Content-Type: application/json", "-w", "\n%{http_code}", "--data-binary", "@" + big,
                          f"http://127.0.0.1:{port}/rpc"], capture_output=True, text=True, timeout=TIMEOUT + 5)
    body, _, code = out.stdout.rpartition("\n")
    check(code == "200" and body and json.loads(body) == TOO_LARGE, f"a chunked body over the limit (curl): {code} {body[:100]}")
    out = subprocess.run(["curl", "-s", "--max-time", str(TIMEOUT), "-X", "POST", "-w", "\n%{http_code}",
                          f"http://127.0.0.1:{port}/rpc"], capture_output=True, text=True, timeout=TIMEOUT + 5)
    body, _, code = out.stdout.rpartition("\n")
    check(code == "200" and json.loads(body) == PARSE_ERROR, "curl without a body: a parse error")

    r = post(base, "[" * 10000 + "]" * 10000)
    check(r.status_code == 200 and r.json() == PARSE_ERROR, "a 10,000-deep array is a parse error")
    r = post(base, METHODS)
    check(r.status_code == 200 and matches(r.json(), "methods:2"), "the node keeps serving after it")


def check_limiter(port):
    request = ("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               f"Content-Length: {len(METHODS)}\r\nConnection: close\r\n\r\n{METHODS}").encode()
    socks = [socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT) for _ in range(41)]
    # All 41 in flight at once: written back to back, each on its own connection, before any answer is read.
    start = time.monotonic()
    for s in socks:
        s.sendall(request)
    results = []
    for s in socks:
        resp = http.client.HTTPResponse(s)
        resp.begin()
        results.append((resp.status, resp.getheader("Retry-After"), resp.read()))
        s.close()
    refused = [r for r in results if r and r[0] == 429]
    passed = [r for r in results if r and r[0] == 200]
    check(len(passed) + len(refused) == 41, "every parallel request is answered")
    # One token per 100 s: the burst of 40 passes and the 41st is refused however slowly the node answers,
    # unless the whole exchange took that long.
    elapsed_s = time.monotonic() - start
    check(len(passed) == 40 or elapsed_s >= 100, f"{len(passed)} of 41 passed in {elapsed_s:.1f} s")
    check(len(refused) == 1 or elapsed_s >= 100, "the 41st is refused")
    check(all(r[1] == "1" and json.loads(r[2]) == {"jsonrpc": "2.0", "id": None, "error": {
        "code": -32004, "message": "Rate limit exceeded"}} for r in refused), "429 with Retry-After: 1 and -32004")


def check_limiter_off(base):
    r = post(base, " " * 524289)
    check(r.status_code == 200 and r.json() == TOO_LARGE,
          f"without the limiter a declared length over the limit meets the dispatcher's check ({r.status_code})")
    with requests.Session() as s:
        codes = {s.post(base + "/rpc", data=METHODS, timeout=TIMEOUT).status_code for _ in range(60)}
    check(codes == {200}, "without the limiter no request is refused")


def main():
    if len(sys.argv) < 2:
        print("usage: test_rpc_http.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    nodes = []
    try:
        with tempfile.TemporaryDirectory(prefix="velmora-rpc-http-") as workdir:
            # One node with the default burst and a refill too slow to matter while the burst is answered (a
            # loaded or sanitized run can spread 41 answers over more than one default refill interval); one
            # whose buckets never run dry, for everything else.
            for sub in ("limited", "open", "off"):
                os.makedirs(os.path.join(workdir, sub))
            port = free_port()
            node = Node(binary, os.path.join(workdir, "limited") + os.sep, f"--server.port={port}",
                        "--node.api-rate-limit.per-second=0.01")
            nodes.append(node)
            check(node.wait_for(rf"HTTP server listening on port {port}") is not None, "the HTTP server listens")
            check(node.wait_for(r"Node started") is not None, "the node starts")
            check_limiter(port)
            check(node.stop() == 0, "the node stops cleanly")

            port = free_port()
            node = Node(binary, os.path.join(workdir, "open") + os.sep, f"--server.port={port}",
                        "--node.api-rate-limit.burst=1000000", "--node.api-rate-limit.per-second=1000000")
            nodes.append(node)
            check(node.wait_for(r"Node started") is not None, "a second node starts")
            base = f"http://127.0.0.1:{port}"
            check_envelope(base)
            check_http(base)
            check_guards(base, port, workdir)
            check(node.stop() == 0, "the second node stops cleanly")

            port = free_port()
            node = Node(binary, os.path.join(workdir, "off") + os.sep, f"--server.port={port}",
                        "--node.api-rate-limit.enabled=false")
            nodes.append(node)
            check(node.wait_for(r"Node started") is not None, "a node without the limiter starts")
            check_limiter_off(f"http://127.0.0.1:{port}")
            check(node.stop() == 0, "the third node stops cleanly")

            # A taken HTTP port stops the start with a message that names it.
            with socket.socket() as taken:
                taken.bind(("0.0.0.0", 0))
                taken.listen()
                busy = taken.getsockname()[1]
                os.makedirs(os.path.join(workdir, "busy"))
                node = Node(binary, os.path.join(workdir, "busy") + os.sep, f"--server.port={busy}")
                nodes.append(node)
                check(node.wait_exit() not in (0, None), "a node whose HTTP port is taken does not start")
                check(f"HTTP server cannot listen on port {busy}" in node.text(), "and says which port")
    except Exception as e:  # a failed step counts, and the node is still stopped
        check(False, f"unexpected {type(e).__name__}: {e}")
    finally:
        kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
