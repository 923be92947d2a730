#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/seed-*.

Seeds are small, valid or nearly valid inputs from which the fuzzer starts; inputs the fuzzer
found worth keeping (and regression inputs of fixed crashes) sit beside them."""
import os
import struct
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def text(s, size):
    b = s.encode("latin-1")
    return b + b"\0" * (size - len(b))


def firmware(header_type=0, notes=b"", payload=b"", declared=None, extension=None, query=0,
             product="FX Pedal DFU", vendor=0x9527, product_id=0xC157):
    size = 956 if header_type == 2 else 572
    body = bytearray(size)
    body[0:7] = b"ORV DFU"
    body[7] = header_type
    struct.pack_into("<iHH", body, 12, query, vendor, product_id)
    body[20:276] = text(product, 256)
    body[276:532] = text("Orv", 256)
    body[532:552] = text("2.1.0", 20)
    notes_offset = len(body)
    body += notes
    payload_offset = len(body)
    body += payload
    struct.pack_into("<II", body, 552, len(notes), notes_offset)
    struct.pack_into("<II", body, 564, len(payload) if declared is None else declared, payload_offset)
    if extension is not None:
        extension_offset = len(body)
        body += struct.pack("<i", extension) + b"\x5a" * 252
        struct.pack_into("<II", body, 576, 256, extension_offset)
    return bytes(body)


notes = "Intro [en]English notes[/en][zh-CN]简体[/zh-CN][zh-TW]繁體[/zh-TW]".encode()
payload = bytes((i * 7) & 0xFF for i in range(1080))
put("firmware_file", "basic-en", b"\x00" + firmware(notes=notes, payload=payload))
put("firmware_file", "extended-delay-zh-tw", b"\x02" + firmware(2, notes, payload[:540], extension=5, query=2))
put("firmware_file", "header-only", b"\x01" + firmware())
put("firmware_file", "one-byte-short", b"\x00" + firmware()[:571])
put("firmware_file", "payload-beyond-end", b"\x00" + firmware(payload=payload[:600], declared=5400))
put("firmware_file", "type-1-close-before-open", b"\x03" + firmware(1, b"[/en] x [en] y", payload[:540]))
put("firmware_file", "terminal-escapes", b"\x00" + firmware(
    notes="\x1b]0;title\x07[en]\r\nred \x1b[31mtext\x1b[0m\u202e\\x41[/en]\x00rest".encode(), payload=payload[:540],
    product="FX\x1b[2J\x9b1m\\\x7f"))
put("firmware_file", "notes-mode", b"\x80en\0Intro [en]text[/en] tail [/en]")
put("firmware_file", "notes-mode-cjk", b"\x81zh-CN\0" + notes)

put("settings_file", "zh-tw-record", text("zh-TW", 32))
put("settings_file", "en-short", b"en")
put("settings_file", "forty-bytes", b"a" * 40)
put("settings_file", "invalid-utf8", b"\xe7\xb9" + b"\0" * 30)


def named(name, data, total=None):
    n = name.encode()
    body = struct.pack("<i", len(n)) + n + struct.pack("<i", len(data)) + data
    return struct.pack("<i", 4 + len(body) if total is None else total) + body


record = named("preset", b"hello named data")
put("named_data", "read", struct.pack("<hB", 64, 6) + b"preset" + record)
put("named_data", "length-only", struct.pack("<hB", 0, 6) + b"preset" + record)
put("named_data", "small-buffer", struct.pack("<hB", 3, 6) + b"preset" + record)
put("named_data", "other-name", struct.pack("<hB", 16, 6) + b"presex" + record)
put("named_data", "bad-total", struct.pack("<hB", 16, 6) + b"preset" + named("preset", b"x", total=99))

resources = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
for language in ("EN", "CN", "TW"):
    with open(os.path.join(resources, "language%s.txt" % language), "rb") as f:
        put("translations", "language" + language, f.read())
put("translations", "escapes", b'language: X\ncountries: xx yy\n\n"a\\"b"="c\\nd" // comment\n"e"="f\\t"\n')
sys.exit(0)
