#!/usr/bin/env python3
"""Slow, greedy and badly framed clients against quillow-service.

Each attack runs from 127.0.0.2 while a person converts an icon from
127.0.0.1 (one upload, then every image, over fresh connections, twice a
second). For each attack it prints the person's conversion times and
failures, and how soon the service cut the attacking connections. Given two
builds (--before, --after) it runs both in the same run, one after the other,
each on its own free port.

Everything talks to 127.0.0.0/8 only, and every loop is bounded in time.
Run from the repository root:
  python3 bench/http_attacks.py --after build/service/app/quillow-service \
      --before /path/to/older/quillow-service
"""

import argparse
import json
import os
import random
import resource
import selectors
import socket
import statistics
import subprocess
import threading
import time

PERSON = "127.0.0.1"
ATTACKER = "127.0.0.2"
ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "palette.ico")
PERSON_TIMEOUT = 5.0  # a conversion that takes longer counts as failed
BOUNDARY = "-----b0undary"


def free_port():
    with socket.socket() as probe:
        probe.bind((PERSON, 0))
        return probe.getsockname()[1]


def read_reply(sock):
    """One reply framed by Content-Length: (status, body); raises on failure."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the reply")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed inside the body")
        body += chunk
    return int(head.split(b" ")[1]), body


def exchange(port, request, deadline):
    with socket.create_connection((PERSON, port), timeout=max(0.01, deadline - time.monotonic()),
                                  source_address=(PERSON, 0)) as sock:
        sock.sendall(request)
        return read_reply(sock)


def upload_request(icon):
    body = (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files[]\"; "
            f"filename=\"a.ico\"\r\nContent-Type: image/x-icon\r\n\r\n").encode() + icon + \
        f"\r\n--{BOUNDARY}--\r\n".encode()
    return (f"POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: {PERSON}\r\nContent-Type: "
            f"multipart/form-data; boundary={BOUNDARY}\r\nContent-Length: {len(body)}\r\n"
            f"\r\n").encode() + body


def convert_once(port, icon):
    """Seconds for one whole conversion, or None when it failed or took too long."""
    started = time.monotonic()
    deadline = started + PERSON_TIMEOUT
    try:
        status, body = exchange(port, upload_request(icon), deadline)
        if status != 200:
            return None
        job = json.loads(body)[0]
        for image in job["icons"]:
            target = f"/png.php?i={image['index']}&j={job['jobid']}"
            status, _ = exchange(port, f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode(),
                                 deadline)
            if status != 200:
                return None
    except (OSError, ValueError, KeyError, IndexError):
        return None
    elapsed = time.monotonic() - started
    return elapsed if elapsed <= PERSON_TIMEOUT else None


class Person(threading.Thread):
    def __init__(self, port, icon, start_after, stop_at):
        super().__init__(daemon=True)
        self.port, self.icon, self.start_after, self.stop_at = port, icon, start_after, stop_at
        self.times, self.failures = [], 0

    def run(self):
        time.sleep(self.start_after)
        while time.monotonic() < self.stop_at:
            took = convert_once(self.port, self.icon)
            if took is None:
                self.failures += 1
            else:
                self.times.append(took)
            time.sleep(0.5)

    def summary(self):
        if not self.times:
            return f"all {self.failures} failed"
        median = statistics.median(self.times) * 1000
        worst = max(self.times) * 1000
        return f"{median:.1f} ms median, {worst:.0f} ms max, {self.failures} of " \
            f"{self.failures + len(self.times)} failed"


class Attack:
    """Non-blocking attacking connections from ATTACKER, each with a script:
    a first send at connect, then `more(conn)` bytes every `interval` seconds.
    Records when the service cut each one (end of stream, reset, or a reply
    followed by the end)."""

    def __init__(self, port):
        self.port = port
        self.selector = selectors.DefaultSelector()
        self.open = {}
        self.cut_after = []  # seconds from connect to the service's cut

    def connect(self, first_bytes, interval, more):
        sock = socket.socket()
        sock.setblocking(False)
        sock.bind((ATTACKER, 0))
        try:
            sock.connect((PERSON, self.port))
        except BlockingIOError:
            pass
        conn = {"sock": sock, "pending": first_bytes, "opened": time.monotonic(),
                "next": time.monotonic() + interval(), "interval": interval, "more": more,
                "received": b"", "first_reply": None}
        self.open[sock] = conn
        self.selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE, conn)

    def close(self, conn, cut):
        sock = conn["sock"]
        if cut:
            conn["cut_after"] = time.monotonic() - conn["opened"]
            self.cut_after.append(conn["cut_after"])
        self.selector.unregister(sock)
        sock.close()
        del self.open[sock]

    def step(self, until):
        now = time.monotonic()
        for conn in list(self.open.values()):
            if now >= conn["next"]:
                conn["pending"] += conn["more"](conn)
                conn["next"] = now + conn["interval"]()
                if conn["pending"]:
                    self.selector.modify(conn["sock"], selectors.EVENT_READ | selectors.EVENT_WRITE,
                                         conn)
        for key, events in self.selector.select(timeout=max(0.0, min(0.05, until - now))):
            conn = key.data
            try:
                if events & selectors.EVENT_READ:
                    data = conn["sock"].recv(65536)
                    if not data:
                        self.close(conn, cut=True)
                        continue
                    if conn["first_reply"] is None:
                        conn["first_reply"] = time.monotonic() - conn["opened"]
                    conn["received"] += data
                if events & selectors.EVENT_WRITE and conn["pending"]:
                    sent = conn["sock"].send(conn["pending"])
                    conn["pending"] = conn["pending"][sent:]
            except OSError:
                self.close(conn, cut=True)
                continue
            wanted = selectors.EVENT_READ | (selectors.EVENT_WRITE if conn["pending"] else 0)
            self.selector.modify(conn["sock"], wanted, conn)

    def run_until(self, until, refill=None):
        while time.monotonic() < until:
            if refill:
                refill(self)
            self.step(until)

    def finish(self):
        for conn in list(self.open.values()):
            self.close(conn, cut=False)

    def cut_summary(self, total):
        cut = sorted(self.cut_after)
        if not cut:
            return f"none of {total} cut"
        at_once = sum(1 for t in cut if t < 0.5)
        later = [t for t in cut if t >= 0.5]
        text = f"{len(cut)} of {total} cut ({at_once} at once"
        if later:
            text += f"; the others after {statistics.median(later):.1f} s median, " \
                    f"{max(later):.1f} s max"
        return text + ")"


def slow_headers(port, seconds):
    """1,030 connections sending one header byte every 5 to 8 s."""
    rng = random.Random(1)
    attack = Attack(port)
    count = 1030
    for _ in range(count):
        attack.connect(b"G", lambda: rng.uniform(5, 8), lambda conn: b"X")
    attack.run_until(time.monotonic() + seconds)
    summary = attack.cut_summary(count)
    attack.finish()
    return summary


def upload_head(length):
    return (f"POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
            f"boundary={BOUNDARY}\r\nContent-Length: {length}\r\n\r\n").encode()


def slow_posts(port, seconds):
    """64 uploads that each declare 2 MiB and send 1 KiB a second."""
    attack = Attack(port)
    count = 64
    for _ in range(count):
        attack.connect(upload_head(2 << 20), lambda: 1.0, lambda conn: b"x" * 1024)
    attack.run_until(time.monotonic() + seconds)
    summary = attack.cut_summary(count)
    attack.finish()
    return summary


def stalled_posts(port, seconds):
    """64 uploads of 2 MiB that send all but their last byte, then wait."""
    attack = Attack(port)
    count = 64
    length = 2 << 20
    for _ in range(count):
        attack.connect(upload_head(length) + b"x" * (length - 1), lambda: 3600.0, lambda conn: b"")
    attack.run_until(time.monotonic() + seconds)
    summary = attack.cut_summary(count)
    attack.finish()
    return summary


def many_parameters_request():
    query = "&".join(f"k{i}=v" for i in range(470))
    return f"GET /healthz?{query} HTTP/1.1\r\nHost: x\r\n\r\n".encode()


def parameter_flood(port, seconds):
    """1,030 connections at a time, each a request with 470 query parameters;
    each one that ends is replaced."""
    attack = Attack(port)
    count = 1030
    request = many_parameters_request()
    opened = [0]

    def refill(a):
        while len(a.open) < count:
            a.connect(request, lambda: 3600.0, lambda conn: b"")
            opened[0] += 1

    attack.run_until(time.monotonic() + seconds, refill)
    summary = attack.cut_summary(opened[0])
    attack.finish()
    return summary


# A chunked body of one byte, then a second request: a server that reads the
# body otherwise than a proxy in front answers that one too.
SMUGGLED = b"1\r\nx\r\n0\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
UPLOAD_START = (b"POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                b"boundary=B\r\n")
FRAMING_CASES = [
    ("Content-Length and Transfer-Encoding, a request smuggled after the body",
     UPLOAD_START + b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + SMUGGLED),
    ("two different Content-Length values",
     b"GET /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n"),
    ("unknown Transfer-Encoding",
     UPLOAD_START + b"Transfer-Encoding: gzip\r\n\r\n" + SMUGGLED),
    ("470 query parameters", many_parameters_request()),
    ("600 header fields",
     b"GET /healthz HTTP/1.1\r\nHost: x\r\n" +
     b"".join(f"X-{i}: v\r\n".encode() for i in range(600)) + b"\r\n"),
]


def framing_cases(port, seconds):
    """Each case on its own connection, all at once: the replies (how many,
    the first status, how soon) and whether the connection was closed."""
    attack = Attack(port)
    for _, request in FRAMING_CASES:
        attack.connect(request, lambda: 3600.0, lambda conn: b"")
    conns = list(attack.open.values())
    attack.run_until(time.monotonic() + seconds)
    rows = []
    for (name, _), conn in zip(FRAMING_CASES, conns):
        received = conn["received"]
        replies = received.count(b"HTTP/1.1 ")
        status = received.split(b"\r\n", 1)[0][9:12].decode() if received else "none"
        first = conn["first_reply"]
        when = f"{first:.2f} s" if first is not None else "-"
        closed = f"closed after {conn['cut_after']:.2f} s" if "cut_after" in conn else "left open"
        rows.append(f"{name}: {status} after {when}, {replies} replies, {closed}")
    attack.finish()
    return rows


def wait_until_up(port, deadline):
    while time.monotonic() < deadline:
        try:
            status, _ = exchange(port, b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", deadline)
            if status == 200:
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("the service did not answer")


def measure(binary, label, icon, windows):
    port = free_port()
    service = subprocess.Popen([binary, "--listen", f"{PERSON}:{port}", "--quiet"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    results = {}
    try:
        wait_until_up(port, time.monotonic() + 10)
        attacks = [("no attack", None), ("slow headers", slow_headers),
                   ("slow POSTs", slow_posts), ("stalled POSTs", stalled_posts),
                   ("query parameter flood", parameter_flood)]
        if windows.get("framing only"):
            attacks = []
        for name, attack in attacks:
            seconds = windows.get(name, windows["default"])
            person = Person(port, icon, 1.0, time.monotonic() + seconds)
            person.start()
            if attack is None:
                time.sleep(seconds)
                cut = "-"
            else:
                cut = attack(port, seconds)
            person.join(timeout=PERSON_TIMEOUT + 5)
            results[name] = (person.summary(), cut)
            print(f"[{label}] {name}: person {results[name][0]}; attackers: {cut}", flush=True)
            # The service drops what the attack left before the next one.
            wait_until_up(port, time.monotonic() + 30)
            time.sleep(1)
        results["framing"] = framing_cases(port, windows["framing"])
        for row in results["framing"]:
            print(f"[{label}] {row}", flush=True)
    finally:
        service.terminate()
        try:
            service.wait(timeout=30)
        except subprocess.TimeoutExpired:
            service.kill()
            service.wait()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--after", required=True, help="quillow-service to measure")
    parser.add_argument("--before", help="an older quillow-service, measured in the same run")
    parser.add_argument("--seconds", type=float, default=15, help="window of most attacks")
    parser.add_argument("--quick", action="store_true", help="3 s windows, to try the script")
    parser.add_argument("--framing-only", action="store_true", help="only the framing cases")
    args = parser.parse_args()
    # One descriptor per attacking connection, and as many in the service.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    with open(ICON, "rb") as f:
        icon = f.read()
    # The slow POSTs are cut by the 60 s request deadline at the soonest.
    windows = {"default": args.seconds, "slow POSTs": max(args.seconds, 65.0),
               "framing": 12.0}
    if args.quick:
        windows = {"default": 3.0, "framing": 3.0}
    windows["framing only"] = args.framing_only
    runs = []
    if args.before:
        runs.append(("before", measure(args.before, "before", icon, windows)))
    runs.append(("after", measure(args.after, "after", icon, windows)))
    print()
    for name in ["no attack", "slow headers", "slow POSTs", "stalled POSTs",
                 "query parameter flood"]:
        for label, results in runs:
            if name not in results:
                continue
            person, cut = results[name]
            print(f"| {name} | {label} | {person} | {cut} |")
    for label, results in runs:
        for row in results["framing"]:
            print(f"| framing | {label} | {row} |")


if __name__ == "__main__":
    main()
