#!/usr/bin/env python3
"""Writes a firmware file for the simulated target device (orv-device-sim).

Layout: header (956 bytes with header type 2, else 572), release notes, payload, and with
header type 2 the 256-byte extension block that holds the completion delay.

Prints key=value lines: path, payload_bytes, and what the device receives when the whole file
is sent (firmware_reports, firmware_bytes, firmware_digest as in the orv-device-sim log).
"""
import argparse
import random
import struct
import sys

MAGIC = b"ORV DFU"
BASIC_HEADER = 572
EXTENDED_HEADER = 956
EXTENSION_BLOCK = 256
BLOCK = 540

DEFAULT_NOTES = (
    "Sample firmware for the simulated device.\n"
    "[en]Improves the reverb tails and fixes the tuner display.[/en]\n"
    "[zh-CN]改进混响尾音，修复调音器显示。[/zh-CN]\n"
    "[zh-TW]改進混響尾音，修復調音器顯示。[/zh-TW]\n"
)


def text_field(text, size):
    # 8-bit text, one byte per character; the field ends at its first zero byte.
    data = text.encode("latin-1")
    if len(data) >= size:
        sys.exit(f"text too long for a {size}-byte field: {text!r}")
    return data.ljust(size, b"\0")


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return f"{h:016x}"


def build(args):
    header_size = EXTENDED_HEADER if args.header_type == 2 else BASIC_HEADER
    notes = args.notes.encode("utf-8")
    payload_len = args.payload_bytes if args.payload_bytes is not None else args.blocks * BLOCK
    rng = random.Random(args.seed)
    payload = bytes(rng.getrandbits(8) for _ in range(payload_len))

    notes_offset = header_size
    payload_offset = notes_offset + len(notes)
    extension_offset = payload_offset + len(payload)

    header = bytearray(header_size)
    header[0:7] = MAGIC
    header[7] = args.header_type & 0xFF
    struct.pack_into("<i", header, 12, args.version_query)
    struct.pack_into("<HH", header, 16, args.vid, args.pid)
    header[20:276] = text_field(args.product, 256)
    header[276:532] = text_field(args.manufacturer, 256)
    header[532:552] = text_field(args.version, 20)
    struct.pack_into("<II", header, 552, len(notes), notes_offset)
    struct.pack_into("<II", header, 564, len(payload), payload_offset)

    extension = b""
    if args.header_type == 2:
        struct.pack_into("<II", header, 576, EXTENSION_BLOCK, extension_offset)
        extension = struct.pack("<i", args.delay).ljust(EXTENSION_BLOCK, b"\0")

    return bytes(header) + notes + payload + extension, payload


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("output", help="firmware file to write")
    p.add_argument("--vid", type=lambda v: int(v, 16), default=0x9527, help="vendor id, hex (9527)")
    p.add_argument("--pid", type=lambda v: int(v, 16), default=0xC157, help="product id, hex (c157)")
    p.add_argument("--manufacturer", default="Orv")
    p.add_argument("--product", default="FX Pedal DFU")
    p.add_argument("--version", default="2.0.1", help="version text of the firmware")
    p.add_argument("--notes", default=DEFAULT_NOTES, help="release notes (UTF-8)")
    p.add_argument("--delay", type=int, default=2, help="completion delay in seconds (header type 2)")
    p.add_argument("--header-type", type=int, default=2, help="0 basic, 2 extended (default), others basic")
    p.add_argument("--version-query", type=int, default=2,
                   help="above 1: the updater asks the device for its version (default 2)")
    p.add_argument("--blocks", type=int, default=100, help="payload size in 540-byte blocks (100)")
    p.add_argument("--payload-bytes", type=int, help="exact payload size in bytes (overrides --blocks)")
    p.add_argument("--seed", type=int, default=1, help="seed of the payload bytes")
    args = p.parse_args()

    data, payload = build(args)
    with open(args.output, "wb") as f:
        f.write(data)

    # Only whole blocks are sent; each report carries 60 bytes.
    sent = payload[: len(payload) // BLOCK * BLOCK]
    print(f"path={args.output}")
    print(f"payload_bytes={len(payload)}")
    print(f"firmware_reports={len(sent) // 60}")
    print(f"firmware_bytes={len(sent)}")
    print(f"firmware_digest={fnv1a64(sent)}")


if __name__ == "__main__":
    main()
