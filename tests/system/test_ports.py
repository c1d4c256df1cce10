"""The port helper of the tests and local networks: a port that some process holds on any loopback address of
either family (127.1.2.3, [::1]), even bound without listening, is never handed out, nor one another process
reserved, nor one in the kernel's ephemeral range; a port that only lingers in TIME_WAIT after its listener closed
counts as free for a node's bind (SO_REUSEADDR), not for a fresh pick."""

import os
import socket
import subprocess
import sys

import ports
from nodeproc import Tally

tally = Tally()
check = tally.check
HERE = os.path.dirname(os.path.abspath(__file__))
ROUNDS = 30


def listener(family, address, listen=True, reuse=False):
    s = socket.socket(family, socket.SOCK_STREAM)
    if reuse:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(address)
    if listen:
        s.listen(4)
    return s


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def unheld(count):
    """Ports of the helper's range that no process holds right now; released again, for the test to occupy."""
    picked = [ports.free_port() for _ in range(count)]
    for p in picked:
        ports.release(p)
    return picked


def held_elsewhere(port):
    """Whether another process can reserve the port while this one holds it."""
    code = f"import sys; sys.path.insert(0, {HERE!r}); import ports; print(ports.reserve({port}))"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=30).stdout.strip()
    return out == "True"


def time_wait_port():
    """A port whose listener is closed while the connection it accepted lingers in TIME_WAIT (the server side
    closed first), as a stopped node leaves its ports."""
    port = unheld(1)[0]
    with listener(socket.AF_INET, ("127.0.0.1", port), reuse=True) as server:
        client = socket.create_connection(("127.0.0.1", port), timeout=5)
        accepted, _ = server.accept()
        accepted.close()
        client.recv(1)
        client.close()
    return port


def main():
    low, high = ports.ephemeral_range()
    check(not any(low <= p <= high for p in ports.candidates()) and len(ports.candidates()) > 1000,
          f"no candidate lies in the ephemeral range {low}-{high}")
    drawn = [ports.free_port() for _ in range(50)]
    check(all(not low <= p <= high and p >= ports.LOWEST for p in drawn), "50 drawn ports lie outside it")
    check(len(set(drawn)) == len(drawn), "a process is never handed the same port twice")
    only = unheld(1)[0]
    check(ports.free_port(among=[only]) == only, "a port drawn from a pool of one is that port")
    try:
        again = ports.free_port(among=[only])
    except RuntimeError:
        again = None
    check(again is None, "a port the process holds is not drawn again, even as the pool's last one")
    ports.release(only)
    check(not held_elsewhere(drawn[0]), "a port this process holds is refused to another process")
    ports.release(drawn[0])
    check(held_elsewhere(drawn[0]), "a released port can be reserved by another process again")

    v4_port, v4_bound_port, v6_port, free = unheld(4)
    occupied = [listener(socket.AF_INET, ("127.1.2.3", v4_port)),
                listener(socket.AF_INET, ("127.1.2.3", v4_bound_port), listen=False, reuse=True)]
    cases = [("listening on 127.1.2.3", v4_port), ("bound with SO_REUSEADDR on 127.1.2.3, not listening",
                                                    v4_bound_port)]
    if ipv6_loopback():
        occupied.append(listener(socket.AF_INET6, ("::1", v6_port)))
        cases.append(("listening on [::1]", v6_port))
    else:
        print("skip the [::1] case: no IPv6 loopback here")
    try:
        for what, port in cases:
            check(not ports.bindable(port), f"a port {what} is not bindable")
        check(not ports.bindable(v4_port, as_node=True) and
              (len(cases) < 3 or not ports.bindable(v6_port, as_node=True)),
              "nor, bound as the node binds, a port another process listens on")
        among = [port for _, port in cases] + [free]
        chosen = set()
        for _ in range(ROUNDS):
            chosen.add(ports.free_port(among))
            ports.release(free)
        check(chosen == {free}, f"of {among}, only the free {free} is ever chosen ({sorted(chosen)})")
        try:
            ports.free_port([port for _, port in cases])
            check(False, "with every candidate taken, no port is handed out")
        except RuntimeError:
            check(True, "with every candidate taken, no port is handed out")
    finally:
        for s in occupied:
            s.close()

    lingering = time_wait_port()
    check(not ports.bindable(lingering), "a port in TIME_WAIT is no fresh pick")
    check(ports.bindable(lingering, as_node=True), "but binds as the node binds it, as a restarted network needs")
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
