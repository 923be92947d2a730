#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/seed-*.

Seeds are small, valid or nearly valid inputs from which the fuzzer starts; inputs the fuzzer
found worth keeping (and regression inputs of fixed crashes) sit beside them.

The firmware files are written by the project's own packer (orv-fwtool pack, path given as the
only argument, default build/tools/orv-fwtool). This script only damages packed files where a
seed must be one the packer rightly refuses to write (cut short, a payload length beyond the
end of the file); it knows the layout for no other purpose.

    fuzz/make_seeds.py [ORV_FWTOOL]"""
import os
import struct
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.join(here, "corpus")
fwtool = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "tools", "orv-fwtool")


def put(target, name, data):
    folder = os.path.join(root, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name), "wb") as f:
        f.write(data)


def text(s, size):
    b = s.encode("latin-1")
    return b + b"\0" * (size - len(b))


def firmware(*options, notes=b"", payload=b"", product="FX Pedal DFU"):
    with tempfile.TemporaryDirectory() as work:
        paths = {name: os.path.join(work, name) for name in ("notes", "payload", "out")}
        for name, data in (("notes", notes), ("payload", payload)):
            with open(paths[name], "wb") as f:
                f.write(data)
        subprocess.run([fwtool, "pack", "--out", paths["out"], "--payload", paths["payload"],
                        "--notes", paths["notes"], "--vid", "9527", "--pid", "c157", "--product", product,
                        "--manufacturer", "Orv", "--version", "2.1.0", *options], check=True, stdout=subprocess.DEVNULL)
        with open(paths["out"], "rb") as f:
            return f.read()


def declaring_payload_length(packed, length):
    # The payload length field of the header (offset 564): what the packer never writes wrong.
    return packed[:564] + struct.pack("<I", length) + packed[568:]


notes = "Intro [en]English notes[/en][zh-CN]简体[/zh-CN][zh-TW]繁體[/zh-TW]".encode()
payload = bytes((i * 7) & 0xFF for i in range(1080))
put("firmware_file", "basic-en", b"\x00" + firmware(notes=notes, payload=payload))
put("firmware_file", "extended-delay-zh-tw", b"\x02" + firmware(
    "--extended", "--delay", "5", "--no-digest", "--version-query", "2", notes=notes, payload=payload[:540]))
put("firmware_file", "header-only", b"\x01" + firmware())
put("firmware_file", "one-byte-short", b"\x00" + firmware()[:571])
put("firmware_file", "payload-beyond-end", b"\x00" + declaring_payload_length(firmware(payload=payload[:600]), 5400))
put("firmware_file", "type-1-close-before-open", b"\x03" + firmware(
    "--header-type", "1", notes=b"[/en] x [en] y", payload=payload[:540]))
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
