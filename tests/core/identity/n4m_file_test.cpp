// The .n4m recovery file: byte-exact against a writer written here in python from the layout,
// its validating reader on tampered files, and the recovery file of real archives.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "core/archive/qvr_identity.h"
#include "core/common/byte_source.h"
#include "core/crypto/digests.h"
#include "core/extract/qvr_reader.h"
#include "core/extract/structure_check.h"
#include "core/identity/n4m_file.h"
#include "core/identity/picture_file.h"
#include "support/archive_maker.h"
#include "support/temp_dir.h"

namespace quindrell::testing {
namespace {

namespace fs = std::filesystem;

std::string hexOf(std::span<const std::uint8_t> b) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (std::uint8_t c : b) {
        s += k[c >> 4];
        s += k[c & 15];
    }
    return s;
}

// Blocks with random digests and the identity they give.
identity::N4MData sample(std::size_t blocks, std::uint32_t seed) {
    std::mt19937 rng(seed);
    identity::N4MData d;
    d.size = 1000 + static_cast<std::int64_t>(rng());
    std::int64_t at = 149;
    archive::IdentityBuilder id;
    for (std::size_t i = 0; i < blocks; ++i) {
        identity::N4MBlock b;
        b.size = rng() % 65567;
        b.position = at;
        at += b.size;
        for (auto& x : b.digest) x = static_cast<std::uint8_t>(rng());
        id.add(b.digest);
        d.blocks.push_back(b);
    }
    d.identity = id.finish();
    return d;
}

// The python writer: one line of parameters per file, "out name identity size count (size pos digest)*".
const char kWriter[] = R"PY(
import hashlib, os, struct, sys, zlib
for line in open(sys.argv[1]):
    f = line.split()
    out, name, ident, size, n = f[0], f[1], bytes.fromhex(f[2]), int(f[3]), int(f[4])
    recs = b''.join(struct.pack('<Iq', int(f[5 + 3*i]), int(f[6 + 3*i])) + bytes.fromhex(f[7 + 3*i]) for i in range(n))
    z = zlib.compress(os.path.basename(name).encode('utf-8'), 9)
    head = b'N4MFS' + struct.pack('<H', 256) + ident + struct.pack('<qIH', size, n, len(z)) + z
    body = head + hashlib.sha256(head).digest() + hashlib.sha256(recs).digest() + recs
    body += struct.pack('<H', 256) + ident + struct.pack('<qI', size, n) + b'FDN4M'
    open(out, 'wb').write(body)
)PY";

TEST(RecoveryFile, GoldenAgainstAnIndependentWriter) {
    TempDir dir;
    std::string params;
    struct Case {
        std::size_t blocks;
        std::string name;
    } cases[] = {{0, "none.n4m"}, {1, "one.n4m"}, {21, "veintiún-bloques-ñ.n4m"}};
    for (const Case& c : cases) {
        const identity::N4MData d = sample(c.blocks, static_cast<std::uint32_t>(c.blocks) + 5);
        ASSERT_EQ(identity::writeN4MFile((dir / c.name).string(), d), identity::N4MWrite::Written);
        const std::string& nameArg = c.name;
        params += (dir / ("py-" + nameArg)).string() + " " + nameArg + " " + hexOf(d.identity) + " " +
                  std::to_string(d.size) + " " + std::to_string(d.blocks.size());
        for (const identity::N4MBlock& b : d.blocks)
            params += " " + std::to_string(b.size) + " " + std::to_string(b.position) + " " + hexOf(b.digest);
        params += "\n";
    }
    writeFile(dir / "params.txt", params);
    writeFile(dir / "writer.py", kWriter);
    int status = -1;
    const std::string out =
        runCommand("/usr/bin/python3 '" + (dir / "writer.py").string() + "' '" + (dir / "params.txt").string() + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    for (const Case& c : cases) {
        const std::string& nameArg = c.name;
        const std::string ours = readFile(dir / nameArg);
        EXPECT_EQ(ours, readFile(dir / ("py-" + nameArg))) << nameArg;
        const identity::N4MHead h = identity::readN4MFile((dir / nameArg).string());
        EXPECT_EQ(h.status, identity::N4MRead::Ok);
        EXPECT_EQ(h.name, nameArg);
        EXPECT_EQ(h.blockCount, c.blocks);
    }
    // Written whole under a temporary name: nothing else is left in the folder.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename().string()[0] == '.' ? 100 : 1;
    EXPECT_EQ(files, 8u);  // three of each writer, the parameters and the script
}

identity::N4MRead readBytes(const std::vector<std::uint8_t>& b, std::string* name = nullptr) {
    common::MemorySource src(b);
    const identity::N4MHead h = identity::readN4M(src);
    if (name) *name = h.name;
    return h.status;
}

// Recomputes the head digest after the head was changed on purpose.
void resealHead(std::vector<std::uint8_t>& b) {
    const std::size_t L = b[67] | b[68] << 8;
    const auto d = crypto::sha256(std::span<const std::uint8_t>(b).first(69 + L));
    std::copy(d.begin(), d.end(), b.begin() + 69 + static_cast<std::ptrdiff_t>(L));
}
void resealRecords(std::vector<std::uint8_t>& b, std::size_t n) {
    const std::size_t L = b[67] | b[68] << 8;
    const auto d = crypto::sha256(std::span<const std::uint8_t>(b).subspan(133 + L, 44 * n));
    std::copy(d.begin(), d.end(), b.begin() + 101 + static_cast<std::ptrdiff_t>(L));
}

TEST(RecoveryFile, ReaderRefusesTamperedAndForeignFiles) {
    const std::vector<std::uint8_t> good = *identity::encodeN4M(sample(3, 1), "/x/good.n4m");
    const std::size_t L = good[67] | good[68] << 8;
    ASSERT_EQ(good.size(), 200 + L + 44 * 3);
    std::string name;
    ASSERT_EQ(readBytes(good, &name), identity::N4MRead::Ok);
    EXPECT_EQ(name, "good.n4m");

    using R = identity::N4MRead;
    auto changed = [&](std::size_t at, std::uint8_t x) {
        std::vector<std::uint8_t> b = good;
        b[at] ^= x;
        return b;
    };
    EXPECT_EQ(readBytes(std::vector<std::uint8_t>(good.begin(), good.begin() + 101)), R::Unrecognized);
    EXPECT_EQ(readBytes(changed(0, 0x20)), R::Unrecognized);  // "n4MFS"
    EXPECT_EQ(readBytes(changed(6, 1)), R::Unrecognized);     // version 257
    std::vector<std::uint8_t> longName = good;
    longName[68] = 0xFF;
    EXPECT_EQ(readBytes(longName), R::Unrecognized);

    // Identity, size, block count, name: the head digest fails before the name is inflated.
    for (std::size_t at : {7u, 54u, 55u, 63u, 70u, static_cast<unsigned>(69 + L - 1)}) {
        EXPECT_EQ(readBytes(changed(at, 1), &name), R::Damaged) << at;
        EXPECT_EQ(name, "");
    }
    // A name that is no zlib stream, under a head digest that matches: not a recovery file.
    std::vector<std::uint8_t> notZlib = changed(69, 0xFF);
    resealHead(notZlib);
    EXPECT_EQ(readBytes(notZlib), R::Unrecognized);
    // Another identity with a matching head digest: the records' digests do not give it.
    std::vector<std::uint8_t> otherId = changed(10, 4);
    resealHead(otherId);
    std::copy(otherId.begin() + 7, otherId.begin() + 55, otherId.end() - 65);
    EXPECT_EQ(readBytes(otherId), R::Damaged);
    // A block digest changed: the record digest fails; resealed, the identity still fails.
    std::vector<std::uint8_t> digest = changed(133 + L + 44 + 20, 1);
    EXPECT_EQ(readBytes(digest), R::Damaged);
    resealRecords(digest, 3);
    EXPECT_EQ(readBytes(digest, &name), R::Damaged);
    EXPECT_EQ(name, "good.n4m");
    // Trailer, end mark, length.
    EXPECT_EQ(readBytes(changed(good.size() - 30, 1)), R::Damaged);
    EXPECT_EQ(readBytes(changed(good.size() - 1, 1)), R::Damaged);
    EXPECT_EQ(readBytes(std::vector<std::uint8_t>(good.begin(), good.end() - 1)), R::Damaged);
    std::vector<std::uint8_t> longer = good;
    longer.push_back(0);
    EXPECT_EQ(readBytes(longer), R::Damaged);
    // A block count far beyond the file is refused without reading or allocating for it.
    std::vector<std::uint8_t> huge = good;
    huge[63] = huge[64] = huge[65] = huge[66] = 0xFF;
    resealHead(huge);
    EXPECT_EQ(readBytes(huge), R::Damaged);
    EXPECT_EQ(identity::readN4MFile("/nonexistent/x.n4m").status, R::CannotOpen);
}

TEST(RecoveryFile, OfRealArchivesAndTheirVolumes) {
    TempDir dir;
    ArchiveRequest single;
    single.normal = {{"a.bin", noiseBytes(200000, 1)}, {"b.txt", "b"}};
    const auto a = makeArchive(dir.path(), "a.qvr", single);
    ArchiveRequest set;
    set.normal = {{"big.bin", noiseBytes(600000, 2)}};
    set.volumeLimit = 200000;
    const auto volumes = makeArchive(dir.path(), "s.qvr", set);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_GE(volumes.size(), 3u);

    for (const fs::path& file : {a[0], volumes[2]}) {
        SCOPED_TRACE(file.string());
        archive::ArchiveSession session;
        ASSERT_EQ(extract::FUN_DESCOMPRIMIR_COMPROBARF(session, file.string(), false), extract::RESULT_OK);
        archive::TQVR q = session.QVR;
        ASSERT_TRUE(identity::fitForRecovery(q));
        const fs::path out = dir / (file.stem().string() + ".n4m");
        ASSERT_EQ(identity::writeRecoveryFile(out.string(), q), identity::N4MWrite::Written);
        const identity::N4MHead h = identity::readN4MFile(out.string());
        ASSERT_EQ(h.status, identity::N4MRead::Ok);
        EXPECT_TRUE(std::equal(h.identity.begin(), h.identity.end(), q.IDENTIDAD.begin()));
        EXPECT_EQ(h.size, static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(h.blockCount, q.N_BLOQUES);
        // The records are the block table as stored: offsets and sizes point at the blocks.
        const std::string bytes = readFile(out);
        const std::string archiveBytes = readFile(file);
        const std::size_t L = static_cast<std::uint8_t>(bytes[67]) | static_cast<std::uint8_t>(bytes[68]) << 8;
        for (std::uint32_t i = 0; i < h.blockCount; ++i) {
            const auto* r = reinterpret_cast<const std::uint8_t*>(bytes.data()) + 133 + L + 44 * i;
            const std::uint32_t size = r[0] | r[1] << 8 | r[2] << 16 | static_cast<std::uint32_t>(r[3]) << 24;
            std::uint64_t pos = 0;
            for (int k = 7; k >= 0; --k) pos = pos << 8 | r[4 + k];
            const auto digest = crypto::sha256(std::span<const std::uint8_t>(
                reinterpret_cast<const std::uint8_t*>(archiveBytes.data()) + pos, size));
            EXPECT_TRUE(std::equal(digest.begin(), digest.end(), r + 12)) << i;
        }

        // Never over the archive itself; a record with damage or a table that does not give the
        // identity is not fit.
        EXPECT_EQ(identity::writeRecoveryFile(file.string(), q), identity::N4MWrite::WouldReplaceArchive);
        EXPECT_EQ(readFile(file), archiveBytes);
        archive::TQVR bad = q;
        bad.MAL_COLA = true;
        EXPECT_FALSE(identity::fitForRecovery(bad));
        // The structure judged again after a change (the reader's judgement of such a file).
        extract::EntryWalk walk;
        walk.announced = q.FICHEROS_TOTAL;
        const auto rejudged = [&](archive::TQVR r) {
            extract::judgeStructure(r, fs::file_size(file), walk);
            return r;
        };
        EXPECT_TRUE(identity::fitForRecovery(rejudged(q)));
        bad = q;
        bad.TABLA_BLOQUES[0].DIGESTO[3] ^= 1;
        EXPECT_FALSE(identity::fitForRecovery(rejudged(bad)));
        bad = q;
        bad.IDENTIDAD[47] ^= 1;
        EXPECT_FALSE(identity::fitForRecovery(rejudged(bad)));
    }
    EXPECT_EQ(identity::writeN4MFile((dir / "missing" / "x.n4m").string(), sample(1, 1)),
              identity::N4MWrite::CannotCreate);
}

// A named pipe given to the readers of the recovery-file and picture tools is refused at once:
// nothing waits for a writer that never comes (the tool window would freeze). A folder too.
TEST(RecoveryFile, ReadersRefuseAPipeAtOnce) {
    TempDir dir;
    const fs::path pipe = dir / "pipe.n4m";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(dir / "folder.bmp");
    for (const fs::path& path : {pipe, dir / "folder.bmp"}) {
        SCOPED_TRACE(path.filename().string());
        auto readers = std::async(std::launch::async, [p = path.string()] {
            return !common::FileSource::open(p) && identity::readN4MFile(p).status == identity::N4MRead::CannotOpen &&
                   !identity::loadPictureFile(p).has_value();
        });
        if (readers.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "a reader waits on the pipe";
            while (readers.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // let it go
                if (fd >= 0) ::close(fd);
            }
        }
        EXPECT_TRUE(readers.get());
    }
}

}  // namespace
}  // namespace quindrell::testing
