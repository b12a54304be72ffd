#!/usr/bin/env python3
"""Writes the hostile patch files of tests/testdata/hostile/ (run from the top
of the source tree). Each is a patch file that Morlaxen or Quorin must refuse:
the container ones fail the checks made before anything is appended or
applied, the decoder ones are sound containers whose one entry, made for the
file `old`, holds a bad delta stream. hostile_files_test.cpp names the
message each one gets."""
import os

OUT = "tests/testdata/hostile"
OLD = b"the old file of the hostile patch files\n"


def crc(data):
    # Bit-serial, most significant bit first, as the CRC of the patch files.
    r = 0
    bits = [(byte >> b) & 1 for byte in data for b in range(7, -1, -1)] + [0] * 33
    for bit in bits:
        top = r >> 31
        r = ((r << 1) | bit) & 0xFFFFFFFF
        if top:
            r ^= 0x04C11DB7
    return r


def word(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "big")


def entry(stream, type_=1, new=b"new\n", filesize=len(OLD), patchsize=None, blocks=1):
    size = 20 + len(stream) if patchsize is None else patchsize
    return (word(size) + word(filesize) + word(crc(OLD)) + word(crc(new)) + word(type_) +
            word(blocks) + stream)


def patch_file(entries, count=None, magic=b"MLX2", tail=b""):
    body = word(len(entries) if count is None else count) + b"".join(entries) + tail
    return magic + word(crc(body)) + body


def bad_total(data):
    return data[:4] + word(crc(data[8:]) ^ 1) + data[8:]


good = entry(b"\x04new\n")
files = {
    # The container.
    "not-a-patch-file.mlx": b"PK\x03\x04" + bytes(20),
    "other-version.mlx": patch_file([good], magic=b"MLX1"),
    "total-crc-wrong.mlx": bad_total(patch_file([good])),
    "shorter-than-its-header.mlx": b"MLX2" + word(crc(b"\x00\x00")) + b"\x00\x00",
    "entry-past-the-end.mlx": patch_file([entry(b"\x04new\n", patchsize=30)]),
    "patchsize-below-20.mlx": patch_file([entry(b"", patchsize=19)]),
    "bytes-after-the-last-entry.mlx": patch_file([good], tail=b"\x00"),
    "fewer-entries-than-counted.mlx": patch_file([good], count=2),
    # The delta stream of the entry for `old`.
    "unknown-entry-type.mlx": patch_file([entry(b"\x04new\n", type_=7)]),
    "stream-ends-inside-a-command.mlx": patch_file([entry(b"\x00\x00")]),
    "literal-count-of-zero.mlx": patch_file([entry(bytes(6))]),
    "command-byte-no-coder-writes.mlx": patch_file([entry(b"\x00", type_=2)]),
    "literal-past-the-end.mlx": patch_file([entry(b"\x02ne\x05w\n")]),
    "copy-past-the-old-file.mlx": patch_file([entry(b"\x85\x24")]),
    "copy-from-the-patch-header.mlx": patch_file([entry(b"\x85\xff" + word(len(OLD) + 4))]),
    "rebuilt-file-fails-its-crc.mlx": patch_file([entry(b"\x04new\n", new=b"new?")]),
}

os.makedirs(OUT, exist_ok=True)
with open(os.path.join(OUT, "old"), "wb") as f:
    f.write(OLD)
for name, data in files.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
