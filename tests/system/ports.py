"""TCP ports for test nodes, local networks and the tests' PostgreSQL server, from one place.

A port handed out here lies outside the kernel's ephemeral range (where an outgoing connection or a listener on
port 0 of any process could take it between this check and the node's bind), binds on the wildcard address of
both families just as the node binds it, and stays reserved by a lock file per port for as long as the process
that took it runs, so that two test runs or local networks side by side never hand out the same port.

As a program it prints one such port (the lock ends with it: for a caller that binds the port at once):

    python3 tests/system/ports.py
"""

import errno
import fcntl
import os
import random
import socket
import sys
import tempfile

LOWEST = 10000
LOCK_DIR = os.path.join(tempfile.gettempdir(), "velmora-test-ports")
FALLBACK_EPHEMERAL = (32768, 60999)

_held = {}  # port -> its open lock file, kept until the process ends or release()


def ephemeral_range():
    """(low, high) of the kernel's ephemeral port range."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
            return low, high
    except (OSError, ValueError):
        return FALLBACK_EPHEMERAL


def candidates():
    """Every port this helper may hand out: from LOWEST up, the ephemeral range left out."""
    low, high = ephemeral_range()
    return [p for p in range(LOWEST, 65536) if not low <= p <= high]


def bindable(port, as_node=False):
    """True when a listener could take the port on 0.0.0.0 and on [::] (dual stack), the addresses the node
    listens on. By default without SO_REUSEADDR, so that any socket bound to the port on any address, even one
    that does not listen yet or lingers in TIME_WAIT, counts as taking it: a port handed out is untouched.
    as_node binds with SO_REUSEADDR as the node does, which passes over the TIME_WAIT connections a network just
    stopped leaves on its own ports and still fails on any listener."""
    attempts = [(socket.AF_INET, ("0.0.0.0", port))]
    if socket.has_ipv6:
        attempts.append((socket.AF_INET6, ("::", port)))
    for family, address in attempts:
        try:
            s = socket.socket(family, socket.SOCK_STREAM)
        except OSError:
            continue  # no IPv6 on this machine: the node falls back to IPv4 too
        try:
            if as_node:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            if family == socket.AF_INET6:
                s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            s.bind(address)
            if as_node:
                s.listen(1)  # two SO_REUSEADDR sockets may share a port until one of them listens
        except OSError as e:
            if family == socket.AF_INET6 and e.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT):
                continue
            return False
        finally:
            s.close()
    return True


def reserve(port, as_node=False):
    """Takes the port's lock for this process when no other process holds it and the port is bindable (see
    bindable); True then. A port this process already holds counts as its own."""
    if port in _held:
        return True
    os.makedirs(LOCK_DIR, exist_ok=True)
    lock = open(os.path.join(LOCK_DIR, str(port)), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        lock.close()
        return False
    if not bindable(port, as_node):
        lock.close()
        return False
    _held[port] = lock
    return True


def release(port):
    """Gives a reserved port back before the process ends."""
    lock = _held.pop(port, None)
    if lock is not None:
        lock.close()


def free_port(among=None):
    """A port newly reserved for this process (see reserve) drawn at random from among (default: candidates()):
    never one it already holds, which another of its nodes may be using."""
    pool = [p for p in (candidates() if among is None else among) if p not in _held]
    random.Random(os.urandom(16)).shuffle(pool)  # seeded apart per call, so processes draw apart
    for port in pool[:4000]:
        if reserve(port):
            return port
    raise RuntimeError("no free TCP port outside the ephemeral range")


if __name__ == "__main__":
    print(free_port())
    sys.exit(0)
