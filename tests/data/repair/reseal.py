#!/usr/bin/env python3
# Changes one thing in a QVR archive (a single archive or one volume of a set) and seals it again,
# as a forger would: every entry checksum, both table MD5s, every block digest, the identity (header
# and trailer), the three header section checksums and the trailer MD5 are recomputed with hashlib,
# so that only the structure itself is wrong afterwards.
#
#   reseal.py IN OUT CHANGE
#
# CHANGE is one of the names in CHANGES below.

import hashlib
import sys

TRAILER = 101


class Layout:
    """Where the header of a single archive (kind 1) or of a volume (kind 2) keeps its fields."""

    def __init__(self, kind):
        shift = 0 if kind == 1 else 49
        self.kind = kind
        self.files_total = 11 + shift
        self.files_here = 15 + shift
        self.counts = (19 + shift, 23 + shift)
        self.size = 27 + shift
        self.identity = 67 + shift
        self.data = 119 + shift
        self.posF = 123 + shift
        self.posB = 127 + shift
        self.sections = (61 + shift, 115 + shift, 147 + shift)

    def block_table_end(self, b):
        # The block table's MD5 covers up to the data (single archive) or up to the trailer.
        return le(b, self.data, 4) if self.kind == 1 else len(b) - TRAILER


L = Layout(1)


def le(b, at, width):
    return int.from_bytes(b[at:at + width], "little")


def put(b, at, width, value):
    b[at:at + width] = (value % (1 << (8 * width))).to_bytes(width, "little")


def widths(cls):
    c = cls & 0xFE
    return {200: (2, 1), 100: (4, 2), 0: (8, 4)}.get(c)


def entries(b):
    """(offset, length, fields) of every entry of the file table, by its size field."""
    posF = le(b, L.posF, 4)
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
        f["name_at"], f["name_len"] = p + 2, le(b, p, 2)
        p += 2 + f["name_len"] + 4
        out.append((at, p - at, f))
        at = p
    return out


def table(b):
    """(entry offset, block offset, stored size) of every block-table entry."""
    posB = le(b, L.posB, 4)
    # No more entries than the bytes up to the end of the table hold.
    n = min(le(b, posB + 17, 4), max(L.block_table_end(b) - posB - 25, 0) // 36)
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
    posF, posB = le(b, L.posF, 4), le(b, L.posB, 4)
    for at, length, _ in entries(b):
        put(b, at + length - 4, 4, sum(b[at:at + length - 4]))
    b[posF + 5:posF + 21] = hashlib.md5(b[posF + 21:posB]).digest()
    ident = hashlib.sha384()
    for at, pos, size in table(b):
        if pos + size <= len(b) - TRAILER:
            b[at + 4:at + 36] = hashlib.sha256(b[pos:pos + size]).digest()
        ident.update(b[at + 4:at + 36])
    b[posB + 1:posB + 17] = hashlib.md5(b[posB + 17:L.block_table_end(b)]).digest()
    b[L.identity:L.identity + 48] = ident.digest()
    R = len(b) - TRAILER
    b[R + 24:R + 72] = ident.digest()
    for cs in L.sections:
        put(b, cs, 2, sum(b[0:cs]))
    b[R + 3:R + 19] = hashlib.md5(b[R + 19:R + 96]).digest()


def set_counts(b, count):
    put(b, L.counts[0], 4, count)
    put(b, L.counts[1], 4, count)
    put(b, len(b) - TRAILER + 84, 4, count)


def set_sizes(b):
    put(b, L.size, 8, len(b))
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
    put(b, L.files_here, 4, le(b, L.files_here, 4) - 1)


def files_here_more(b):
    put(b, L.files_here, 4, le(b, L.files_here, 4) + 1)


def files_total_less(b):
    put(b, L.files_total, 4, le(b, L.files_total, 4) - 1)


def block_count_copy(b):
    put(b, L.counts[1], 4, le(b, L.counts[1], 4) + 1)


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
    b[le(b, L.posF, 4) + 4] = 255


def huge_count(b):
    set_counts(b, 0x7FFFFFFF)


def table_count_huge(b):
    # The block table's own count with the header's, both huge.
    posB = le(b, L.posB, 4)
    put(b, posB + 17, 4, 0x7FFFFFFF)
    set_counts(b, 0x7FFFFFFF)


def insert_before_trailer(b):
    R = len(b) - TRAILER
    b[R:R] = bytes(10)
    set_sizes(b)


def entry_of_size(b, size):
    for _, _, f in entries(b):
        if "size_at" in f and le(b, f["size_at"], f["size_w"]) == size:
            return f
    sys.exit("no entry of %d bytes" % size)


def resize(size, new):
    # The entry keeps its class and block count: only what its last chunk holds changes.
    def change(b):
        f = entry_of_size(b, size)
        put(b, f["size_at"], f["size_w"], new)
    return change


def size_off_by_one(b):
    _, _, f = entries(b)[-1]
    put(b, f["size_at"], f["size_w"], le(b, f["size_at"], f["size_w"]) + 1)


def name_byte(index):
    # A byte inside an entry's stored name (deflated, or deciphered and then deflated).
    def change(b):
        _, _, f = entries(b)[index]
        b[f["name_at"] + f["name_len"] // 2] ^= 0x5A
    return change


def another_volume(value):
    def change(b):
        if L.kind != 2:
            sys.exit("not a volume")
        b[11] = value
    return change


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
    "empty-to-one": resize(0, 1),
    "full-chunk-plus-one": resize(65535, 65536),
    "small-to-empty": resize(3, 0),
    "size-off-by-one": size_off_by_one,
    "name-byte": name_byte(0),
    "last-name-byte": name_byte(-1),
    "another-volume-255": another_volume(255),
    "no-volume-follows": another_volume(0),
}


def main():
    src, dst, change = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(src, "rb") as f:
        b = bytearray(f.read())
    global L
    if b[8] not in (1, 2):
        sys.exit("not a QVR archive")
    L = Layout(b[8])
    CHANGES[change](b)
    seal(b)
    with open(dst, "wb") as f:
        f.write(b)


if __name__ == "__main__":
    main()
