"""A small SNTP server on 127.0.0.1 for system tests and local networks: answers every client request with its
own clock moved by a chosen offset. Run it as a program, or start it on a thread of the test process:

    python3 tests/system/sntp_responder.py [--port N] [--offset-ms MS]

prints "SNTP responder on 127.0.0.1:<port>" and serves until interrupted."""

import argparse
import socket
import struct
import sys
import threading
import time

NTP_UNIX_DELTA = 2208988800
PACKET = 48


def ntp_timestamp(unix_seconds):
    """The 64-bit NTP timestamp of a Unix time; the seconds wrap into the next era in 2036."""
    seconds = int(unix_seconds // 1)
    fraction = int((unix_seconds - seconds) * (1 << 32)) & 0xFFFFFFFF
    return (((seconds + NTP_UNIX_DELTA) & 0xFFFFFFFF) << 32) | fraction


class SntpResponder:
    """Serves on its own daemon thread until stop(); bound to loopback only."""

    def __init__(self, port=0, offset_ms=0):
        self.offset_ms = offset_ms
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def entry(self):
        """The node.ntp-servers entry that names this responder."""
        return f"127.0.0.1:{self.port}"

    def _serve(self):
        while not self.stopped.is_set():
            try:
                data, peer = self.sock.recvfrom(512)
            except socket.timeout:
                continue
            except OSError:
                return
            if len(data) < PACKET or data[0] & 0x07 != 3:
                continue
            now = ntp_timestamp(time.time() + self.offset_ms / 1000.0)
            # No leap warning, version 3, server mode; stratum 2; the client's transmit time as the originate.
            answer = struct.pack("!BBbb4s4s4sQQQQ", 0x1C, 2, 6, -20, b"\0" * 4, b"\0" * 4, b"LOCL", now,
                                 int.from_bytes(data[40:48], "big"), now, now)
            try:
                self.sock.sendto(answer, peer)
            except OSError:
                pass

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=2)
        self.sock.close()


_shared = None
_shared_lock = threading.Lock()


def shared():
    """One responder for the whole test process, started at first use."""
    global _shared
    with _shared_lock:
        if _shared is None:
            _shared = SntpResponder()
        return _shared


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--offset-ms", type=int, default=0)
    args = parser.parse_args()
    responder = SntpResponder(args.port, args.offset_ms)
    print(f"SNTP responder on {responder.entry}", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        responder.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
