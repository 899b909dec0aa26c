// ZIP archives made by Info-ZIP zip, python's zipfile (every entry in Zip64 form) and 7z: listed as
// python's zipfile reads them and extracted as unzip or 7z extract them. Then the entries that
// must not pass as good: duplicates, a CRC mismatch, enciphered data, code page 437 names, data
// that end before or run past their recorded size, a local header naming the entry otherwise; and
// entries of 4.5 GiB (Zip64 sizes and offsets) read whole.

#include <gtest/gtest.h>

#include <algorithm>

#include "core/common/byte_source.h"
#include "core/common/catalogue.h"
#include "core/common/general.h"
#include "core/extract/extract_messages.h"
#include "core/extract/foreign_listing.h"
#include "foreign_helpers.h"
#include "core/formats/zip_reader.h"

namespace quindrell::testing::foreign {
namespace {

struct Maker {
    const char* what;
    const char* archive;
    const char* make;     // run in the work folder, which holds the tree "t"
    const char* extract;  // run in the work folder; REF is the reference folder
};

const Maker kMakers[] = {
    {"Info-ZIP zip", "iz.zip", "cd t && LC_ALL=C.UTF-8 zip -qry ../iz.zip .", "unzip -q iz.zip -d REF"},
    {"python zipfile, Zip64 records", "py.zip",
     "/usr/bin/python3 -c \"\nimport os, zipfile\nz = zipfile.ZipFile('py.zip', 'w', zipfile.ZIP_DEFLATED)\n"
     "for root, dirs, files in os.walk('t'):\n    for f in files:\n        p = os.path.join(root, f)\n"
     "        if os.path.islink(p): continue\n        with open(p, 'rb') as src, z.open(p, 'w', force_zip64=True) as dst:\n"
     "            dst.write(src.read())\nz.close()\n\"",
     "unzip -q py.zip -d REF"},
    {"7z", "sz.zip", "7z a -tzip -bd sz.zip t > /dev/null", "7z x -bd -oREF sz.zip > /dev/null"},
};

TEST(ForeignZip, EveryMakerListsAndExtractsAsItself) {
    for (const Maker& m : kMakers) {
        SCOPED_TRACE(m.what);
        TempDir work;
        makeTree(work / "t");
        sh("cd " + q(work.path()) + " && " + m.make);
        const fs::path archivePath = work / m.archive;

        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        ASSERT_TRUE(listInto(s, archivePath, dialogs));
        EXPECT_EQ(rowsOf(s), oracle("zip " + q(archivePath)));
        EXPECT_EQ(s.TIPO_ARCHIVO, archive::ArchiveKind::Zip);

        const Extracted e = extractAll(s, work / "ours");
        EXPECT_EQ(e.result.state, extract::ExtractionState::Finished) << e.logText();
        EXPECT_EQ(e.result.filesWritten, s.FICHEROS.size()) << e.logText();
        std::string reference = m.extract;
        reference.replace(reference.find("REF"), 3, q(work / "ref"));
        sh("cd " + q(work.path()) + " && " + reference);
        EXPECT_EQ(differences(work / "ours", work / "ref"), "");
    }
}

TEST(ForeignZip, EntriesThatMustNotPassAsGood) {
    TempDir work;
    sh("cd " + q(work.path()) +
       " && /usr/bin/python3 -W ignore -c \"\nimport zipfile\nz = zipfile.ZipFile('d.zip', 'w', zipfile.ZIP_STORED)\n"
       "z.writestr('dup.txt', b'first')\nz.writestr('dup.txt', b'second')\nz.writestr('crc.txt', b'ABCDEFGH')\n"
       "i = zipfile.ZipInfo('cafZ.txt'); i.create_system = 0\nz.writestr(i, b'cp')\nz.close()\n"
       "d = open('d.zip', 'rb').read().replace(b'ABCDEFGH', b'ABCDEFGX').replace(b'cafZ', b'caf\\\\x82')\n"
       "open('d.zip', 'wb').write(d)\n\" && echo secret > s.txt && zip -q -P pw d.zip s.txt");

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "d.zip", dialogs));
    EXPECT_EQ(rowsOf(s), "2\tcafé.txt\n8\tcrc.txt\n5\tdup.txt\n6\tdup.txt\n7\ts.txt\n");

    const Extracted e = extractAll(s, work / "out");
    const std::string log = e.logText();
    // Both entries named dup.txt are read (the later replaces the earlier, as unzip -o does).
    EXPECT_EQ(readFile(work / "out" / "dup.txt"), "second");
    EXPECT_EQ(readFile(work / "out" / "café.txt"), "cp");
    EXPECT_EQ(e.result.filesWritten, 3u) << log;
    EXPECT_EQ(e.result.damagedFiles, 1u) << log;
    EXPECT_NE(log.find(std::string(common::DT(extract::foreign_msg::DamagedFile))), std::string::npos) << log;
    EXPECT_EQ(e.result.filesSkipped, 1u) << log;
    EXPECT_NE(log.find(std::string(common::DT(extract::foreign_msg::Enciphered)) + "s.txt"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(work / "out" / "s.txt"));
}

// Archives whose records say something else than their data (tests/data/foreign/craft_zip.py): the
// crafted entry is reported and counted, unzip -t finds the same fault, the sound entry after it is
// extracted.
TEST(ForeignZip, DataShorterOrLongerThanRecordedAndOtherLocalNames) {
    struct Case {
        const char* name;
        std::string line;   // the log line, up to the size
        std::size_t bytes;  // what was written of e.txt (its first bytes; 0: not looked at)
        bool damaged;
    };
    const Case cases[] = {
        {"short-deflate", extract::ownText(extract::own::INCOMPLETE_OLD, {"@", "600", common::INTTOSTRC(1000)}), 600,
         true},
        {"short-stored", extract::ownText(extract::own::INCOMPLETE_OLD, {"@", "500", common::INTTOSTRC(1000)}), 500,
         true},
        {"long-deflate", std::string(common::DT(extract::foreign_msg::DamagedFile)) + "@", 500, true},
        {"declared-4g", std::string(common::DT(extract::foreign_msg::CutShortInFile)) + "@", 0, true},
        {"other-local-name", extract::ownText(extract::foreign_msg::LocalNameDiffers, {"@", "x.txt"}), 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const fs::path zip = work / (std::string(c.name) + ".zip");
        sh("/usr/bin/python3 " + q(std::string(QUINDRELL_TEST_DATA) + "/foreign/craft_zip.py") + " " + q(zip) + " " + c.name);
        int status = 0;
        runCommand("unzip -tq " + q(zip) + " > /dev/null 2>&1", &status);
        EXPECT_NE(status, 0) << "unzip -t finds nothing wrong";

        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        ASSERT_TRUE(listInto(s, zip, dialogs));
        const Extracted x = extractAll(s, work / "out");
        std::string line = c.line;
        line.replace(line.find('@'), 1, (work / "out" / "e.txt").string());
        EXPECT_NE(x.logText().find(line), std::string::npos) << x.logText();
        EXPECT_EQ(x.result.damagedFiles, c.damaged ? 1u : 0u) << x.logText();
        EXPECT_EQ(x.result.filesWritten, c.damaged ? 1u : 2u) << x.logText();
        EXPECT_EQ(readFile(work / "out" / "ok.txt"), "ok");
        std::string content;
        for (int i = 0; i < 100; ++i) content += "0123456789";
        if (c.bytes > 0) {
            EXPECT_EQ(readFile(work / "out" / "e.txt"), content.substr(0, c.bytes));
        }
    }
}

// Takes an entry's bytes without keeping them: their count, and the bytes at a few offsets.
struct MarkSink final : formats::DataSink {
    std::uint64_t taken = 0;
    std::vector<std::pair<std::uint64_t, std::string>> marks;  // offset, the bytes expected there
    std::vector<std::string> seen = std::vector<std::string>(3);
    bool write(const std::uint8_t* data, std::size_t size) override {
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const auto& [at, text] = marks[i];
            for (std::uint64_t k = std::max(at, taken); k < std::min(at + text.size(), taken + size); ++k)
                seen[i] += static_cast<char>(data[k - taken]);
        }
        taken += size;
        return true;
    }
};

// A sparse file of 4.5 GiB with marks at both ends and across 4 GiB, stored by python's zipfile
// (its runs of zeros left as holes in the archive, so that nothing large is written) with a small
// entry after it, whose offset is past 4 GiB: listed as python lists them and read whole.
TEST(ForeignZip, EntriesOf4_5GiBReadWhole) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "4.5 GiB through instrumented code takes too long; the crafted Zip64 entries run the same paths";
#endif
    TempDir work;
    std::error_code ec;
    const auto space = fs::space(work.path(), ec);
    if (ec || space.available < (64u << 20)) GTEST_SKIP() << "no room for the test";
    const std::uint64_t size = 4608ull << 20;
    sh("cd " + q(work.path()) + " && truncate -s 4608M big && printf head | dd of=big conv=notrunc 2>/dev/null"
       " && printf edge | dd of=big bs=1 seek=4294967294 conv=notrunc 2>/dev/null"
       " && printf tail | dd of=big bs=1 seek=4831838204 conv=notrunc 2>/dev/null"
       " && /usr/bin/python3 -c \"\nimport io, zipfile\nclass Sparse(io.FileIO):\n"
       "    def write(self, b):\n        if len(b) >= 65536 and b.count(0) == len(b):\n"
       "            self.seek(len(b), 1)\n            return len(b)\n        return super().write(b)\n"
       "with Sparse('big.zip', 'w') as f, zipfile.ZipFile(f, 'w') as z:\n"
       "    with open('big', 'rb') as src, z.open('big', 'w', force_zip64=True) as dst:\n"
       "        while b := src.read(1 << 20): dst.write(b)\n"
       "    z.writestr('after', b'after the big one')\n\"");
    const fs::path zip = work / "big.zip";

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, zip, dialogs));
    EXPECT_EQ(rowsOf(s), oracle("zip " + q(zip)));
    ASSERT_EQ(s.FICHEROS.size(), 2u);
    EXPECT_EQ(s.FICHEROS[0].TAM, static_cast<std::int64_t>(size));

    formats::OpenedReader r =
        formats::openZipReader(std::shared_ptr<common::ByteSource>(common::FileSource::open(zip)));
    ASSERT_TRUE(r.reader);
    formats::ForeignEntry e;
    ASSERT_TRUE(r.reader->next(e));
    MarkSink big;
    big.marks = {{0, "head"}, {4294967294u, "edge"}, {size - 4, "tail"}};
    EXPECT_EQ(r.reader->read(big), formats::ReadStatus::Ok);  // the CRC python wrote matches
    EXPECT_EQ(big.taken, size);
    EXPECT_EQ(big.seen, (std::vector<std::string>{"head", "edge", "tail"}));
    ASSERT_TRUE(r.reader->next(e));
    MarkSink after;
    after.marks = {{0, "after the big one"}};
    EXPECT_EQ(r.reader->read(after), formats::ReadStatus::Ok);
    EXPECT_EQ(after.seen[0], "after the big one");
}

TEST(ForeignZip, OpeningFailuresAndTheFieldsOfTheListing) {
    TempDir work;
    writeFile(work / "noise.zip", std::string(5000, 'x'));
    sh("cd " + q(work.path()) +
       " && /usr/bin/python3 -c \"\nimport zipfile\nzipfile.ZipFile('empty.zip', 'w').close()\n"
       "z = zipfile.ZipFile('dirs.zip', 'w'); z.writestr('a/', b''); z.writestr('a/b/', b''); z.close()\n"
       "z = zipfile.ZipFile('two.zip', 'w', zipfile.ZIP_DEFLATED); z.writestr('x', b'x' * 1000); z.writestr('y', b'yy'); z.close()\n\"");
    struct Case {
        const char* file;
        bool listed;
        const char* message;  // the box's text, or nothing
        std::size_t entries;
    };
    const Case cases[] = {
        {"noise.zip", false, "ZIP_TEXTO2", 0},
        {"empty.zip", false, "ZIP_TEXTO4", 0},
        {"dirs.zip", true, nullptr, 0},
        {"two.zip", true, nullptr, 2},
        {"missing.zip", false, "ZIP_TEXTO2", 0},
        {"other.rar", false, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        if (c.message) {
            const common::MessageId id =
                std::string(c.message) == "ZIP_TEXTO2" ? common::msg::ZIP_TEXTO2 : common::msg::ZIP_TEXTO4;
            dialogs.expectMessage(platform::Answer::Ok, std::string(common::DT(id)));
        }
        EXPECT_EQ(listInto(s, work / c.file, dialogs), c.listed);
        EXPECT_TRUE(dialogs.allAnswered());
        EXPECT_EQ(s.FICHEROS.size(), c.entries);
    }
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "two.zip", dialogs));
    EXPECT_EQ(s.TAM_DESCOMPRIMIDO, 1002);
    EXPECT_LT(s.TAM_COMPRIMIDO, 100);  // the compressed sizes
    EXPECT_EQ(s.NUM_FICHEROS, 2u);
    EXPECT_EQ(s.FICHEROS[0].NOMBRE_ZIP, "x");
}

}  // namespace
}  // namespace quindrell::testing::foreign
