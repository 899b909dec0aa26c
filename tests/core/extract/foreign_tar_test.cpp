// TAR archives made by the common tools, plain and inside gzip and bzip2: the listing equals the
// regular files (and hard links) that python's tarfile reads, the extraction equals what the
// maker's own tar extracts. Then the dialect details that those tools seldom write, and damage.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/extract/foreign_extraction.h"
#include "core/extract/foreign_listing.h"
#include "foreign_helpers.h"
#include "core/formats/tar_reader.h"

namespace quindrell::testing::foreign {
namespace {

struct Maker {
    const char* what;
    const char* archive;  // file name in the work folder
    const char* make;     // shell line run in the work folder, which holds the tree "t"
    const char* extract;  // shell line run in the reference folder; ARCHIVE is replaced
    bool longNames = true;
    bool mayFail = false;  // the maker leaves out what its format cannot hold and says so
};

const Maker kMakers[] = {
    {"GNU tar v7", "v7.tar", "tar --format=v7 -cf v7.tar t", "tar -xf ARCHIVE", false},
    {"GNU tar ustar", "ustar.tar", "tar --format=ustar -cf ustar.tar t", "tar -xf ARCHIVE", true, true},
    {"GNU tar gnu", "gnu.tar", "tar --format=gnu -cf gnu.tar t", "tar -xf ARCHIVE"},
    {"GNU tar pax", "pax.tar", "tar --format=pax -cf pax.tar t", "tar -xf ARCHIVE"},
    {"bsdtar", "bsd.tar", "bsdtar -cf bsd.tar t", "bsdtar -xf ARCHIVE"},
    {"bsdtar ustar", "bsdustar.tar", "bsdtar --format ustar -cf bsdustar.tar t", "bsdtar -xf ARCHIVE", true, true},
    {"python GNU", "pygnu.tar",
     "/usr/bin/python3 -c \"import tarfile; a=tarfile.open('pygnu.tar','w',format=tarfile.GNU_FORMAT); a.add('t'); a.close()\"",
     "tar -xf ARCHIVE"},
    {"python pax with a global header", "pypax.tar",
     "/usr/bin/python3 -c \"import tarfile; a=tarfile.open('pypax.tar','w',format=tarfile.PAX_FORMAT,"
     "pax_headers={'comment':'global'}); a.add('t'); a.close()\"",
     "tar -xf ARCHIVE"},
    {"gzip", "a.tar.gz", "tar -cf - t | gzip -9 > a.tar.gz", "tar -xf ARCHIVE"},
    {"gzip members one after another", "multi.tgz",
     "tar -cf x.tar t && split -b 100000 x.tar part. && for p in part.*; do gzip -c $p; done > multi.tgz", "tar -xf ARCHIVE"},
    {"bzip2", "a.tar.bz2", "tar -cjf a.tar.bz2 t", "tar -xf ARCHIVE"},
    {"pbzip2 streams", "p.tbz2", "tar -cf y.tar t && pbzip2 -b1 -p2 -c y.tar > p.tbz2", "tar -xf ARCHIVE"},
    {"bzip2 as .tb2", "b.tb2", "tar -cf z.tar t && bzip2 -c z.tar > b.tb2", "tar -xf ARCHIVE"},
    // Names that start with "./", as a folder packed from inside gives them.
    {"GNU tar of '.'", "dot.tar", "tar -C t -cf dot.tar .", "tar -xf ARCHIVE"},
    {"GNU tar of '.' in gzip", "dot.tgz", "tar -C t -czf dot.tgz .", "tar -xf ARCHIVE"},
    {"bsdtar of '.' in bzip2", "dot.tbz2", "bsdtar -C t -cjf dot.tbz2 .", "bsdtar -xf ARCHIVE"},
};

// The oracle's rows with the "./" that leads some names left out, as they are listed.
std::string withoutDotSlash(std::string rows) {
    for (std::size_t at = 0; (at = rows.find("\t./", at)) != std::string::npos;) rows.erase(at + 1, 2);
    return rows;
}

// Makes the maker's archive of the tree in work/t, lists it as python's tarfile does (into `s`) and
// extracts it as the maker's own tar does.
void listsAndExtractsAsItself(const Maker& m, const fs::path& work, archive::ArchiveSession& s) {
    sh("cd " + q(work) + " && " + m.make, m.mayFail);
    const fs::path archivePath = work / m.archive;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, archivePath, dialogs));
    EXPECT_EQ(rowsOf(s), withoutDotSlash(oracle("tar " + q(archivePath))));
    // The total of a TAR, compressed or not, is the sum of its entries, hard links included.
    EXPECT_EQ(s.TAM_COMPRIMIDO, s.TAM_DESCOMPRIMIDO);

    const Extracted e = extractAll(s, work / "ours");
    EXPECT_EQ(e.result.state, extract::ExtractionState::Finished) << e.logText();
    EXPECT_EQ(e.result.filesWritten, s.FICHEROS.size()) << e.logText();
    EXPECT_EQ(e.result.damagedFiles, 0u) << e.logText();
    std::string reference = m.extract;
    reference.replace(reference.find("ARCHIVE"), 7, q(archivePath));
    sh("mkdir -p " + q(work / "ref") + " && cd " + q(work / "ref") + " && " + reference);
    EXPECT_EQ(differences(work / "ours", work / "ref"), "");
}

TEST(ForeignTar, EveryMakerListsAndExtractsAsItself) {
    for (const Maker& m : kMakers) {
        SCOPED_TRACE(m.what);
        TempDir work;
        makeTree(work / "t", m.longNames);
        archive::ArchiveSession s;
        listsAndExtractsAsItself(m, work.path(), s);
        for (const auto& f : s.FICHEROS) {
            EXPECT_EQ(f.NOMBRE.find("@LongLink"), std::string::npos);
            EXPECT_EQ(f.NOMBRE.find("PaxHeader"), std::string::npos);
        }
    }
}

TEST(ForeignTar, MultiStreamFixturesReallyHoldSeveralStreams) {
    // Guards the fixtures above: the pbzip2 and concatenated-gzip archives must not be single streams.
    TempDir work;
    makeTree(work / "t");
    sh("cd " + q(work.path()) + " && tar -cf y.tar t && pbzip2 -b1 -p2 -c y.tar > p.tbz2");
    EXPECT_GT(std::stoi(sh("grep -c -a -o 'BZh91AY&SY' " + q(work / "p.tbz2") + " || true")), 1);
}

// --- sparse files ------------------------------------------------------------------------------

// Bytes a file takes on the disk.
std::uint64_t allocated(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// A file of `size` bytes holding `pieces` (offset, bytes) and holes everywhere else.
void writeSparse(const fs::path& p, std::uint64_t size, const std::vector<std::pair<std::uint64_t, std::string>>& pieces) {
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (const auto& [at, bytes] : pieces) {
        ASSERT_EQ(::fseeko(f, static_cast<off_t>(at), SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    ASSERT_EQ(std::fclose(f), 0);
    fs::resize_file(p, size);
}

// Forty pieces of odd sizes (more than a GNU header and its first extension record hold), data
// only at the end, nothing but a hole, a plain file, and a hard link to the first.
void makeSparseTree(const fs::path& t) {
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    for (unsigned i = 0; i < 40; ++i) {
        std::string bytes(100 + i * 37, '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>('a' + (i * 7 + k) % 26);
        pieces.emplace_back(std::uint64_t{i} * 65536 + (i % 3) * 4096, bytes);
    }
    writeSparse(t / "many", 40 * 65536 + 12345, pieces);
    writeSparse(t / "sub" / "tail", (1 << 20) + 4, {{1 << 20, "tail"}});
    writeSparse(t / "hole", 3 << 20, {});
    writeFile(t / "plain.txt", "plain");
    fs::create_hard_link(t / "many", t / "many.link");
}

TEST(ForeignTar, SparseFilesExtractWithTheirHoles) {
    const Maker makers[] = {
        {"GNU", "g.tar", "tar --sparse --format=gnu -cf g.tar t", "tar -xf ARCHIVE"},
        {"GNU in bzip2", "g.tbz2", "tar --sparse --format=gnu -cjf g.tbz2 t", "tar -xf ARCHIVE"},
        {"pax 0.0", "p00.tar", "tar --sparse --format=pax --sparse-version=0.0 -cf p00.tar t", "tar -xf ARCHIVE"},
        {"pax 0.1", "p01.tar", "tar --sparse --format=pax --sparse-version=0.1 -cf p01.tar t", "tar -xf ARCHIVE"},
        {"pax 1.0 in gzip", "p10.tgz", "tar --sparse --format=pax --sparse-version=1.0 -czf p10.tgz t", "tar -xf ARCHIVE"},
        {"bsdtar pax", "b.tar", "bsdtar --format pax -cf b.tar t", "bsdtar -xf ARCHIVE"},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.what);
        TempDir work;
        makeSparseTree(work / "t");
        archive::ArchiveSession s;
        listsAndExtractsAsItself(m, work.path(), s);  // real sizes, the same bytes
        // The fixture really holds sparse members (python's tarfile reads all these forms).
        sh("/usr/bin/python3 -c \"import sys, tarfile; t = tarfile.open(sys.argv[1]); "
           "sys.exit(0 if all(t.getmember(n).sparse for n in ['t/many', 't/sub/tail', 't/hole']) else 1)\" " +
           q(work / m.archive));
        EXPECT_EQ(sh("cmp " + q(work / "t" / "many") + " " + q(work / "ours" / "t" / "many.link")), "");
        // Holes stay holes, also in the hard link's copy.
        EXPECT_EQ(allocated(work / "ours" / "t" / "hole"), 0u);
        EXPECT_LT(allocated(work / "ours" / "t" / "sub" / "tail"), 64u * 1024);
        EXPECT_LT(allocated(work / "ours" / "t" / "many"), 1u << 20);
        EXPECT_LT(allocated(work / "ours" / "t" / "many.link"), 1u << 20);
    }
}

// --- headers the common tools seldom write -------------------------------------------------------

// Overwrites bytes of an archive being built (its length stays).
void put(std::string& h, std::size_t at, std::string_view bytes) { h.replace(at, bytes.size(), bytes); }

// Fills in the checksum field of the header at `at`.
void seal(std::string& h, std::size_t at) {
    put(h, at + 148, "        ");
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(h[at + i]);
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    put(h, at + 148, std::string(field, 6) + '\0');
}

// A header record: name, size field as given (12 bytes), type flag, ustar magic with a prefix.
std::string header(const std::string& name, const std::string& sizeField, char type, const std::string& prefix = {},
                   bool ustar = true) {
    std::string h(512, '\0');
    put(h, 0, name);
    put(h, 100, "0000644");
    put(h, 108, "0001750");
    put(h, 116, "0001750");
    put(h, 124, sizeField);
    put(h, 136, "14712345670");
    h[156] = type;
    if (ustar) {
        put(h, 257, std::string("ustar\0" "00", 8));
        put(h, 345, prefix);
    }
    seal(h, 0);
    return h;
}

// Writes the checksum of the last header of an archive being built.
void sealLast(std::string& t) { seal(t, t.size() - 512); }

std::string padded(const std::string& data) { return data + std::string((512 - data.size() % 512) % 512, '\0'); }

std::string base256(std::uint64_t v) {
    std::string f(12, '\0');
    f[0] = static_cast<char>(0x80);
    for (int i = 11; i >= 1; --i, v >>= 8) f[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    return f;
}

TEST(ForeignTar, NumbersNamesAndTypesReadAsTheFormatsDefine) {
    TempDir work;
    std::string t;
    t += header("b256", base256(5), '0') + padded("12345");
    t += header("blank", "        7   ", '0') + padded("1234567");  // octal 7 between blanks
    t += header("nulpad", std::string("3\0\0\0\0\0\0\0\0\0\0\0", 12), '0') + padded("abc");
    t += header("name.txt", "00000000002 ", '0', "pre/fix") + padded("pp");  // ustar prefix
    t += header("gnuprefix.txt", "00000000002 ", '0', "", false);
    put(t, t.size() - 512 + 257, std::string("ustar  \0", 8));  // GNU magic: no prefix field
    put(t, t.size() - 512 + 345, "junk");
    sealLast(t);
    t += padded("gp");
    t += header("folder/", "00000000000 ", '0');                   // a name ending in "/" is a folder
    t += header("dev", "00000000000 ", '3') + header("fifo", "00000000000 ", '6');
    t += header("dir", "00000000100 ", '5');                       // a folder's size has no data
    t += header("link", "00000000000 ", '1');
    put(t, t.size() - 512 + 157, "b256");
    sealLast(t);
    t += header("last", "00000000001 ", '0') + padded("L");
    t += std::string(1024, '\0');
    writeFile(work / "crafted.tar", t);

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "crafted.tar", dialogs));
    const std::string rows = rowsOf(s);
    EXPECT_EQ(rows, "5\tb256\n7\tblank\n2\tgnuprefix.txt\n1\tlast\n5\tlink\n3\tnulpad\n2\tpre/fix/name.txt\n");
    // GNU tar reads the same (python's tarfile also joins a prefix under the GNU magic, so it is no
    // oracle here).
    EXPECT_EQ(sh("tar -tf " + q(work / "crafted.tar") + " | grep -E 'prefix|name.txt'"), "pre/fix/name.txt\ngnuprefix.txt\n");

    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 7u) << e.logText();
    EXPECT_EQ(readFile(work / "out" / "b256"), "12345");
    EXPECT_EQ(readFile(work / "out" / "blank"), "1234567");
    EXPECT_EQ(readFile(work / "out" / "link"), "12345");
    EXPECT_EQ(readFile(work / "out" / "last"), "L");
    EXPECT_FALSE(fs::exists(work / "out" / "dev"));
    EXPECT_FALSE(fs::exists(work / "out" / "fifo"));
}

TEST(ForeignTar, HardLinkWhoseFileIsNotSelectedIsReadFromTheArchive) {
    TempDir work;
    makeTree(work / "t", false);
    sh("cd " + q(work.path()) + " && tar -czf l.tar.gz t");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "l.tar.gz", dialogs));
    std::uint32_t link = UINT32_MAX;
    for (std::uint32_t i = 0; i < s.FICHEROS.size(); ++i)
        if (!s.FICHEROS[i].ENLACE_DURO.empty()) link = i;
    ASSERT_NE(link, UINT32_MAX);
    const Extracted e = extractValues(s, work / "out", {link});
    EXPECT_EQ(e.result.filesWritten, 1u) << e.logText();
    EXPECT_EQ(readFile(work / "out" / s.FICHEROS[link].NOMBRE), "hello");
    EXPECT_FALSE(fs::exists(work / "out" / s.FICHEROS[link].ENLACE_DURO));
}

// The second volume of a multi-volume archive starts with the rest of a file that the first one
// began (type "M"): listed, and named in the log as not extracted, as tar refuses it too; the
// files after it come out.
TEST(ForeignTar, AFileContinuedFromAnotherVolumeIsNamedAndNotExtracted) {
    TempDir work;
    writeFile(work / "t" / "big.bin", std::string(30000, 'b'));
    writeFile(work / "t" / "small.txt", "small");
    sh("cd " + q(work / "t") + " && tar -c -M -L 20 -f ../v1.tar -f ../v2.tar big.bin small.txt");
    EXPECT_NE(sh("cd " + q(work.path()) + " && mkdir ref && tar -C ref -xf v2.tar", true).find("continued"), std::string::npos);
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "v2.tar", dialogs));
    EXPECT_EQ(rowsOf(s), "10032\tbig.bin\n5\tsmall.txt\n");
    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 1u) << e.logText();
    EXPECT_EQ(e.result.filesSkipped, 1u) << e.logText();
    EXPECT_NE(e.logText().find(std::string(common::DT(extract::foreign_msg::ContinuedFromVolume)) + "big.bin"),
              std::string::npos)
        << e.logText();
    EXPECT_FALSE(fs::exists(work / "out" / "big.bin"));
    EXPECT_EQ(differences(work / "out", work / "ref"), "");
}

// A backslash is an ordinary character of a name made on Unix: kept in the file's name, as tar
// keeps it (the checks for ".." and absolute names still read it as a separator: see the hostile
// names).
TEST(ForeignTar, ABackslashStaysInTheName) {
    TempDir work;
    writeFile(work / "t" / "back\\slash.txt", "bs");
    writeFile(work / "t" / "dir\\name" / "in.txt", "in");
    sh("cd " + q(work / "t") + " && tar -cf ../b.tar . && mkdir ../ref && tar -C ../ref -xf ../b.tar");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "b.tar", dialogs));
    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 2u) << e.logText();
    EXPECT_EQ(readFile(work / "out" / "back\\slash.txt"), "bs");
    EXPECT_EQ(differences(work / "out", work / "ref"), "");
}

// --- damage -------------------------------------------------------------------------------------

TEST(ForeignTar, DamageKeepsTheEntriesBeforeIt) {
    TempDir work;
    makeTree(work / "t", false);
    sh("cd " + q(work.path()) + " && tar -cf x.tar t && gzip -c x.tar > whole.tar.gz && bzip2 -1 -c x.tar > whole.tar.bz2");
    const std::string gz = readFile(work / "whole.tar.gz");
    const std::string bz = readFile(work / "whole.tar.bz2");
    struct Case {
        const char* what;
        std::string name;
        std::string bytes;
    };
    std::string flipped = gz;
    flipped[flipped.size() * 3 / 4] ^= 0x55;
    const Case cases[] = {
        {"gzip cut short", "cut.tar.gz", gz.substr(0, gz.size() * 3 / 4)},
        {"gzip bytes changed", "bad.tar.gz", flipped},
        {"bzip2 cut short", "cut.tar.bz2", bz.substr(0, bz.size() * 3 / 4)},  // several 100 kB blocks: see -1
        {"tar cut inside a file", "cut.tar", readFile(work / "x.tar").substr(0, 512 * 12 + 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(work / c.name, c.bytes);
        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(extract::foreign_msg::ListedUpToDamage)));
        ASSERT_TRUE(listInto(s, work / c.name, dialogs));
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_GT(s.FICHEROS.size(), 0u);
        const Extracted e = extractAll(s, work / (std::string("out-") + c.name));
        EXPECT_GT(e.result.damagedFiles, 0u) << e.logText();
        EXPECT_NE(e.logText().find(common::DT(extract::foreign_msg::DamagedAfter)), std::string::npos) << e.logText();
    }
}

// A damaged header is not the end: the walk goes on at the next valid header, as GNU tar's does,
// and the damage is reported. The eighth of 16 headers is hit.
TEST(ForeignTar, ADamagedHeaderIsSkippedAsTarSkipsIt) {
    TempDir work;
    for (unsigned i = 0; i < 16; ++i) {
        const std::size_t sizes[] = {0, 1, 511, 512, 513, 3000, 70000};
        std::string bytes(sizes[i % 7], '\0');
        for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>((i * 31 + k * 7) & 0xFF);
        writeFile(work / "d" / ("f" + std::to_string(i)), bytes);
    }
    // Each variant as python writes it; "wiped" zeroes the whole header record, which GNU tar takes
    // for the end (it stops there): its files must be those tar recovers from "zeroed".
    sh("cd " + q(work.path()) + " && tar -cf d.tar d && /usr/bin/python3 -c \"\n"
       "import tarfile\n"
       "d = open('d.tar', 'rb').read()\n"
       "h = tarfile.open('d.tar').getmembers()[8].offset\n"
       "def w(n, b): open(n, 'wb').write(b)\n"
       "w('zeroed.tar', d[:h] + b'\\0' + d[h + 1:])\n"
       "w('checksum.tar', d[:h + 148] + b'7777777' + d[h + 155:])\n"
       "w('inserted.tar', d[:h - 1] + bytes(100) + d[h - 1:])\n"
       "w('removed.tar', d[:h - 100] + d[h:])\n"
       "w('wiped.tar', d[:h] + bytes(512) + d[h + 512:])\n"
       "\" && gzip -c zeroed.tar > zeroed.tgz && bzip2 -c wiped.tar > wiped.tbz2");
    const struct {
        const char* archive;
        const char* like;  // the archive whose GNU tar extraction ours must equal
        std::size_t files;
    } cases[] = {
        {"zeroed.tar", "zeroed.tar", 15},  {"checksum.tar", "checksum.tar", 15}, {"zeroed.tgz", "zeroed.tar", 15},
        {"wiped.tar", "zeroed.tar", 15},   {"wiped.tbz2", "zeroed.tar", 15},
        // Shifted data put every later header off its record: tar finds none of them either.
        {"inserted.tar", "inserted.tar", 7}, {"removed.tar", "removed.tar", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(extract::foreign_msg::ListedUpToDamage)));
        ASSERT_TRUE(listInto(s, work / c.archive, dialogs));
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_EQ(s.FICHEROS.size(), c.files);
        const fs::path ours = work / ("ours-" + std::string(c.archive));
        const Extracted e = extractAll(s, ours);
        EXPECT_GT(e.result.damagedFiles, 0u) << e.logText();
        EXPECT_NE(e.logText().find(common::DT(extract::foreign_msg::DamagedAfter)), std::string::npos) << e.logText();
        const fs::path ref = work / ("ref-" + std::string(c.archive));
        sh("mkdir -p " + q(ref) + " && cd " + q(ref) + " && tar -xf " + q(work / c.like), true);  // tar exits 2
        EXPECT_EQ(differences(ours, ref), "");
        EXPECT_EQ(sh("ls " + q(ours / "d") + " | wc -l"), std::to_string(c.files) + "\n");
    }
}

}  // namespace
}  // namespace quindrell::testing::foreign

namespace quindrell::testing::foreign {
namespace {

// A size field of 12 bytes in octal.
std::string octal(std::uint64_t v) {
    char f[13];
    std::snprintf(f, sizeof f, "%011llo ", static_cast<unsigned long long>(v));
    return std::string(f, 12);
}

// One "LEN key=value\n" record of a pax header.
std::string paxRecord(const std::string& key, const std::string& value) {
    const std::string body = " " + key + "=" + value + "\n";
    std::size_t n = body.size() + 1;
    while (std::to_string(n).size() + body.size() != n) ++n;
    return std::to_string(n) + body;
}

// A pax header holding `records`, then a regular entry with `data`.
std::string paxEntry(const std::string& name, const std::string& records, const std::string& data) {
    return header("PaxHeaders/" + name, octal(records.size()), 'x') + padded(records) +
           header(name, octal(data.size()), '0') + padded(data);
}

std::string map01(const std::string& size, const std::string& map) {
    return paxRecord("GNU.sparse.size", size) + paxRecord("GNU.sparse.map", map);
}

// Sparse maps are held to the entry's data and its real size; a bad one damages that entry only.
TEST(ForeignTar, SparseMapsAreBoundedByTheDataAndTheRealSize) {
    TempDir work;
    const std::uint64_t tera = std::uint64_t{1} << 40;
    std::string t;
    t += paxEntry("pieces", map01("20", "0,5,10,5"), "aaaaabbbbb");
    t += paxEntry("tera", map01(std::to_string(tera), "0,5," + std::to_string(tera - 5) + ",5"), "aaaaabbbbb");
    t += paxEntry("v1", paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0") +
                            paxRecord("GNU.sparse.realsize", "12") + paxRecord("GNU.sparse.name", "renamed"),
                  padded("2\n0\n3\n9\n3\n") + "xyzXYZ");
    const char* const damaged[] = {"unordered", "overlapping", "pastTheEnd", "moreThanHeld", "oddCount", "notANumber",
                                   "numbytesAlone", "v1MapPastTheData"};
    t += paxEntry(damaged[0], map01("20", "10,5,0,5"), "aaaaabbbbb");
    t += paxEntry(damaged[1], map01("20", "0,8,5,5"), "aaaaabbbbbccc");
    t += paxEntry(damaged[2], map01("20", "0,5,18,5"), "aaaaabbbbb");
    t += paxEntry(damaged[3], map01("100", "0,5,10,50"), "aaaaabbbbb");
    t += paxEntry(damaged[4], map01("20", "0,5,10"), "aaaaabbbbb");
    t += paxEntry(damaged[5], map01("20", "0,x"), "aaaaa");
    t += paxEntry(damaged[6], paxRecord("GNU.sparse.size", "20") + paxRecord("GNU.sparse.numbytes", "5"), "aaaaa");
    t += paxEntry(damaged[7], paxRecord("GNU.sparse.major", "1") + paxRecord("GNU.sparse.minor", "0") +
                                  paxRecord("GNU.sparse.realsize", "12"),
                  "1\n0\n3\n");  // the map's record does not fit in 6 bytes of data
    t += paxEntry("v2", paxRecord("GNU.sparse.major", "2") + paxRecord("GNU.sparse.minor", "0") +
                            paxRecord("GNU.sparse.realsize", "20"),
                  "aaaaa");
    t += header("last", "00000000001 ", '0') + padded("L");
    t += std::string(1024, '\0');
    writeFile(work / "maps.tar", t);

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "maps.tar", dialogs));
    ASSERT_EQ(s.FICHEROS.size(), 13u);
    EXPECT_EQ(s.FICHEROS[0].TAM, 20);
    EXPECT_EQ(s.FICHEROS[1].TAM, static_cast<std::int64_t>(tera));
    EXPECT_EQ(s.FICHEROS[2].NOMBRE, "renamed");
    EXPECT_EQ(s.FICHEROS[2].TAM, 12);

    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 4u) << e.logText();
    EXPECT_EQ(e.result.damagedFiles, std::size(damaged)) << e.logText();
    EXPECT_EQ(e.result.filesSkipped, 1u) << e.logText();  // version 2 is not known
    EXPECT_EQ(readFile(work / "out" / "pieces"), std::string("aaaaa") + std::string(5, '\0') + "bbbbb" + std::string(5, '\0'));
    EXPECT_EQ(readFile(work / "out" / "renamed"), std::string("xyz") + std::string(6, '\0') + "XYZ");
    EXPECT_EQ(readFile(work / "out" / "last"), "L");
    // A terabyte of hole costs nothing.
    EXPECT_EQ(fs::file_size(work / "out" / "tera"), tera);
    EXPECT_LT(allocated(work / "out" / "tera"), 1u << 20);
    EXPECT_EQ(sh("tail -c 5 " + q(work / "out" / "tera")), "bbbbb");
    for (const char* name : damaged)
        EXPECT_NE(e.logText().find(std::string(common::DT(extract::foreign_msg::DamagedFile)) +
                                   (work / "out" / name).string()),
                  std::string::npos)
            << name << "\n"
            << e.logText();
    EXPECT_NE(e.logText().find(std::string(common::DT(extract::foreign_msg::UnknownMethod)) + "v2"), std::string::npos);
}

// A malformed pax header is damage, of the entry it belongs to: the walk goes on.
TEST(ForeignTar, AMalformedPaxHeaderDamagesItsEntryOnly) {
    TempDir work;
    const std::string t = paxEntry("bad", "11 novalue\n", "bad") + header("good", "00000000004 ", '0') + padded("good") +
                          std::string(1024, '\0');
    writeFile(work / "pax.tar", t);
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(extract::foreign_msg::ListedUpToDamage)));
    ASSERT_TRUE(listInto(s, work / "pax.tar", dialogs));
    EXPECT_EQ(rowsOf(s), "3\tbad\n4\tgood\n");
    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 1u) << e.logText();
    EXPECT_EQ(readFile(work / "out" / "good"), "good");
    EXPECT_NE(
        e.logText().find(std::string(common::DT(extract::foreign_msg::DamagedFile)) + (work / "out" / "bad").string()),
        std::string::npos)
        << e.logText();
}

// Sizes up to INT64_MAX add up without overflow, and a long name of no bytes is an empty name.
TEST(ForeignTar, LargestSizesAndEmptyLongNames) {
    TempDir work;
    std::string t = header("a", "00000000005 ", '0') + padded("12345");
    t += header("././@LongLink", "00000000000 ", 'L') + header("x", "00000000001 ", '0') + padded("x");
    t += header("huge", base256(static_cast<std::uint64_t>(INT64_MAX)), '0') + padded("only this");
    writeFile(work / "huge.tar", t);

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(extract::foreign_msg::ListedUpToDamage)));
    ASSERT_TRUE(listInto(s, work / "huge.tar", dialogs));
    EXPECT_EQ(rowsOf(s), "1\t\n5\ta\n9223372036854775807\thuge\n");
    EXPECT_EQ(s.TAM_DESCOMPRIMIDO, INT64_MAX);
    EXPECT_EQ(s.TAM_COMPRIMIDO, INT64_MAX);

    const Extracted e = extractAll(s, work / "out");
    EXPECT_EQ(e.result.filesWritten, 1u) << e.logText();
    EXPECT_EQ(e.result.filesSkipped, 1u) << e.logText();  // the empty name
    EXPECT_GT(e.result.damagedFiles, 0u) << e.logText();  // "huge" ends short
    EXPECT_EQ(readFile(work / "out" / "huge"), "only this" + std::string(512 - 9, '\0'));

    // The same in one walk without a listing, as the command line does.
    ScriptedDialogs none;
    extract::ExtractionSettings st;
    st.destination = (work / "whole").string();
    st.wholeArchive = true;
    archive::ArchiveSession bare;
    bare.NOMBRE_ARCHIVO = (work / "huge.tar").string();
    bare.TIPO_ARCHIVO = s.TIPO_ARCHIVO;
    extract::ForeignExtractionJob job(bare, st, {&none, nullptr, nullptr});
    job.start();
    job.wait();
    EXPECT_GT(job.result().damagedFiles, 0u);
    EXPECT_EQ(job.progress().bytesTotal, INT64_MAX);
}

TEST(ForeignTar, HeaderFieldsOfTheRecord) {
    std::string t = header("m", "00000000000 ", '0');
    put(t, 100, "0004755");
    put(t, 136, "00000000100");
    put(t, 265, "user");
    sealLast(t);
    t += std::string(1024, '\0');
    common::MemorySource src({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    formats::SourceStream stream(src);
    formats::TTarArchive tar(stream);
    formats::TTarDirRec r;
    ASSERT_TRUE(tar.FindNext(r));
    EXPECT_EQ(r.Permissions, formats::tpReadByOwner | formats::tpWriteByOwner | formats::tpExecuteByOwner |
                                 formats::tpReadByGroup | formats::tpExecuteByGroup | formats::tpReadByOther |
                                 formats::tpExecuteByOther);
    EXPECT_EQ(r.Mode, formats::tmSetUid);
    EXPECT_DOUBLE_EQ(r.DateTime, 25569.0 + 64.0 / 86400.0);  // 1 January 1970 00:01:04
    EXPECT_EQ(r.UserName, "user");
    EXPECT_EQ(r.Magic, "ustar");
    EXPECT_TRUE(r.ChecksumOK);
    EXPECT_EQ(r.FilePos, 0);
    EXPECT_FALSE(tar.FindNext(r));
    EXPECT_FALSE(tar.damaged());

    // The same header with its checksum field zeroed is damage.
    put(t, 148, "000000");
    common::MemorySource bad({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
    formats::SourceStream badStream(bad);
    formats::TTarArchive badTar(badStream);
    EXPECT_FALSE(badTar.FindNext(r));
    EXPECT_TRUE(badTar.damaged());
}

}  // namespace
}  // namespace quindrell::testing::foreign
