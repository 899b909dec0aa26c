// Whole archive files assembled from the layout codec and the block codec in writing order, then
// checked byte by byte by an independent python3 reader (struct, hashlib, zlib): header fields and
// nested checksums, file-table MD5 and entries, block-table MD5, offsets and digests, trailer,
// identity.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/archive/block_codec.h"
#include "core/archive/qvr_basics.h"
#include "core/archive/qvr_block_table.h"
#include "core/archive/qvr_file_table.h"
#include "core/archive/qvr_header_trailer.h"
#include "core/archive/qvr_identity.h"
#include "core/archive/qvr_keys.h"
#include "core/archive/qvr_names.h"
#include "support/temp_dir.h"

namespace quindrell::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The script stops at its first failed assert, so the order of checks decides which message a
// damaged archive gives. Header checksums are nested: each sums all bytes before it, earlier
// checksums included, modulo 65536. Offsets are written for kind 1; d moves the fields after the
// volume part by 49 for other kinds. Block positions are rebuilt by adding up stored sizes and
// compared with the stored offset at every 20th block. The raw string keeps escapes such as \x0a
// as text for Python to interpret.
const char* kVerifier = R"PY(
import hashlib, struct, sys, zlib

data = open(sys.argv[1], 'rb').read()
expect_names = sys.argv[2].split('|')
L = len(data)

def u8(o): return data[o]
def u16(o): return struct.unpack_from('<H', data, o)[0]
def u32(o): return struct.unpack_from('<I', data, o)[0]
def u64(o): return struct.unpack_from('<Q', data, o)[0]
def csum(end): return sum(data[:end]) & 0xFFFF

assert data[:6] == b'RARIZO' and u16(6) == 256
kind = u8(8)
d = 0 if kind == 1 else 49
hsize = 149 if kind == 1 else 198
for at in (61 + d, 115 + d, 147 + d):
    assert u16(at) == csum(at), 'header checksum at %d' % at
files_here, blocks, blocks2, fsize = u32(15 + d), u32(19 + d), u32(23 + d), u64(27 + d)
assert blocks == blocks2 and fsize == L
rv = data[45 + d:61 + d]
assert data[131 + d:147 + d] == rv
identity = data[67 + d:115 + d]
dstart, T, S = u32(119 + d), u32(123 + d), u32(127 + d)
if kind == 1:
    assert T == 149 and dstart == S + 25 + 36 * blocks + 8 * ((blocks + 19) // 20)
else:
    assert dstart == 198 and u16(92) == 100

# trailer
R = L - 101
assert data[R:R + 3] == b'BDf' and data[R + 98:R + 101] == b'FDF' and u16(R + 96) == 0
assert hashlib.md5(data[R + 19:R + 96]).digest() == data[R + 3:R + 19]
assert u16(R + 19) == 256 and u8(R + 21) == kind and u16(R + 22) == u16(9)
assert data[R + 24:R + 72] == identity
assert (u32(R + 72), u32(R + 76), u32(R + 80), u32(R + 84)) == (dstart, T, S, blocks)
assert u64(R + 88) == R + 117 == L + 16

# file table
assert data[T:T + 5] == b'BDF\x0a\x00'
assert hashlib.md5(data[T + 21:S]).digest() == data[T + 5:T + 21]
end_entries = T + u32(T + 21)
o = T + 25
first_expected = 0
names = []
for i in range(files_here):
    start = o
    cls, split = u8(o), u8(o + 1); o += 2
    w, cw = {200: (2, 1), 201: (2, 1), 100: (4, 2), 101: (4, 2), 0: (8, 4), 1: (8, 4)}[cls]
    size = int.from_bytes(data[o:o + w], 'little'); o += w
    st = 0
    if split in (200, 220):
        st = int.from_bytes(data[o:o + w], 'little'); o += w
    count = int.from_bytes(data[o:o + cw], 'little'); o += cw
    first = u32(o); o += 4
    n = u16(o); o += 2
    name = data[o:o + n]; o += n
    assert u32(o) == sum(data[start:o]) & 0xFFFFFFFF, 'entry checksum %d' % i
    o += 4
    base = 200 if size < 65534 else 100 if size < 4294835201 else 0
    assert cls & ~1 == base, 'class of %d' % i
    assert count == (size - st) // 65535 + 1
    assert first == first_expected
    first_expected += count
    if cls & 1:
        names.append('*ENC*')
    else:
        names.append(zlib.decompress(name).decode('utf-16-le'))
assert o == end_entries, 'size field'
assert names == expect_names, names
if kind == 2:
    assert end_entries == S

# block table
assert u8(S) == 10
md5_end = dstart if kind == 1 else R
assert hashlib.md5(data[S + 17:md5_end]).digest() == data[S + 1:S + 17]
n = u32(S + 17)
assert n == blocks and u32(S + 21) == 25 + 36 * n + 8 * ((n + 19) // 20) - 17
o = S + 25
pos = dstart if kind == 1 else 198
digests = b''
for k in range(n):
    assert u8(o) == 100
    size = int.from_bytes(data[o + 1:o + 4], 'little')
    dg = data[o + 4:o + 36]
    o += 36
    if k % 20 == 0:
        assert u64(o) == pos, 'offset %d' % k
        o += 8
    assert hashlib.sha256(data[pos:pos + size]).digest() == dg, 'digest %d' % k
    digests += dg
    pos += size
assert pos == (R if kind == 1 else T)
assert hashlib.sha384(digests).digest() == identity
print('OK', kind, n)
)PY";

struct PlannedFile {
    std::string name;
    Bytes content;
    // Decides three things in the first test: how the name is stored, whether the entry goes to
    // the listed or the invisible section, and what codec.encode is told about the blocks.
    FileKind kind;
};

// Fills n bytes with a repeatable sequence of the letters a to g, so a seed and a length give the
// same content on each run. Unsigned arithmetic makes the wraparound well defined, and n of 0
// gives an empty vector.
Bytes content(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : b) {
        x = x * 1103515245u + 12345u;
        // Takes the upper bits because the low bits of this kind of generator repeat after very
        // short periods.
        c = static_cast<std::uint8_t>('a' + (x >> 16) % 7);
    }
    return b;
}

// Returns the script's whole output, so success is exactly one "OK kind blocks" line and a failure
// carries the assert text plus the exit status. The names are joined with '|' and passed inside
// single quotes, so a name must contain neither character.
std::string verify(const Bytes& archive, const std::string& names) {
    quindrell::testing::TempDir dir;
    // The stream is a temporary: it closes, and so flushes, at the end of this statement, before
    // python3 opens the file.
    std::ofstream(dir / "a.qvr", std::ios::binary)
        .write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
    quindrell::testing::writeFile(dir / "v.py", kVerifier);
    int status = -1;
    // 2>&1 matters because Python prints assertion messages on stderr, and the damage check
    // searches for one of them.
    std::string out = quindrell::testing::runCommand(
        "python3 " + (dir / "v.py").string() + " " + (dir / "a.qvr").string() + " '" + names + "' 2>&1", &status);
    if (status != 0) out.append(" (status ").append(std::to_string(status)).append(")");
    return out;
}

TEST(QvrOracle, SingleFileArchiveInWritingOrder) {
    const Vector16 rv = {7, 6, 5, 4, 3, 2, 1, 0, 9, 8, 7, 6, 5, 4, 3, 2};
    const JobKeys keys(rv, "pass one", "pass two");
    const std::vector<PlannedFile> files = {
        {"a.txt", content(100, 1), FileKind::Normal},
        {"dir/b.bin", content(65535 * 21 + 5, 2), FileKind::Normal},  // 22 blocks: offsets at 1 and 21
        {"empty", {}, FileKind::Normal},
        {"secret/p.txt", content(70000, 3), FileKind::Protected},
        {"inv.dat", content(65535, 4), FileKind::Invisible},
    };
    // Running block number: it gives each entry its first block and ends as the size of the block
    // table. The five files take 1, 22, 1, 2 and 2 blocks, 28 in all.
    std::uint32_t total = 0;
    std::uint64_t listedSize = 0;
    FileTableBuilder table;
    std::vector<FileEntry> invisible;
    const KeyAndVector nameKey = keys.protectedNameKey();
    for (const auto& f : files) {
        const bool prot = f.kind == FileKind::Protected;
        auto name = prot ? makeProtectedName(f.name, nameKey.keyText, nameKey.iv) : makeStoredName(f.name);
        ASSERT_TRUE(name);
        // The block count is size / 65535 + 1, so dir/b.bin with 1376240 bytes gets 21 + 1 = 22.
        // The verifier also expects the entry class to follow the size: a.txt fits the 2-byte
        // form, dir/b.bin needs the 4-byte one.
        FileEntry e = makeFileEntry(f.content.size(), kSplitWhole, 0, total, prot, *name);
        total += e.blockCount;
        // An invisible file still uses up block numbers and has its blocks in the data area, but
        // it stays out of the listed entries and out of listedSize.
        if (f.kind == FileKind::Invisible) {
            invisible.push_back(e);
        } else {
            ASSERT_TRUE(table.addEntry(e));
            listedSize += f.content.size();
        }
    }
    const KeyAndVector sectionKey = keys.invisibleSectionKey();
    ASSERT_TRUE(table.addInvisibleSection(invisible, sectionKey.keyText, sectionKey.iv));

    Bytes out;
    Header h;
    h.randomVector = h.randomVector2 = rv;
    // Only the length counts here: it fixes where the file table starts. The real header needs
    // offsets, counts and the identity, which are known only at the end.
    encodeHeader(h, out);  // placeholder
    const Bytes ft = table.finish();
    out.insert(out.end(), ft.begin(), ft.end());
    const auto S = static_cast<std::uint32_t>(out.size());
    // Reserves the table's final size from the block count alone: 25 + 36 * 28 + 8 * 2 = 1049
    // bytes, with one 8-byte offset for each started group of 20 blocks. This is why the entries
    // had to be counted before any block was encoded.
    encodeBlockTablePlaceholder(total, out);
    const auto D = static_cast<std::uint32_t>(out.size());
    BlockCodec codec(keys);
    std::vector<BlockTableEntry> blocks;
    IdentityBuilder identity;
    for (const auto& f : files) {
        // No end condition, because the last chunk must be shorter than kBlockSize. An empty file
        // therefore still gives one block, and the 65535-byte inv.dat gives a full block followed
        // by an empty one.
        for (std::uint64_t at = 0;; at += kBlockSize) {
            const std::uint32_t n = chunkSizeAt(f.content.size(), at);
            const auto enc = codec.encode(std::span(f.content).subspan(at, n), f.kind);
            ASSERT_TRUE(enc.ok);
            // out.size() is the block's offset only until its bytes are appended, so the entry has
            // to be recorded first.
            blocks.push_back({kBlockMarker, static_cast<std::uint32_t>(enc.stored.size()), enc.digest, out.size()});
            identity.add(enc.digest);
            out.insert(out.end(), enc.stored.begin(), enc.stored.end());
            if (n < kBlockSize) break;
        }
    }
    // Compares the counts promised by the file entries with the blocks really produced; a mismatch
    // would leave the reserved table with the wrong size.
    ASSERT_EQ(blocks.size(), total);
    Trailer t;
    t.identity = identity.finish();
    t.dataStart = D;
    t.fileTableOffset = 149;
    t.blockTableOffset = S;
    t.blockCount = total;
    // Must be taken before the trailer is appended: the verifier expects the trailer's start plus
    // 117, which equals the finished file's length plus 16.
    t.sizeField = trailerSizeField(out.size());
    encodeTrailer(t, out);
    // Four of the five files, since the invisible one is not counted; the verifier reads this many
    // entries from the file table.
    h.filesTotal = h.filesHere = 4;
    h.blockCount = h.blockCount2 = total;
    // Taken after the trailer is in place, because the header states the length of the whole file.
    h.fileSize = out.size();
    h.uncompressedTotal = listedSize;
    h.identity = t.identity;
    h.dataStart = D;
    h.fileTableOffset = 149;
    h.blockTableOffset = S;
    Bytes header;
    encodeHeader(h, header);
    // Overwrites the placeholder in place. std::copy does not check lengths, so a header longer
    // than the placeholder would run into the file table.
    std::copy(header.begin(), header.end(), out.begin());
    Bytes bt;
    encodeBlockTable(blocks, bt);
    // Guards the copy below: a table of another size would overwrite block data or leave
    // placeholder bytes behind.
    ASSERT_EQ(bt.size(), D - S);
    std::copy(bt.begin(), bt.end(), out.begin() + S);

    // The stored name of dir/b.bin comes back with a backslash, and the script prints *ENC* for a
    // protected name, which it does not decrypt.
    EXPECT_EQ(verify(out, "a.txt|dir\\b.bin|empty|*ENC*"), "OK 1 28\n");
    {
        Bytes damaged = out;
        // The changed byte lies in the data area, which the header checksums and both table MD5s
        // leave out, so the digest of block 0 is the first check to fail.
        damaged[D + 3] ^= 1;  // the verifier does notice damage
        EXPECT_NE(verify(damaged, "a.txt|dir\\b.bin|empty|*ENC*").find("digest 0"), std::string::npos);
    }

    // And our own decoders read it back, blocks included.
    auto hr = decodeHeader(out);
    ASSERT_TRUE(hr);
    EXPECT_TRUE(hr->intact());
    auto tr = decodeTrailer(std::span(out).last(kTrailerSize));
    ASSERT_TRUE(tr && tr->intact());
    auto ftr = decodeFileTable(std::span(out).subspan(149, S - 149), hr->header.filesHere);
    ASSERT_TRUE(ftr && ftr->md5Ok);
    auto inv = decodeInvisibleSection(ftr->extraArea, sectionKey.keyText, sectionKey.iv);
    ASSERT_TRUE(inv);
    ASSERT_EQ(inv->entries.size(), 1u);
    EXPECT_EQ(*decodeStoredName(inv->entries[0].entry.storedName), "inv.dat");
    EXPECT_EQ(*decodeProtectedName(ftr->entries[3].entry.storedName, nameKey.keyText, nameKey.iv), "secret/p.txt");
    auto btr = decodeBlockTable(std::span(out).subspan(S, D - S));
    ASSERT_TRUE(btr && btr->md5Ok && btr->versionOk && btr->entriesRead);
    EXPECT_EQ(btr->entries, blocks);
    // The protected file's second block (index 25) decodes with its kind's key.
    const auto& b = btr->entries[25];
    auto plain = codec.decodeVerified(std::span(out).subspan(b.offset, b.storedSize), b.digest, FileKind::Protected,
                                      70000 - kBlockSize);
    ASSERT_EQ(plain.status, BlockCodec::Status::Ok);
    EXPECT_TRUE(std::equal(plain.plain.begin(), plain.plain.end(), files[3].content.begin() + kBlockSize));
}

// A volume puts its data straight after the 198-byte header and both tables after the data, so the
// tables can be written once with final values and only the header needs a placeholder.
TEST(QvrOracle, MiddleVolumeOfASplitArchive) {
    const JobKeys keys(Vector16{}, "", "");
    BlockCodec codec(keys);
    Identity setIdentity;
    setIdentity.fill(0x33);
    // The end of a file that began in an earlier volume (200), a whole file, and the start of a
    // file that continues in the next volume (250).
    const Bytes big = content(5 * 65535, 8);
    const std::uint64_t start = 3 * 65535;
    const Bytes small = content(10, 9);
    const Bytes next = content(200000, 10);
    Bytes out;
    Header h;
    h.kind = kKindVolume;
    h.volume = 2;
    h.anotherVolume = kAnotherVolumeFollows;
    h.setIdentity = setIdentity;
    encodeHeader(h, out);  // placeholder
    std::vector<BlockTableEntry> blocks;
    IdentityBuilder identity;
    // Encodes one chunk and records its entry, digest and bytes together. The calls must follow
    // the order of the file entries, as block numbers are simply positions in this sequence.
    auto put = [&](std::span<const std::uint8_t> chunk) {
        const auto enc = codec.encode(chunk, FileKind::Normal);
        blocks.push_back({kBlockMarker, static_cast<std::uint32_t>(enc.stored.size()), enc.digest, out.size()});
        identity.add(enc.digest);
        out.insert(out.end(), enc.stored.begin(), enc.stored.end());
    };
    put(std::span(big).subspan(start, 65535));
    put(std::span(big).subspan(start + 65535, 65535));
    put({});  // the final empty chunk of a size that is a multiple of 65,535
    put(small);
    put(std::span(next).first(65535));
    const auto T = static_cast<std::uint32_t>(out.size());
    FileTableBuilder table;
    // Counts from the start offset, not from the file's beginning: (327675 - 196605) / 65535 + 1 =
    // 3, which matches the three blocks put above.
    const FileEntry e1 = makeFileEntry(big.size(), kSplitBegan, start, 0, false, *makeStoredName("big"));
    EXPECT_EQ(e1.blockCount, 3u);
    // First block 4 follows three blocks of big and one of small. The count is 200000 / 65535 + 1
    // = 4, although just one of those blocks is stored here.
    const FileEntry e3 = makeFileEntry(next.size(), kSplitContinues, 0, 4, false, *makeStoredName("next"));
    EXPECT_EQ(e3.blockCount, 4u);  // counts to the end of the file, not only this volume's block
    ASSERT_TRUE(table.addEntry(e1));
    ASSERT_TRUE(table.addEntry(makeFileEntry(small.size(), kSplitWhole, 0, 3, false, *makeStoredName("s"))));
    ASSERT_TRUE(table.addEntry(e3));
    const Bytes ft = table.finish();
    out.insert(out.end(), ft.begin(), ft.end());
    const auto S = static_cast<std::uint32_t>(out.size());
    encodeBlockTable(blocks, out);
    Trailer t;
    t.kind = kKindVolume;
    t.volume = 2;
    t.identity = identity.finish();
    t.dataStart = 198;
    t.fileTableOffset = T;
    t.blockTableOffset = S;
    // The blocks present in this volume, 3 + 1 + 1, not the sum of the entries' counts, which is
    // 8.
    t.blockCount = 5;
    t.sizeField = trailerSizeField(out.size());
    encodeTrailer(t, out);
    h.filesTotal = 9;
    h.filesHere = 3;
    h.blockCount = h.blockCount2 = 5;
    h.fileSize = out.size();
    h.closedWord = kVolumeClosed;
    h.identity = t.identity;
    h.dataStart = 198;
    h.fileTableOffset = T;
    h.blockTableOffset = S;
    Bytes header;
    encodeHeader(h, header);
    std::copy(header.begin(), header.end(), out.begin());
    EXPECT_EQ(verify(out, "big|s|next"), "OK 2 5\n");
    // The script does not test this byte by itself; for this kind of archive it does test the one
    // at 92.
    EXPECT_EQ(out[11], 100);
    EXPECT_EQ(out[92], 100);
}

}  // namespace
}  // namespace quindrell::archive
