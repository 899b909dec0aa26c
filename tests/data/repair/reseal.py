#!/usr/bin/env python3
# Changes one thing in a single QVR archive and seals it again, as a forger would: every entry
# checksum, both table MD5s, every block digest, the identity (header and trailer), the three header
# section checksums and the trailer MD5 are recomputed with hashlib, so that only the structure
# itself is wrong afterwards.
#
#   reseal.py IN OUT CHANGE
#
# CHANGE is one of the names in CHANGES below.

import hashlib
import struct
import sys

HEADER = 149
TRAILER = 101


def le(b, at, width):
    return int.from_bytes(b[at:at + width], "little")


def put(b, at, width, value):
    b[at:at + width] = (value % (1 << (8 * width))).to_bytes(width, "little")


def widths(cls):
    c = cls & 0xFE
    return {200: (2, 1), 100: (4, 2), 0: (8, 4)}.get(c)


def entries(b):
    """(offset, length, fields) of every entry of the file table, by its size field."""
    posF = le(b, 123, 4)
    end = posF + le(b, posF + 21, 4)
    out = []
    at = posF + 25
    while at < end:
        cls, split = b[at], b[at + 1]
        w = widths(cls)
        p = at + 2
        f = {"cls": cls, "split": split}
        if w:
            f["size_at"], f["size_w"] = p, w[0]
            p += w[0]
            if split in (200, 220):
                p += w[0]
            f["count_at"], f["count_w"] = p, w[1]
            p += w[1]
            f["first_at"] = p
            p += 4
        L = le(b, p, 2)
        p += 2 + L + 4
        out.append((at, p - at, f))
        at = p
    return out


def table(b):
    """(entry offset, block offset, stored size) of every block-table entry."""
    posB = le(b, 127, 4)
    # No more entries than the bytes up to the data hold.
    n = min(le(b, posB + 17, 4), max(le(b, 119, 4) - posB - 25, 0) // 36)
    at = posB + 25
    pos = 0
    out = []
    for k in range(n):
        size = le(b, at + 1, 3)
        if k % 20 == 0:
            pos = le(b, at + 36, 8)
        out.append((at, pos, size))
        pos += size
        at += 44 if k % 20 == 0 else 36
    return out


def seal(b):
    posF, posB, data = le(b, 123, 4), le(b, 127, 4), le(b, 119, 4)
    for at, length, _ in entries(b):
        put(b, at + length - 4, 4, sum(b[at:at + length - 4]))
    b[posF + 5:posF + 21] = hashlib.md5(b[posF + 21:posB]).digest()
    ident = hashlib.sha384()
    for at, pos, size in table(b):
        if pos + size <= len(b) - TRAILER:
            b[at + 4:at + 36] = hashlib.sha256(b[pos:pos + size]).digest()
        ident.update(b[at + 4:at + 36])
    b[posB + 1:posB + 17] = hashlib.md5(b[posB + 17:data]).digest()
    b[67:115] = ident.digest()
    R = len(b) - TRAILER
    b[R + 24:R + 72] = ident.digest()
    for cs in (61, 115, 147):
        put(b, cs, 2, sum(b[0:cs]))
    b[R + 3:R + 19] = hashlib.md5(b[R + 19:R + 96]).digest()


def set_counts(b, count):
    put(b, 19, 4, count)
    put(b, 23, 4, count)
    put(b, len(b) - TRAILER + 84, 4, count)


def set_sizes(b):
    put(b, 27, 8, len(b))
    put(b, len(b) - TRAILER + 88, 8, len(b) + 16)


def first_block_ahead(b):
    at, _, f = entries(b)[1]
    put(b, f["first_at"], 4, le(b, f["first_at"], 4) + 1)


def first_block_behind(b):
    at, _, f = entries(b)[1]
    put(b, f["first_at"], 4, le(b, f["first_at"], 4) - 1)


def block_count_more(b):
    _, _, f = entries(b)[0]
    put(b, f["count_at"], f["count_w"], le(b, f["count_at"], f["count_w"]) + 1)


def size_more(b):
    # The last entry grows by one chunk: its block count no longer follows from its size.
    _, _, f = entries(b)[-1]
    put(b, f["size_at"], f["size_w"], le(b, f["size_at"], f["size_w"]) + 65535)


def files_here_less(b):
    put(b, 15, 4, le(b, 15, 4) - 1)


def files_here_more(b):
    put(b, 15, 4, le(b, 15, 4) + 1)


def files_total_less(b):
    put(b, 11, 4, le(b, 11, 4) - 1)


def block_count_copy(b):
    put(b, 23, 4, le(b, 23, 4) + 1)


def trailer_count(b):
    R = len(b) - TRAILER
    put(b, R + 84, 4, le(b, R + 84, 4) + 1)


def trailer_offsets(b):
    R = len(b) - TRAILER
    put(b, R + 76, 4, le(b, R + 76, 4) + 1)


def block_shorter(b):
    # Block 0 stored one byte shorter: later blocks keep their bytes, the table ends a byte early.
    at, pos, size = table(b)[0]
    put(b, at + 1, 3, size - 1)


def block_offset(b):
    at, pos, size = table(b)[0]
    put(b, at + 36, 8, pos + 1)


def table_reserved(b):
    b[le(b, 123, 4) + 4] = 255


def huge_count(b):
    set_counts(b, 0x7FFFFFFF)


def table_count_huge(b):
    # The block table's own count with the header's, both huge.
    posB = le(b, 127, 4)
    put(b, posB + 17, 4, 0x7FFFFFFF)
    set_counts(b, 0x7FFFFFFF)


def insert_before_trailer(b):
    R = len(b) - TRAILER
    b[R:R] = bytes(10)
    set_sizes(b)


CHANGES = {
    "none": lambda b: None,
    "first-block-ahead": first_block_ahead,
    "first-block-behind": first_block_behind,
    "block-count-more": block_count_more,
    "size-more": size_more,
    "files-here-less": files_here_less,
    "files-here-more": files_here_more,
    "files-total-less": files_total_less,
    "block-count-copy": block_count_copy,
    "trailer-count": trailer_count,
    "trailer-offsets": trailer_offsets,
    "block-shorter": block_shorter,
    "block-offset": block_offset,
    "table-reserved": table_reserved,
    "huge-count": huge_count,
    "table-count-huge": table_count_huge,
    "insert-before-trailer": insert_before_trailer,
}


def main():
    src, dst, change = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(src, "rb") as f:
        b = bytearray(f.read())
    if b[8] != 1:
        sys.exit("not a single archive")
    CHANGES[change](b)
    seal(b)
    with open(dst, "wb") as f:
        f.write(b)


if __name__ == "__main__":
    main()
