// ZIP archives made by Info-ZIP zip, python's zipfile (every entry in Zip64 form) and 7z: listed as
// python's zipfile reads them and extracted as unzip or 7z extract them. Then the entries that
// must not pass as good: duplicates, a CRC mismatch, enciphered data, code page 437 names.

#include <gtest/gtest.h>

#include "common/catalogue.h"
#include "extract/foreign_listing.h"
#include "foreign_helpers.h"

namespace quindrell::testing::foreign {
namespace {

// Archives are built in a temporary folder by outside tools, listed into an ArchiveSession by
// listInto, then extracted from that same session by extractAll, so listing must succeed first.
// One test compares rows and extracted trees with what other readers make of the same archive.
// Another alters an archive by hand and follows each entry to its end as written, damaged or
// skipped. The last checks which files open, the message shown and the totals left in the session.
struct Maker {
    const char* what;
    const char* archive;
    const char* make;     // run in the work folder, which holds the tree "t"
    const char* extract;  // run in the work folder; REF is the reference folder
};

// Info-ZIP runs inside t, so its names lack the t/ prefix that the other two store. This does no
// harm, because both extractions start from the same archive. The Python script writes files
// alone: links are passed over and folders get no entry.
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
        EXPECT_EQ(s.TIPO_ARCHIVO, 3);

        const Extracted e = extractAll(s, work / "ours");
        EXPECT_EQ(e.result.state, extract::ExtractionState::Finished) << e.logText();
        EXPECT_EQ(e.result.filesWritten, s.FICHEROS.size()) << e.logText();
        std::string reference = m.extract;
        // Only the first REF is replaced, so each command holds it once; without it, find gives
        // npos and replace throws. 7z wants the folder joined to -o with no blank.
        reference.replace(reference.find("REF"), 3, q(work / "ref"));
        sh("cd " + q(work.path()) + " && " + reference);
        EXPECT_EQ(differences(work / "ours", work / "ref"), "");
    }
}

TEST(ForeignZip, EntriesThatMustNotPassAsGood) {
    TempDir work;
    // Both replacements keep the length, so offsets and sizes in the archive stay right. The data
    // are stored, not deflated, so ABCDEFGH can be found and changed while its recorded CRC stays
    // the old one. Four backslashes become two in C++ and one in the shell, and Python then reads
    // \x82, which is é in code page 437.
    sh("cd " + q(work.path()) +
       " && /usr/bin/python3 -W ignore -c \"\nimport zipfile\nz = zipfile.ZipFile('d.zip', 'w', zipfile.ZIP_STORED)\n"
       "z.writestr('dup.txt', b'first')\nz.writestr('dup.txt', b'second')\nz.writestr('crc.txt', b'ABCDEFGH')\n"
       "i = zipfile.ZipInfo('cafZ.txt'); i.create_system = 0\nz.writestr(i, b'cp')\nz.close()\n"
       "d = open('d.zip', 'rb').read().replace(b'ABCDEFGH', b'ABCDEFGX').replace(b'cafZ', b'caf\\\\x82')\n"
       "open('d.zip', 'wb').write(d)\n\" && echo secret > s.txt && zip -q -P pw d.zip s.txt");

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, work / "d.zip", dialogs));
    // Rows are size, tab and name, in name order rather than the order written. The 7 of s.txt is
    // "secret" plus the newline from echo.
    EXPECT_EQ(rowsOf(s), "2\tcafé.txt\n8\tcrc.txt\n5\tdup.txt\n6\tdup.txt\n7\ts.txt\n");

    const Extracted e = extractAll(s, work / "out");
    const std::string log = e.logText();
    // Both entries named dup.txt are read (the later replaces the earlier, as unzip -o does).
    EXPECT_EQ(readFile(work / "out" / "dup.txt"), "second");
    EXPECT_EQ(readFile(work / "out" / "café.txt"), "cp");
    // 3 written, 1 damaged and 1 skipped account for all five listed rows, with dup.txt counting
    // twice.
    EXPECT_EQ(e.result.filesWritten, 3u) << log;
    EXPECT_EQ(e.result.damagedFiles, 1u) << log;
    EXPECT_NE(log.find(std::string(DT(extract::foreign_msg::DamagedFile))), std::string::npos) << log;
    EXPECT_EQ(e.result.filesSkipped, 1u) << log;
    EXPECT_NE(log.find(std::string(DT(extract::foreign_msg::Enciphered)) + "s.txt"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(work / "out" / "s.txt"));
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
    // An archive without entries is refused, but one holding only folders lists with zero files.
    // Neither missing.zip nor other.rar is ever created: the first gets the same message as noise,
    // the second fails without one.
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
            const MessageId id = std::string(c.message) == "ZIP_TEXTO2" ? msg::ZIP_TEXTO2 : msg::ZIP_TEXTO4;
            // The answer is queued before listInto, which raises the box; allAnswered then shows
            // that it was used.
            dialogs.expectMessage(platform::Answer::Ok, std::string(DT(id)));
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
