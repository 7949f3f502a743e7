#!/usr/bin/env python3
"""Memory, CPU and fairness bounds of quillow-service under attack.

Each attack runs in a process of its own from 127.0.0.2 (or many 127.0.1.x
addresses) against a fresh service, while a person converts a small icon
from 127.0.0.1 over fresh connections; a person and an attacker in one
Python process would slow the person by the attacker's own work. For each
attack it prints the person's conversions (succeeded, median), the
service's peak resident memory (VmHWM) and, where the attack is one costly
request, the service's CPU time for it. Given two builds (--before,
--after) it measures both in the same run.

Everything talks to 127.0.0.0/8 only, and every loop is bounded in time.
Run from the repository root:
  python3 bench/bounds_attacks.py --after build/service/app/quillow-service \
      --before /tmp/before/service/server/quillow-service
"""

import argparse
import json
import multiprocessing
import os
import random
import re
import resource
import socket
import statistics
import struct
import subprocess
import threading
import time
import zlib

from http_attacks import read_reply  # one reader of a Content-Length reply for both benches

PERSON = "127.0.0.1"
ATTACKER = "127.0.0.2"
BOUNDARY = "-----b0undary"
PERSON_TIMEOUT = 5.0


# Icons, built here -------------------------------------------------------

def ico(entries):
    """entries: (width, height, bit_count, bytes)"""
    header = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory, data = b"", b""
    for width, height, bits, body in entries:
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bits, len(body),
                                 offset + len(data))
        data += body
    return header + directory + data


def png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + \
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9)) + \
        chunk(b"IEND", b"")


def small_icon():
    side = 32
    pixels = bytes((x * 7 + y) % 256 for y in range(side) for x in range(side * 4))
    header = struct.pack("<IiiHHIIiiII", 40, side, 2 * side, 1, 32, 0, 0, 0, 0, 0, 0)
    return ico([(side, side, 32, header + pixels + b"\0" * (side * 4))])


def costly_to_encode_icon():
    """2 MiB: 250 bitmaps of 256 x 256 noise, some 3 s of CPU to encode as RGBA."""
    rng = random.Random(19)
    header = struct.pack("<IiiHHIIiiII", 40, 256, 512, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = struct.pack("<II", 0, 0xFFFFFF)
    return ico([(0, 0, 1, header + palette + rng.randbytes(32 * 256)) for _ in range(250)])


def large_png_icon():
    """65 KB: a 4096² RGBA PNG entry, ~160 ms of CPU to check."""
    return ico([(0, 0, 32, png(4096, 4096, (b"\0" + b"\0" * 4096 * 4) * 4096))])


def largest_bitmap_icon():
    """2 MiB: a 4096x4080 1-bit bitmap of noise, the most pixels an upload carries."""
    width, height = 4096, 4080
    row_bytes = width // 8
    bits = random.Random(18).randbytes(row_bytes * height)  # noise: the encoder's worst case
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 1, 0, 0, 0, 0, 2, 0)
    palette = struct.pack("<II", 0, 0xFFFFFF)
    return ico([(0, 0, 1, header + palette + bits)])


# HTTP over raw sockets ------------------------------------------------------

def form(path, files):
    body = b""
    for i, data in enumerate(files):
        body += (f"--{BOUNDARY}\r\nContent-Disposition: form-data; name=\"files[]\"; "
                 f"filename=\"f{i}.ico\"\r\nContent-Type: image/x-icon\r\n\r\n").encode() + data + b"\r\n"
    body += f"--{BOUNDARY}--\r\n".encode()
    return (f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
            f"boundary={BOUNDARY}\r\nContent-Length: {len(body)}\r\n\r\n").encode() + body


IP_BIND_ADDRESS_NO_PORT = 24  # Linux; not named by the socket module


def get(target):
    return f"GET {target} HTTP/1.1\r\nHost: x\r\n\r\n".encode()


def connect(port, source, timeout=10.0, receive_buffer=0):
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    sock = socket.socket(family)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(timeout)
    if family == socket.AF_INET:
        # The port is picked at connect, per destination: after a flood,
        # ports bound on their own run out while the floods' linger.
        sock.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
    sock.bind((source, 0))
    sock.connect(("::1" if family == socket.AF_INET6 else PERSON, port))
    return sock


def exchange(port, request, source=PERSON, timeout=PERSON_TIMEOUT):
    with connect(port, source, timeout) as sock:
        sock.sendall(request)
        return read_reply(sock)


def convert_once(port, icon, source=PERSON):
    started = time.monotonic()
    try:
        status, body = exchange(port, form("/cgi-bin/upload.pl", [icon]), source)
        if status != 200:
            return None
        job = json.loads(body)[0]
        for image in job["icons"]:
            status, _ = exchange(port, get(f"/png.php?i={image['index']}&j={job['jobid']}"),
                                 source)
            if status != 200:
                return None
    except (OSError, ValueError, KeyError, IndexError):
        return None
    took = time.monotonic() - started
    return took if took <= PERSON_TIMEOUT else None


def person(port, count, pause=0.1, source=PERSON):
    icon = small_icon()
    times, failed = [], 0
    for _ in range(count):
        took = convert_once(port, icon, source)
        if took is None:
            failed += 1
        else:
            times.append(took * 1000)
        time.sleep(pause)
    return times, failed


# The service ------------------------------------------------------------------

def free_port():
    with socket.socket() as probe:
        probe.bind((PERSON, 0))
        return probe.getsockname()[1]


class Service:
    def __init__(self, binary, arguments, dual_stack=False):
        self.port = free_port()
        if dual_stack:
            # As the socket unit gives it: AF_INET6 on [::], IPv4 peers v4-mapped,
            # handed over as systemd does (descriptor 3, LISTEN_FDS, LISTEN_PID).
            listener = socket.socket(socket.AF_INET6)
            listener.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            listener.bind(("::", 0))
            listener.listen(512)
            self.port = listener.getsockname()[1]
            if listener.fileno() != 3:
                os.dup2(listener.fileno(), 3, inheritable=True)
                listener.close()
            else:
                os.set_inheritable(3, True)
                listener.detach()
            command = ["sh", "-c", 'LISTEN_FDS=1 LISTEN_PID=$$ exec "$0" "$@"', binary, "--quiet",
                       *arguments]
            self.process = subprocess.Popen(command, pass_fds=(3,), stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(3)
        else:
            self.process = subprocess.Popen(
                [binary, "--listen", f"{PERSON}:{self.port}", "--quiet", *arguments],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                if exchange(self.port, get("/healthz"))[0] == 200:
                    return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("the service did not answer")

    def figure(self, name):
        with open(f"/proc/{self.process.pid}/status") as status:
            for line in status:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) / 1024
        return 0

    def peak_mib(self):
        return self.figure("VmHWM")

    def cpu_ms(self):
        with open(f"/proc/{self.process.pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# Attacks, each run in a process of its own -----------------------------------

def hold_forever(held):
    time.sleep(3600)
    del held


def zip_readers(port, job, addresses, count):
    held = []
    for a in range(addresses):
        source = ATTACKER if addresses == 1 else f"127.0.2.{a + 1}"
        for _ in range(count):
            try:
                sock = connect(port, source, receive_buffer=4096)
                sock.sendall(get(f"/zip?j={job}&name=a.ico"))
                held.append(sock)
            except OSError:
                pass
    hold_forever(held)


def stalled_uploads(port, count):
    request = form("/cgi-bin/upload.pl", [b"x" * (2 * 1024 * 1024 - 400)])
    held = []
    for _ in range(count):
        try:
            sock = connect(port, ATTACKER)
            sock.sendall(request[:-1])
            held.append(sock)
        except OSError:
            pass
    hold_forever(held)


def upload_flood(port, icon, in_flight, seconds):
    request = form("/cgi-bin/upload.pl", [icon])
    stop = time.monotonic() + seconds

    def sender():
        while time.monotonic() < stop:
            try:
                exchange(port, request, ATTACKER, 30)
            except OSError:
                time.sleep(0.01)
    threads = [threading.Thread(target=sender, daemon=True) for _ in range(in_flight)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    hold_forever([])


def keep_alive_holders(port, addresses, each):
    held = []
    for a in range(addresses):
        for _ in range(each):
            try:
                sock = connect(port, f"127.0.1.{a + 10}", receive_buffer=4096)
                sock.sendall(get("/healthz"))
                read_reply(sock)
                held.append(sock)
            except OSError:
                pass
    hold_forever(held)


def start_attack(target, *args):
    attack = multiprocessing.Process(target=target, args=args, daemon=True)
    attack.start()
    return attack


def summary(times, failed):
    total = len(times) + failed
    if not times:
        return f"0/{total}", "-"
    return f"{len(times)}/{total}", f"{statistics.median(times):.1f} ms"


def measure(binary, label, quick):
    flood_seconds = 6 if quick else 20
    rows = []

    def row(name, service, run=None, cpu=None):
        ok, p50 = summary(*run) if run else ("-", "-")
        figures = (name, label, ok, p50, f"{service.peak_mib():.0f}",
                   f"{cpu:.0f}" if cpu is not None else "-")
        rows.append(figures)
        print("| " + " | ".join(figures) + " |", flush=True)

    # None: the person alone.
    service = Service(binary, [])
    try:
        row("none", service, person(service.port, 20))
    finally:
        service.stop()

    # /zip readers that never read, after one upload of the largest bitmap.
    for addresses in (1, 4):
        service = Service(binary, [])
        try:
            status, body = exchange(service.port, form("/cgi-bin/upload.pl",
                                                       [largest_bitmap_icon()]), ATTACKER, 30)
            job = json.loads(body)[0]["jobid"] if status == 200 else "0" * 32
            attack = start_attack(zip_readers, service.port, job, addresses, 250)
            time.sleep(3 if quick else 6)
            run = person(service.port, 20)
            row(f"/zip: {addresses} × 250 readers that never read", service, run)
            attack.kill()
        finally:
            service.stop()

    # Three stalled 2 MiB uploads on the dual-stack socket, person by IPv4 and IPv6.
    service = Service(binary, [], dual_stack=True)
    try:
        attack = start_attack(stalled_uploads, service.port, 3)
        time.sleep(2)
        row("dual stack: 3 stalled uploads; person by IPv4", service,
            person(service.port, 5, 0.2))
        row("dual stack: 3 stalled uploads; person by IPv6 (::1)", service,
            person(service.port, 5, 0.2, "::1"))
        attack.kill()
    finally:
        service.stop()

    # Costly honest uploads from one address, then the largest bitmap, as
    # many at once as the flood holds.
    floods = [("costly PNG-entry uploads", large_png_icon, 40 if quick else 92, 0.1),
              ("largest bitmaps", largest_bitmap_icon, 20, 0.2)]
    for flood, icon, person_count, person_pause in floods:
        for in_flight in (64, 256):
            service = Service(binary, [])
            try:
                attack = start_attack(upload_flood, service.port, icon(), in_flight, flood_seconds)
                time.sleep(1)
                run = person(service.port, person_count, person_pause)
                row(f"{in_flight} {flood} in flight", service, run)
                attack.kill()
            finally:
                service.stop()

    # CPU of one request.
    service = Service(binary, [])
    try:
        before = service.cpu_ms()
        status, body = exchange(service.port, form("/cgi-bin/upload.pl", [largest_bitmap_icon()]),
                                ATTACKER, 60)
        if status == 200:
            job = json.loads(body)[0]
            for image in job["icons"]:
                exchange(service.port, get(f"/png.php?i={image['index']}&j={job['jobid']}"),
                         ATTACKER, 60)
        time.sleep(0.5)
        row("CPU: one largest-bitmap upload and its download", service, None,
            service.cpu_ms() - before)
        before = service.cpu_ms()
        status, body = exchange(service.port, form("/cgi-bin/upload.pl", [costly_to_encode_icon()]),
                                ATTACKER, 60)
        served = 0
        if status == 200:
            job = json.loads(body)[0]
            for image in job["icons"]:
                got, _ = exchange(service.port,
                                  get(f"/png.php?i={image['index']}&j={job['jobid']}"), ATTACKER, 60)
                served += got == 200
        time.sleep(0.5)
        row(f"CPU: one upload of 250 256-px noise bitmaps and its downloads ({served} served)",
            service, None, service.cpu_ms() - before)
        before = service.cpu_ms()
        status, body = exchange(service.port, form("/convert", [large_png_icon()] * 32),
                                ATTACKER, 60)
        time.sleep(0.5)
        row(f"CPU: one /convert of 32 PNG-entry files ({status})", service, None,
            service.cpu_ms() - before)
        for parts in (63, 64, 120):
            status, _ = exchange(service.port, form("/convert", [small_icon()] * parts),
                                 ATTACKER, 60)
            print(f"[{label}] /convert of {parts} small files: {status}", flush=True)
    finally:
        service.stop()

    # Keep-alive connections from 48 addresses, each under its own limit.
    service = Service(binary, [])
    try:
        attack = start_attack(keep_alive_holders, service.port, 48, 22)
        time.sleep(4)
        row("48 addresses × 22 idle keep-alive connections", service, person(service.port, 10))
        attack.kill()
    finally:
        service.stop()

    # Framing that nothing legitimate sends.
    service = Service(binary, [])
    head = b"GET /healthz HTTP/1.1\r\nHost: x\r\n"
    cases = [("obs-fold", head + b"X-A: a\r\n b\r\n\r\n"),
             ("obs-fold on the first field line",
              b"GET /healthz HTTP/1.1\r\n X-A: a\r\nHost: x\r\n\r\n"),
             ("NUL in a field", head + b"X-A: a\0b\r\n\r\n"),
             ("NUL ending a field", head + b"X-A: ab\0\r\n\r\n"),
             ("control byte in a field", head + b"X-A: a\x01b\r\n\r\n"),
             ("HTTP/1.2", b"GET /healthz HTTP/1.2\r\nHost: x\r\n\r\n"),
             ("HTTP/1.1 without Host", b"GET /healthz HTTP/1.1\r\n\r\n"),
             ("header block of 20 KiB", head + b"X-A: " + b"a" * 20480 + b"\r\n\r\n"),
             ("header block just under the library's 32 KiB of connection memory",
              head + b"X-A: " + b"a" * 32510 + b"\r\n\r\n"),
             ("header block of 40 KiB", head + b"X-A: " + b"a" * 40960 + b"\r\n\r\n")]
    try:
        for name, request in cases:
            try:
                with connect(service.port, ATTACKER, 3) as sock:
                    sock.sendall(request)
                    status = read_reply(sock)[0]
            except (OSError, ValueError):
                status = "closed, no reply"
            print(f"[{label}] framing: {name}: {status}", flush=True)
            rows.append((f"framing: {name}", label, str(status), "", "", ""))
    finally:
        service.stop()
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--after", required=True, help="quillow-service to measure")
    parser.add_argument("--before", help="an older quillow-service, measured in the same run")
    parser.add_argument("--quick", action="store_true", help="short windows, to try the script")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
    print(f"load before: {os.getloadavg()}", flush=True)
    runs = []
    if args.before:
        runs.append(measure(args.before, "before", args.quick))
    runs.append(measure(args.after, "after", args.quick))
    print(f"load after: {os.getloadavg()}")
    print()
    print("| attack | build | person ok | person p50 | VmHWM MiB | CPU ms |")
    print("|---|---|---|---|---|---|")
    for index in range(len(runs[-1])):
        for rows in runs:
            if index < len(rows):
                print("| " + " | ".join(rows[index]) + " |")


if __name__ == "__main__":
    main()
