#!/usr/bin/env python3
"""Writes the icon decoder's seeds for the costly shapes of upload: PNG
entries whose decode is expensive however it ends, and many directory
entries that share those bytes. Sizes are kept small so the seeds replay in
seconds; the fuzzer grows them toward the request cap.
Usage: fuzz/make_icon_seeds.py fuzz/corpus/icon_decoder"""
import os
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + data)
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def ihdr(width, height, bit_depth, color_type):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0))


def zero_rows(width, height, bytes_per_pixel):
    row = b"\0" * (1 + width * bytes_per_pixel)  # filter byte, then the pixels
    compressor = zlib.compressobj(9)
    packed = b"".join(compressor.compress(row) for _ in range(height))
    return packed + compressor.flush()


def icon(entries):
    """entries: (width, height, bits, payload) per directory entry; equal
    payloads are stored once, so the entries share their bytes."""
    offset = 6 + 16 * len(entries)
    placed = {}
    data = b""
    directory = b""
    for width, height, bits, payload in entries:
        if payload not in placed:
            placed[payload] = offset + len(data)
            data += payload
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, bits,
                                 len(payload), placed[payload])
    return struct.pack("<HHH", 0, 1, len(entries)) + directory + data


def size_claims(count, payload):
    return [(1 + index * 16, 1 + index * 16, 32, payload) for index in range(count)]


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    big = 4096
    rows = zero_rows(big, big, 8)  # 16-bit RGBA
    truncated = PNG_SIGNATURE + ihdr(big, big, 16, 6) + chunk(b"IDAT", rows[: len(rows) // 64])
    bad_crc = (PNG_SIGNATURE + ihdr(1024, 1024, 16, 6) +
               chunk(b"IDAT", zero_rows(1024, 1024, 8), crc=0) + chunk(b"IEND", b""))
    one_pixel = zero_rows(1, 1, 4)
    text = zlib.compress(b"\0" * (1 << 20), 9)
    many_texts = (PNG_SIGNATURE + ihdr(1, 1, 8, 6) +
                  b"".join(chunk(b"zTXt", b"k%d\0\0" % index + text) for index in range(64)) +
                  chunk(b"IDAT", one_pixel) + chunk(b"IEND", b""))
    private = (PNG_SIGNATURE + ihdr(1, 1, 8, 6) + chunk(b"quLw", b"\xa5" * 65536) +
               chunk(b"IDAT", one_pixel) + chunk(b"IEND", b""))
    seeds = {
        "png_truncated_idat_shared_by_16_entries.ico": icon(size_claims(16, truncated)),
        "png_bad_idat_crc_shared_by_4_entries.ico": icon(size_claims(4, bad_crc)),
        "png_64_compressed_texts_shared_by_4_entries.ico": icon(size_claims(4, many_texts)),
        "png_private_chunk_shared_by_64_entries.ico": icon(size_claims(64, private)),
    }
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as seed:
            seed.write(data)


if __name__ == "__main__":
    main()
