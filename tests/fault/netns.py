"""Hosts in network namespaces for the fault tests. Each host is a namespace of its own with one veth link to a
bridge that lives in a further namespace, so that no test packet ever enters the machine's own network stack.
Partitions are nftables tables inside the hosts; delay is a vde hub and a wirefilter spliced into each host's
link. Every namespace carries one name prefix: Lab.clear(prefix) removes what an earlier, interrupted run of
the same prefix left behind, and Lab.close() removes everything, processes inside the namespaces included."""

import os
import select
import shutil
import signal
import subprocess
import time

SUBNET = "198.18.0"  # the benchmarking range: on no real network, and only inside these namespaces
FIRST = 10
TABLE = "velmora_partition"
TOOLS = ("ip", "nft", "vde_switch", "wirefilter")


class Unavailable(Exception):
    """The namespaces cannot be made here (not root, or no right to make them)."""


def run(*argv, stdin=None, check=True):
    done = subprocess.run(argv, input=stdin, capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} failed ({done.returncode}): {done.stderr.strip()}")
    return done


def namespaces():
    out = run("ip", "netns", "list", check=False).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def pids_in(ns):
    out = run("ip", "netns", "pids", ns, check=False).stdout
    return [int(p) for p in out.split() if p.isdigit()]


def kill_inside(ns, timeout=10):
    """SIGKILLs every process of the namespace and waits until none is left."""
    deadline = time.monotonic() + timeout
    while True:
        pids = pids_in(ns)
        if not pids or time.monotonic() > deadline:
            return not pids
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.1)


class Lab:
    """A bridge namespace "<prefix>-sw" and hosts "<prefix>-h<i>" at 198.18.0.<10 + i>."""

    def __init__(self, prefix, count, workdir):
        self.prefix = prefix
        self.count = count
        self.workdir = workdir
        self.switch = f"{prefix}-sw"
        self.hosts = [f"{prefix}-h{i}" for i in range(count)]
        self.addresses = [f"{SUBNET}.{FIRST + i}" for i in range(count)]
        self.macs = [f"02:00:c6:12:00:{FIRST + i:02x}" for i in range(count)]
        self.delayed = False

    @staticmethod
    def check_tools():
        """The names of the programs this module needs that are not installed."""
        return [t for t in TOOLS if shutil.which(t) is None]

    @staticmethod
    def clear(prefix):
        """Removes the namespaces of the prefix and everything running inside them."""
        for ns in namespaces():
            if ns.startswith(prefix + "-"):
                kill_inside(ns)
                run("ip", "netns", "del", ns, check=False)

    def open(self):
        if os.geteuid() != 0:
            raise Unavailable(f"network namespaces need root (running as uid {os.geteuid()})")
        Lab.clear(self.prefix)
        probe = run("ip", "netns", "add", self.switch, check=False)
        if probe.returncode != 0:
            raise Unavailable(f"ip netns add {self.switch}: {probe.stderr.strip()}")
        try:
            self._wire()
        except BaseException:
            self.close()
            raise
        return self

    def _wire(self):
        sw = ("ip", "-n", self.switch)
        run(*sw, "link", "add", "br0", "type", "bridge")
        run(*sw, "link", "set", "br0", "up")
        for i, ns in enumerate(self.hosts):
            run("ip", "netns", "add", ns)
            run("ip", "link", "add", "eth0", "netns", ns, "address", self.macs[i], "type", "veth", "peer", "name",
                f"v{i}", "netns", self.switch)
            run("ip", "-n", ns, "addr", "add", f"{self.addresses[i]}/24", "dev", "eth0")
            run("ip", "-n", ns, "link", "set", "lo", "up")
            run("ip", "-n", ns, "link", "set", "eth0", "up")
            run(*sw, "link", "set", f"v{i}", "master", "br0")
            run(*sw, "link", "set", f"v{i}", "up")
        # Fixed neighbours: address resolution never waits behind a delayed link.
        for i, ns in enumerate(self.hosts):
            for j in range(self.count):
                if j != i:
                    run("ip", "-n", ns, "neigh", "replace", self.addresses[j], "lladdr", self.macs[j], "dev", "eth0",
                        "nud", "permanent")

    def close(self):
        """Ends every process inside the namespaces and deletes them; the veth pairs, bridges, taps and nftables
        tables go with them."""
        for ns in [*self.hosts, self.switch]:
            kill_inside(ns)
        for ns in [*self.hosts, self.switch]:
            run("ip", "netns", "del", ns, check=False)
        left = [ns for ns in namespaces() if ns.startswith(self.prefix + "-")]
        return not left

    def command(self, i, argv):
        """The argv that runs a program inside host i (ip netns exec replaces itself with the program)."""
        return ["ip", "netns", "exec", self.hosts[i], *argv]

    def partition(self, *groups):
        """Drops every IP packet between hosts of different groups, in both directions, from now on; senders
        are not told."""
        side = {}
        for g, members in enumerate(groups):
            for i in members:
                side[i] = g
        for i, ns in enumerate(self.hosts):
            others = [self.addresses[j] for j in range(self.count) if side.get(j) != side.get(i)]
            run("ip", "netns", "exec", ns, "nft", "delete", "table", "inet", TABLE, check=False)
            if not others:
                continue
            cut = ", ".join(others)
            # Dropped where they arrive, like a cut cable: a sender dropping on output would get EPERM at once.
            rules = (f"table inet {TABLE} {{\n"
                     f"  chain in {{ type filter hook input priority 0; policy accept; ip saddr {{ {cut} }} drop; }}\n"
                     f"}}\n")
            run("ip", "netns", "exec", ns, "nft", "-f", "-", stdin=rules)

    def heal(self):
        for ns in self.hosts:
            run("ip", "netns", "exec", ns, "nft", "delete", "table", "inet", TABLE, check=False)

    def delay(self, ms, jitter):
        """Delays every packet on each host's link by ms +- jitter (uniform), both ways. Between two hosts a packet
        crosses two such links."""
        for i in range(self.count):
            self.delay_path(i, ms, jitter)
            self.route(i, True)
        self.delayed = True

    def delay_path(self, i, ms, jitter):
        """Builds host i a delayed way to the bridge, not yet used: a bridge d<i> with tap a<i>, a vde hub on that
        tap feeding a wirefilter (ms +- jitter, uniform, both ways) whose other end is tap b<i> on the shared
        bridge."""
        sw = ("ip", "-n", self.switch)
        sock = os.path.join(self.workdir, f"vde{i}")
        run(*sw, "link", "add", f"d{i}", "type", "bridge")
        run(*sw, "link", "set", f"d{i}", "up")
        for tap in (f"a{i}", f"b{i}"):
            run(*sw, "tuntap", "add", tap, "mode", "tap")
            run(*sw, "link", "set", tap, "up")
        run(*sw, "link", "set", f"b{i}", "master", "br0")
        run(*sw, "link", "set", f"a{i}", "master", f"d{i}")
        with open(os.path.join(self.workdir, f"vde_switch{i}.log"), "w") as log:
            subprocess.run(["ip", "netns", "exec", self.switch, "vde_switch", "--daemon", "--hub", "--tap",
                            f"a{i}", "--sock", sock], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                           check=True, timeout=30)
        # wirefilter ends when its standard input closes; the sleep keeps it open.
        with open(os.path.join(self.workdir, f"wirefilter{i}.log"), "w") as log:
            subprocess.run(["ip", "netns", "exec", self.switch, "setsid", "-f", "sh", "-c",
                            f"sleep infinity | wirefilter -v {sock}:tap://b{i} -d {ms}+{jitter}"],
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, check=True, timeout=30)

    def route(self, i, delayed):
        """Moves host i's link onto its delayed way (delay_path) or back onto the shared bridge; the link is cut
        only for the moment of the move, and packets already in the wirefilter still arrive."""
        sw = ("ip", "-n", self.switch)
        run(*sw, "link", "set", f"v{i}", "nomaster")
        run(*sw, "link", "set", f"v{i}", "master", f"d{i}" if delayed else "br0")

    def start_sntp(self, i, script, port=123, timeout=20):
        """An SNTP responder on the loopback of host i; returns its process once it serves."""
        proc = subprocess.Popen(self.command(i, ["python3", script, "--port", str(port)]), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        ready, _, _ = select.select([proc.stdout], [], [], timeout)
        line = proc.stdout.readline() if ready else ""
        if "SNTP responder on" not in line:
            proc.kill()
            proc.wait()
            raise RuntimeError(f"the SNTP responder in {self.hosts[i]} did not start: {line.strip()!r}")
        return proc

    def round_trip_ms(self, a, b, count=20, port=5599):
        """Round trips in ms of small UDP datagrams from host a to an echo on host b (None for a lost one)."""
        echo = ("import socket\n"
                "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                f"s.bind(('{self.addresses[b]}', {port})); s.settimeout(10)\n"
                "try:\n"
                "    while True:\n"
                "        d, peer = s.recvfrom(64)\n"
                "        s.sendto(d, peer)\n"
                "except socket.timeout:\n"
                "    pass\n")
        probe = ("import socket, time\n"
                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(3)\n"
                 f"for n in range({count}):\n"
                 "    t = time.monotonic()\n"
                 "    try:\n"
                 f"        s.sendto(b'%d' % n, ('{self.addresses[b]}', {port}))\n"
                 "        while s.recv(64) != b'%d' % n:\n"
                 "            pass\n"
                 "        print(round((time.monotonic() - t) * 1000))\n"
                 "    except OSError:\n"
                 "        print('lost')\n")
        server = subprocess.Popen(self.command(b, ["python3", "-c", echo]), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.5)
            out = subprocess.run(self.command(a, ["python3", "-c", probe]), capture_output=True, text=True,
                                 timeout=count * 4 + 10).stdout
        finally:
            server.kill()
            server.wait()
        return [None if v == "lost" else int(v) for v in out.split()]
