#!/usr/bin/env python3
"""The interactive API documentation page of a real node in headless chromium, driven over the DevTools
protocol: the node is reached at 127.0.0.2, so that a request to any other host stands out; every request the
page makes is recorded and each must go to the node itself; the page must render; once the node serves its API
document at "/docs/api-docs", every operation in it must be listed on the page and the groups in alphabetical
order (skipped, and said so, while that address is not answered). A screenshot of the page is kept under test-artefacts/ in the working directory."""

import asyncio
import base64
import os
import sys
import tempfile
from urllib.parse import urlsplit

import requests

import devtools
from nodeproc import Node, Tally, free_port, kill_all

tally = Tally()
check = tally.check
HOST = "127.0.0.2"
STARTED = r"Node started: network velmora"
METHODS = ("get", "put", "post", "delete", "options", "head", "patch", "trace")
# Swagger UI's root is rendered into the page's container once the script has run.
RENDERED = "!!document.querySelector('#swagger-ui .swagger-ui')"
# The definition is loaded (or failed to load, which the page shows in its own error box).
SETTLED = ("!!document.querySelector('#swagger-ui .information-container, #swagger-ui .errors-wrapper, "
           "#swagger-ui .loading-container .errors')")


def foreign(url, origin):
    """Whether the request leaves the node: any address naming a host and port other than the node's."""
    parts = urlsplit(url)
    if parts.scheme in ("data", "blob", "about"):
        return False
    return parts.netloc != urlsplit(origin).netloc


def documented_operations(base):
    """The operations of the node's API document, or None when the node does not serve one yet."""
    try:
        r = requests.get(base + "/docs/api-docs", timeout=10)
    except requests.RequestException:
        return None
    if r.status_code != 200:
        return None
    paths = r.json().get("paths", {})
    return sorted((m.upper(), p) for p, ops in paths.items() for m in ops if m in METHODS)


async def drive(origin, artefact):
    with devtools.Browser() as browser:
        page = await devtools.Page.attach(browser.page_socket())
        try:
            await page.call("Network.enable")
            await page.call("Page.enable")
            await page.call("Page.navigate", url=origin + "/docs/swagger-ui.html")
            await page.wait_event("Page.loadEventFired", timeout=30)
            rendered = await page.wait_until(RENDERED, timeout=30)
            settled = await page.wait_until(SETTLED, timeout=30)
            shown = await page.evaluate(
                "Array.from(document.querySelectorAll('.opblock-summary')).map(s => "
                "[s.querySelector('.opblock-summary-method').textContent, "
                "s.querySelector('.opblock-summary-path').getAttribute('data-path')])")
            tags = await page.evaluate(
                "Array.from(document.querySelectorAll('.opblock-tag')).map(t => t.getAttribute('data-tag'))")
            title = await page.evaluate("document.title")
            shot = await page.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
            with open(artefact, "wb") as f:
                f.write(base64.b64decode(shot["data"]))
            return {"rendered": rendered, "settled": settled, "shown": shown or [], "tags": tags or [], "title": title,
                    "requests": page.requests()}
        finally:
            await page.close()


def main():
    if len(sys.argv) < 2:
        print("usage: test_docs_page.py <path of velmora-node>")
        return 2
    binary = os.path.abspath(sys.argv[1])
    if devtools.browser_binary() is None:
        check(False, "chromium is installed (scripts/setup installs it)")
        return tally.finish()
    artefacts = os.path.join(os.getcwd(), "test-artefacts")
    os.makedirs(artefacts, exist_ok=True)
    artefact = os.path.join(artefacts, "docs-page.png")
    nodes = []
    with tempfile.TemporaryDirectory(prefix="velmora-docs-") as workdir:
        try:
            port = free_port()
            node = Node(binary, workdir, f"--server.port={port}", "--node.update.enabled=false")
            nodes.append(node)
            check(node.wait_for(STARTED) is not None, "the node starts")
            origin = f"http://{HOST}:{port}"
            seen = asyncio.run(asyncio.wait_for(drive(origin, artefact), timeout=180))

            check(seen["rendered"] and seen["settled"], f"the page renders ({seen['title']})")
            check(seen["title"] == "Velmora Node API", f"with the node's title ({seen['title']})")
            asked = seen["requests"]
            check(origin + "/docs/api-docs" in asked, "the page asks the node for /docs/api-docs")
            check(origin + "/docs/swagger-ui/swagger-ui-bundle.js" in asked, "and loads its script from the node")
            outside = [u for u in asked if foreign(u, origin)]
            check(not outside, f"no request leaves the node ({outside[:5]})")
            check(not any("petstore" in u for u in asked), "no example document is asked for")
            check(os.path.getsize(artefact) > 0, f"the screenshot is kept at {artefact}")

            operations = documented_operations(origin)
            if operations is None:
                print("skip the listing check: the node does not serve /docs/api-docs yet")
            else:
                shown = sorted((m.upper(), p) for m, p in seen["shown"])
                check(operations and shown == operations,
                      f"every documented operation is listed ({len(shown)} shown, {len(operations)} documented)")
                check(seen["tags"] == sorted(seen["tags"]), f"the groups are listed alphabetically ({seen['tags']})")
                servers = requests.get(origin + "/docs/api-docs", timeout=10).json().get("servers", [])
                check(servers[:1] == [{"url": "http://127.0.0.1:7019", "description": "Local node"}],
                      f"on port {port} the document still names the local node on port 7019 ({servers})")
            check(node.stop() == 0, "the node stops")
        except Exception as e:  # a failed step counts, and the node is still stopped
            check(False, f"unexpected {type(e).__name__}: {e}")
        finally:
            kill_all(nodes)
    return tally.finish(nodes)


if __name__ == "__main__":
    sys.exit(main())
