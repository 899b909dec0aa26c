// Archives written by the creation job, checked by an independent python3 reader (struct, hashlib,
// zlib) written from the format description: header section checksums, trailer, file-table and
// block-table MD5s, entry checksums, block offsets and SHA-256 digests, the SHA-384 identity and
// the names of the unprotected entries.

#include <filesystem>
#include <gtest/gtest.h>

#include "core/create/compression_job.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace quindrell;
using namespace quindrell::create;
using quindrell::testing::runCommand;
using quindrell::testing::TempDir;
using quindrell::testing::writeFile;

namespace {

// Creates one single archive and one volume set from the same sources, then has a Python script
// parse the bytes without using the C++ reader. The script recomputes checksums and digests,
// follows offsets from header to tables to blocks, and stops at the first failed assert, which
// makes its exit status non-zero. Header fields sit 49 bytes further on when the kind byte is not
// 1. On success it prints the entry names joined by "|", with "*" for entries whose class byte is
// odd, and the test compares that line.
const char* kVerifier = R"PY(
import hashlib, struct, sys, zlib

def check(path):
    d = open(path, 'rb').read()
    u8 = lambda o: d[o]
    u16 = lambda o: struct.unpack_from('<H', d, o)[0]
    u32 = lambda o: struct.unpack_from('<I', d, o)[0]
    u64 = lambda o: struct.unpack_from('<Q', d, o)[0]
    assert d[:6] == b'RARIZO' and u16(6) == 256
    kind = u8(8)
    x = 0 if kind == 1 else 49
    for at in (61 + x, 115 + x, 147 + x):
        assert u16(at) == sum(d[:at]) & 0xFFFF, 'section checksum at %d' % at
    files_here, blocks = u32(15 + x), u32(19 + x)
    assert u32(23 + x) == blocks and u64(27 + x) == len(d)
    ident = d[67 + x:115 + x]
    start, ft, bt = u32(119 + x), u32(123 + x), u32(127 + x)
    assert d[45 + x:61 + x] == d[131 + x:147 + x]
    R = len(d) - 101
    assert d[R:R + 3] == b'BDf' and d[R + 98:] == b'FDF' and u16(R + 96) == 0
    assert hashlib.md5(d[R + 19:R + 96]).digest() == d[R + 3:R + 19], 'trailer MD5'
    assert u16(R + 19) == 256 and u8(R + 21) == kind and d[R + 24:R + 72] == ident
    assert (u32(R + 72), u32(R + 76), u32(R + 80), u32(R + 84)) == (start, ft, bt, blocks)
    assert u64(R + 88) == len(d) + 16
    # file table
    assert d[ft:ft + 3] == b'BDF' and u8(ft + 3) == 10
    assert hashlib.md5(d[ft + 21:bt]).digest() == d[ft + 5:ft + 21], 'file-table MD5'
    o = ft + 25
    names = []
    for _ in range(files_here):
        e = o
        cls, split = u8(o), u8(o + 1)
        w = {200: 2, 201: 2, 100: 4, 101: 4, 0: 8, 1: 8}[cls]
        cw = {2: 1, 4: 2, 8: 4}[w]
        o += 2
        size = int.from_bytes(d[o:o + w], 'little'); o += w
        first = 0
        if split in (200, 220):
            first = int.from_bytes(d[o:o + w], 'little'); o += w
        count = int.from_bytes(d[o:o + cw], 'little'); o += cw
        assert count == (size - first) // 65535 + 1
        o += 4
        ln = u16(o); o += 2
        name = d[o:o + ln]; o += ln
        assert u32(o) == sum(d[e:o]) & 0xFFFFFFFF, 'entry checksum'
        o += 4
        if cls % 2 == 0:
            names.append(zlib.decompress(name).decode('utf-16-le'))
        else:
            names.append('*')
    assert o - ft == u32(ft + 21)
    if kind == 2:
        assert o == bt
    # block table
    n = u32(bt + 17)
    end = bt + 25 + 36 * n + 8 * ((n + 19) // 20)
    assert u8(bt) == 10 and u32(bt + 21) == end - bt - 17
    assert hashlib.md5(d[bt + 17:end]).digest() == d[bt + 1:bt + 17], 'block-table MD5'
    assert end == (start if kind == 1 else R)
    o, pos, sha = bt + 25, start, hashlib.sha384()
    for k in range(n):
        assert u8(o) == 100
        size = int.from_bytes(d[o + 1:o + 4], 'little')
        dig = d[o + 4:o + 36]; o += 36
        if k % 20 == 0:
            assert u64(o) == pos; o += 8
        assert hashlib.sha256(d[pos:pos + size]).digest() == dig, 'block %d digest' % k
        sha.update(dig)
        pos += size
    assert pos == (R if kind == 1 else ft)
    assert sha.digest() == ident, 'identity'
    return names

out = []
for p in sys.argv[1:]:
    out += check(p)
print('|'.join(out))
)PY";

// Stands in for the user in a job that should run without asking. A message fails the test and is
// answered with Abort, so the job gets a reply and does not hang; the file dialogs merely act as
// cancelled.
class NoQuestions final : public platform::Dialogs {
public:
    platform::Answer message(platform::BoxKind, std::string_view, std::string_view text,
                             platform::Buttons) override {
        ADD_FAILURE() << "unexpected question: " << text;
        return platform::Answer::Abort;
    }
    std::optional<std::string> openFile(const platform::FileDialogRequest&) override { return {}; }
    std::optional<std::string> saveFile(const platform::FileDialogRequest&) override { return {}; }
};

}  // namespace

TEST(CreatedArchivePythonOracle, SingleArchiveAndVolumeSetPassAnIndependentReader) {
    if (runCommand("python3 -c 'import hashlib, zlib' 2>&1").find("Error") != std::string::npos)
        GTEST_SKIP() << "python3 is missing";
    TempDir t;
    writeFile(t / "v.py", kVerifier);
    fs::create_directories(t / "src" / "dir");
    std::string big;
    // Fixed arithmetic in place of random data, so the content is the same on each run. It comes
    // to roughly 200 KB, more than three blocks of 65535 bytes, and varies enough not to shrink
    // below a few volumes.
    for (int i = 0; i < 30000; ++i) big += std::to_string(i * 7919 % 1000003) + (i % 9 ? " " : "\n");
    writeFile(t / "src" / "dir" / "big.txt", big);
    // An empty file still owns one block by the script's rule: 0 // 65535 + 1 = 1.
    writeFile(t / "src" / "empty", "");
    // The boundary case of the same rule: 65535 // 65535 + 1 = 2, so a file of exactly one full
    // block has to be listed with two.
    writeFile(t / "src" / "exact", std::string(65535, 'q'));
    writeFile(t / "src" / "prot", "protected text");

    JobSettings s;
    const std::string base = (t / "src").string() + "/";
    s.normal = FileList::fromBase(base, {base + "dir/big.txt", base + "empty", base + "exact"});
    s.protectedFiles = FileList::fromBase(base, {base + "prot"});
    // The invisible list reuses a normal file; the expected names below contain no entry for it,
    // so the file table must not give it away.
    s.invisible = FileList::fromBase(base, {base + "exact"});
    s.pass1 = "pass one";
    s.pass2 = "pass two";
    NoQuestions dialogs;
    // Holds a plain pointer to dialogs, which therefore has to outlive both jobs.
    JobServices services;
    services.dialogs = &dialogs;

    s.outputName = (t / "one.qvr").string();
    {
        // The block ends the job's life before the archive is read. result() is looked at only
        // after wait().
        CompressionJob job(s, services);
        job.start();
        job.wait();
        ASSERT_EQ(job.result().state, JobState::Finished) << job.result().detail;
    }
    int status = 0;
    // Standard error is merged in, so a failed assert shows its traceback in the test message.
    std::string names = runCommand("python3 " + (t / "v.py").string() + " " + s.outputName + " 2>&1", &status);
    EXPECT_EQ(status, 0) << names;
    // The path is stored with a backslash, and the protected file appears as "*". The closing
    // newline comes from print.
    EXPECT_EQ(names, "dir\\big.txt|empty|exact|*\n");

    // Invisible files cannot be combined with volumes, so the list is emptied before the settings
    // are used again.
    s.invisible.files.clear();
    s.kind = OutputKind::Volumes;
    s.volumeLimit = 30000;
    s.outputName = (t / "set.qvr").string();
    std::vector<std::string> volumes;
    {
        CompressionJob job(s, services);
        job.start();
        job.wait();
        ASSERT_EQ(job.result().state, JobState::Finished) << job.result().detail;
        // Copied out because the job is gone after this block.
        volumes = job.result().outputs;
    }
    ASSERT_GE(volumes.size(), 3u);
    std::string args;
    for (const auto& v : volumes) args += " " + v;
    names = runCommand("python3 " + (t / "v.py").string() + args + " 2>&1", &status);
    EXPECT_EQ(status, 0) << names;
    // A file that runs over a volume's end has an entry in both volumes, so its name turns up
    // twice in a row in the joined list.
    EXPECT_NE(names.find("dir\\big.txt|dir\\big.txt"), std::string::npos) << names;  // split across volumes
    EXPECT_NE(names.find("|empty|exact|*"), std::string::npos) << names;
}
