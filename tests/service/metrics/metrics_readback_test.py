#!/usr/bin/python3
"""The service's metrics after a known number of conversions, read back
through the Prometheus text parser: the counters hold exactly what was done.
Also: --metrics-listen moves /metrics off the main listener, and
--log-format json writes only JSON lines. Runs the real executable on
loopback ports it picks itself."""
import json
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

from prometheus_client.parser import text_string_to_metric_families

SERVICE = None  # path of quillow-service, from the command line
# Built from the sample icons (examples/programs): 13 images, one a PNG entry.
SAMPLE_PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                              "../../../examples/programs/sample-icons-64.exe")
SAMPLE_PROGRAM_IMAGES = 13
DEADLINE_SECONDS = 10


def bitmap_entry(side, seed):
    """A 32-bit bitmap entry: header, BGRA rows bottom-up, AND mask. The
    pixels are noise, so that their PNG stays about as large as the RGBA."""
    header = struct.pack("<IiiHHIIiiII", 40, side, side * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = random.Random(seed).randbytes(side * side * 4)
    mask = b"\0" * (((side + 31) // 32) * 4 * side)
    return 32, header + pixels + mask


def png_entry(side):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + bytes([0x10, 0x20, 0x30, 0xFF]) * side for _ in range(side))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    return 32, png


def icon(entries):
    """An ICO file of (side, (bit depth, data)) entries."""
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    body = b""
    for side, (bits, data) in entries:
        directory += struct.pack("<BBBBHHII", side % 256, side % 256, 0, 0, 1, bits, len(data), offset)
        offset += len(data)
        body += data
    return directory + body


def exchange(port, request):
    """One request on a fresh connection; (status, headers, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=DEADLINE_SECONDS) as connection:
        connection.sendall(request)
        reply = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            reply += piece
            head, separator, body = reply.partition(b"\r\n\r\n")
            found = re.search(rb"Content-Length: (\d+)", head)
            if separator and found and len(body) >= int(found.group(1)):
                break
    head, _, body = reply.partition(b"\r\n\r\n")
    return int(head.split(b" ")[1]), head.decode("latin-1"), body


def get(port, target):
    return exchange(port, f"GET {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode())


def upload(port, file_bytes, boundary="b0undary"):
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"a.ico\"\r\n"
            f"Content-Type: image/x-icon\r\n\r\n").encode() + file_bytes + f"\r\n--{boundary}--\r\n".encode()
    head = (f"POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: localhost\r\nContent-Length: {len(body)}\r\n"
            f"Content-Type: multipart/form-data; boundary={boundary}\r\nConnection: close\r\n\r\n")
    return exchange(port, head.encode() + body)


class Service:
    """quillow-service on loopback port 0, stopped (by its pid) on exit."""

    def __init__(self, *arguments):
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen([SERVICE, "--listen", "127.0.0.1:0", "--threads", "2", *arguments],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"listening on http://127\.0\.0\.1:(\d+) ", line)
        if not found:
            self.stop()
            raise RuntimeError(f"no start line: {line!r}")
        self.port = int(found.group(1))
        found = re.search(r"metrics on http://127\.0\.0\.1:(\d+)/metrics", line)
        self.metrics_port = int(found.group(1)) if found else self.port

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(DEADLINE_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def log_text(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()
        self.process.stdout.close()
        self.log.close()


def samples(text):
    """{(name, frozenset(labels)): value} of every sample in the text."""
    found = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            found[(sample.name, frozenset(sample.labels.items()))] = sample.value
    return found


def value(parsed, name, **labels):
    return parsed.get((name, frozenset(labels.items())))


def scrape_when(port, ready):
    """Scrapes until `ready(parsed)` holds: a request is counted once its reply
    is out, which can be just after the client read it."""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while True:
        status, _, body = get(port, "/metrics")
        parsed = samples(body.decode("utf-8"))
        if status == 200 and (ready(parsed) or time.monotonic() > deadline):
            return parsed
        time.sleep(0.02)


class MetricsReadBack(unittest.TestCase):
    def test_counters_hold_exactly_the_conversions_and_refusals_done(self):
        uploads = 3
        file_bytes = icon([(16, bitmap_entry(16, 0x11)), (32, bitmap_entry(32, 0x22)), (48, png_entry(48))])
        with Service() as service:
            job_ids = []
            for _ in range(uploads):
                status, _, body = upload(service.port, file_bytes)
                self.assertEqual(status, 200)
                job_ids.append(json.loads(body)[0]["jobid"])
            with open(SAMPLE_PROGRAM, "rb") as program:
                status, _, body = upload(service.port, program.read())
            self.assertEqual(status, 200)
            self.assertEqual(len(json.loads(body)[0]["icons"]), SAMPLE_PROGRAM_IMAGES)
            for job_id in job_ids:
                for index in range(3):
                    self.assertEqual(get(service.port, f"/png.php?i={index}&j={job_id}")[0], 200)
            refusals = [
                (400, b"POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\n"
                      b"Content-Length: 1\r\nConnection: close\r\n\r\nx"),
                (413, b"POST /cgi-bin/upload.pl HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                      b"boundary=b\r\nContent-Length: 41943040\r\nConnection: close\r\n\r\n"),
                (405, b"POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
                (404, b"GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                (404, b"GET /nope/either?j=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
            ]
            for status, request in refusals:
                self.assertEqual(exchange(service.port, request)[0], status)

            requests = "quillow_http_requests_total"
            expected = {
                (requests, (("route", "/cgi-bin/upload.pl"), ("code", "200"))): uploads + 1,
                (requests, (("route", "/png.php"), ("code", "200"))): uploads * 3,
                (requests, (("route", "/cgi-bin/upload.pl"), ("code", "400"))): 1,
                (requests, (("route", "/cgi-bin/upload.pl"), ("code", "413"))): 1,
                (requests, (("route", "/healthz"), ("code", "405"))): 1,
                (requests, (("route", "other"), ("code", "404"))): 2,
                ("quillow_http_request_duration_seconds_count", (("route", "/cgi-bin/upload.pl"),)): uploads + 3,
                ("quillow_http_request_duration_seconds_count", (("route", "/png.php"),)): uploads * 3,
                ("quillow_http_requests_in_flight", ()): 1,  # this scrape
                ("quillow_images_decoded_total", (("kind", "bitmap"),)): uploads * 2 + SAMPLE_PROGRAM_IMAGES - 1,
                ("quillow_images_decoded_total", (("kind", "png"),)): uploads + 1,
                ("quillow_images_by_source_total", (("source", "ico"),)): uploads * 3,
                ("quillow_images_by_source_total", (("source", "pe"),)): SAMPLE_PROGRAM_IMAGES,
                ("quillow_images_by_source_total", (("source", "cur"),)): 0,
                ("quillow_images_by_source_total", (("source", "ani"),)): 0,
                ("quillow_requests_rejected_total", (("reason", "malformed"),)): 1,
                ("quillow_requests_rejected_total", (("reason", "too_large"),)): 1,
                ("quillow_requests_rejected_total", (("reason", "wrong_method"),)): 1,
                ("quillow_requests_rejected_total", (("reason", "unknown_path"),)): 2,
                ("quillow_requests_rejected_total", (("reason", "busy"),)): 0,
                ("quillow_store_jobs", ()): uploads + 1,
                ("quillow_store_evictions_total", ()): 0,
            }
            parsed = scrape_when(service.port, lambda p: all(
                value(p, name, **dict(labels)) == count for (name, labels), count in expected.items()))
            for (name, labels), count in expected.items():
                with self.subTest(name=name, labels=labels):
                    self.assertEqual(value(parsed, name, **dict(labels)), count)
            self.assertGreater(value(parsed, "quillow_store_bytes"), 0)
            self.assertGreater(value(parsed, "quillow_http_request_duration_seconds_sum",
                                     route="/png.php"), 0)
            self.assertEqual(value(parsed, "quillow_http_request_duration_seconds_bucket",
                                   route="/png.php", le="+Inf"), uploads * 3)
            # Only the routes in the table and "other" ever label a series.
            routes = {dict(labels).get("route") for (_, labels) in parsed} - {None}
            self.assertLessEqual(routes, {"/cgi-bin/upload.pl", "/png.php", "/healthz", "/metrics", "other"})
            self.assertEqual(service.stop(), 0)

    def test_a_full_store_counts_its_evictions(self):
        uploads = 12
        with Service("--store-bytes", "64K", "--min-residency", "0") as service:
            for seed in range(uploads):
                self.assertEqual(upload(service.port, icon([(64, bitmap_entry(64, seed))]))[0], 200)
            parsed = scrape_when(service.port, lambda p: True)
            jobs = value(parsed, "quillow_store_jobs")
            self.assertGreater(jobs, 0)
            self.assertLess(jobs, uploads)
            # Nothing expires in this time, so every job is either held or evicted.
            self.assertEqual(jobs + value(parsed, "quillow_store_evictions_total"), uploads)
            self.assertLessEqual(value(parsed, "quillow_store_bytes"), 64 * 1024)


class MetricsListenerAndJsonLog(unittest.TestCase):
    def test_metrics_move_to_their_own_listener_and_the_log_is_json_lines(self):
        with Service("--metrics-listen", "127.0.0.1:0", "--log-format", "json") as service:
            self.assertNotEqual(service.metrics_port, service.port)
            self.assertEqual(get(service.port, "/metrics")[0], 404)
            self.assertEqual(get(service.port, "/healthz")[0], 200)
            parsed = scrape_when(service.metrics_port, lambda p: (
                value(p, "quillow_http_requests_total", route="other", code="404") == 1
                and value(p, "quillow_http_requests_total", route="/healthz", code="200") == 1))
            self.assertEqual(value(parsed, "quillow_http_requests_total", route="other", code="404"), 1)
            self.assertEqual(value(parsed, "quillow_http_requests_total", route="/healthz", code="200"), 1)
            self.assertEqual(get(service.metrics_port, "/healthz")[0], 404)  # only /metrics there
            self.assertEqual(service.stop(), 0)
            lines = [json.loads(line) for line in service.log_text().splitlines()]
        messages = [line.get("message", "") for line in lines]
        self.assertTrue(any("listening on" in message for message in messages), messages)
        self.assertTrue(any("stopped (SIGTERM)" in message for message in messages), messages)
        requests = [line for line in lines if "status" in line]
        self.assertTrue(requests)
        for line in requests:
            self.assertLessEqual({"time", "level", "method", "route", "status", "bytes", "milliseconds",
                                  "remote_address"}, set(line))

    def test_the_stores_events_are_json_lines_too(self):
        with tempfile.TemporaryDirectory() as folder:
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", 0))
                redis_port = probe.getsockname()[1]
            redis = subprocess.Popen(["/usr/bin/redis-server", "--port", str(redis_port), "--bind", "127.0.0.1",
                                      "--save", "", "--appendonly", "no", "--dir", folder],
                                     stdout=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + DEADLINE_SECONDS
                while time.monotonic() < deadline:
                    try:
                        socket.create_connection(("127.0.0.1", redis_port), timeout=1).close()
                        break
                    except OSError:
                        time.sleep(0.02)
                with Service("--store", f"redis://127.0.0.1:{redis_port}", "--log-format", "json") as service:
                    self.assertEqual(upload(service.port, icon([(16, bitmap_entry(16, 1))]))[0], 200)
                    redis.kill()
                    redis.wait()
                    self.assertEqual(upload(service.port, icon([(16, bitmap_entry(16, 2))]))[0], 503)
                    self.assertEqual(service.stop(), 0)
                    lines = [json.loads(line) for line in service.log_text().splitlines()]
            finally:
                if redis.poll() is None:
                    redis.kill()
                    redis.wait()
        messages = [line.get("message", "") for line in lines]
        self.assertTrue(any("unreachable" in message for message in messages), messages)
        refusals = [line.get("refused") for line in lines if line.get("status") == 503]
        self.assertEqual(refusals, ["store_unavailable"])


if __name__ == "__main__":
    SERVICE = sys.argv.pop(1)
    unittest.main()
