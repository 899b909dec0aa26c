"""Writes small ZIP archives whose records say something other than their data hold.

    craft_zip.py OUT CASE

Each archive holds the crafted entry "e.txt" (its content is the 1,000 bytes "0123456789" * 100
unless the case says otherwise) and after it a sound stored entry "ok.txt" holding "ok". Cases:
  short-deflate    a complete deflate stream of the first 600 bytes; the records say 1,000
  short-stored     stored, 500 bytes there; the records say 500 packed and 1,000 plain
  long-deflate     a deflate stream of 1,000 bytes; the records say 500 plain (with its CRC)
  declared-4g      stored, the records (Zip64) say 4 GiB packed and plain; 1,000 bytes there
  other-local-name the local header names the entry "x.txt"; the data are sound
"""
import struct
import sys
import zlib

CONTENT = b"0123456789" * 100


def entry(name, data, method, crc, packed, plain, local_name=None, offset=0):
    zip64 = packed >= 0xFFFFFFFF or plain >= 0xFFFFFFFF
    extra = struct.pack("<HHQQ", 1, 16, plain, packed) if zip64 else b""
    c32 = 0xFFFFFFFF if zip64 else packed
    p32 = 0xFFFFFFFF if zip64 else plain
    local_name = name if local_name is None else local_name
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, method, 0, 0x21, crc, c32, p32,
                        len(local_name), len(extra)) + local_name + extra + data
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, 0, method, 0, 0x21, crc, c32,
                          p32, len(name), len(extra), 0, 0, 0, 0o100644 << 16, offset) + name + extra
    return local, central


def raw_deflate(data):
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def main():
    out, case = sys.argv[1], sys.argv[2]
    crc = zlib.crc32(CONTENT)
    if case == "short-deflate":
        args = (raw_deflate(CONTENT[:600]), 8, crc, None, 1000)
    elif case == "short-stored":
        args = (CONTENT[:500], 0, crc, 500, 1000)
    elif case == "long-deflate":
        args = (raw_deflate(CONTENT), 8, zlib.crc32(CONTENT[:500]), None, 500)
    elif case == "declared-4g":
        args = (CONTENT, 0, crc, 1 << 32, 1 << 32)
    elif case == "other-local-name":
        args = (CONTENT, 0, crc, 1000, 1000)
    else:
        sys.exit("unknown case " + case)
    data, method, crc, packed, plain = args
    packed = len(data) if packed is None else packed
    local1, central1 = entry(b"e.txt", data, method, crc, packed, plain,
                             b"x.txt" if case == "other-local-name" else None)
    local2, central2 = entry(b"ok.txt", b"ok", 0, zlib.crc32(b"ok"), 2, 2, offset=len(local1))
    directory = central1 + central2
    start = len(local1) + len(local2)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(directory), start, 0)
    with open(out, "wb") as f:
        f.write(local1 + local2 + directory + end)


main()
