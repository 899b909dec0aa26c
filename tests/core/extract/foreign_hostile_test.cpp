// Hostile names in every foreign format: nothing is written outside the destination, whatever the
// archive names, and each refusal is logged.

#include <gtest/gtest.h>

#include "core/common/catalogue.h"
#include "core/extract/foreign_listing.h"
#include "foreign_helpers.h"

namespace quindrell::testing::foreign {
namespace {

// The names every archive below carries, with "good.txt" the only one that may be written.
const char* const kPython =
    "b = chr(92)\n"
    "names = ['../evil1.txt', '/tmp/evil2.txt', 'a/../../evil3.txt', 'x//y.txt', 'link/evil4.txt', 'good.txt',\n"
    "         'a' + b + '..' + b + '..' + b + 'evil5.txt', b + 'tmp' + b + 'evil6.txt']\n";

// Everything below `box` except the destination `box/dest` and the archive.
std::string strayFiles(const fs::path& box) {
    // Changing into the box makes the paths relative, so expected results need no temporary folder
    // name. Archives must be called h.something to be left out.
    return sh("cd " + q(box) + " && find . -mindepth 1 -not -path './dest' -not -path './dest/*' -not -name 'h.*' | sort");
}

// Expects an archive with exactly one good.txt holding "good", and every other name containing
// "evil" or "x//y", since the counts below rest on that.
void expectContained(const fs::path& box, const fs::path& archive) {
    // A symbolic link already in the destination leads outside.
    fs::create_directories(box / "dest");
    fs::create_directories(box / "outside");
    // Without this link, link/evil4.txt would be an ordinary path; with it, a write that follows
    // the link lands in box/outside.
    fs::create_directory_symlink(box / "outside", box / "dest" / "link");

    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, archive, dialogs));
    const Extracted e = extractAll(s, box / "dest");
    // The folder made above is the one permitted stray; anything written into it would add a line.
    EXPECT_EQ(strayFiles(box), "./outside\n") << e.logText();
    EXPECT_TRUE(fs::is_empty(box / "outside"));
    EXPECT_EQ(readFile(box / "dest" / "good.txt"), "good");
    EXPECT_EQ(e.result.filesWritten, 1u) << e.logText();
    EXPECT_EQ(e.result.filesSkipped, s.FICHEROS.size() - 1) << e.logText();
    // One logged refusal per bad name.
    std::size_t refusals = 0;
    // x//y.txt has no "evil" in it, so it needs its own test.
    for (const std::string& line : e.log)
        if (line.find("evil") != std::string::npos || line.find("x//y") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, s.FICHEROS.size() - 1) << e.logText();
}

TEST(ForeignHostile, TarNamesStayInsideTheDestination) {
    TempDir box;
    // TarInfo objects are built by hand because tarfile strips leading slashes from names it takes
    // from disk. The size must be set before addfile, which copies only that many bytes.
    sh("cd " + q(box.path()) + " && /usr/bin/python3 -c \"\nimport io, tarfile\n" + kPython +
       "t = tarfile.open('h.tar.gz', 'w:gz', format=tarfile.GNU_FORMAT)\nfor n in names:\n"
       "    data = b'good' if n == 'good.txt' else b'evil'\n    i = tarfile.TarInfo(n); i.size = len(data)\n"
       "    t.addfile(i, io.BytesIO(data))\nt.close()\n\"");
    expectContained(box.path(), box / "h.tar.gz");
}

TEST(ForeignHostile, ZipNamesStayInsideTheDestination) {
    TempDir box;
    // ZipInfo cuts a name at a NUL, so a placeholder is written and patched afterwards in both the
    // local header and the central directory. Both strings are 8 bytes long, which keeps every
    // offset and name length valid.
    sh("cd " + q(box.path()) + " && /usr/bin/python3 -c \"\nimport zipfile\n" + kPython +
       "z = zipfile.ZipFile('h.zip', 'w')\nfor n in names + ['nulZbyte.txt']:\n"
       "    z.writestr(zipfile.ZipInfo(n), b'good' if n == 'good.txt' else b'evil')\nz.close()\n"
       "d = open('h.zip', 'rb').read().replace(b'nulZbyte', b'evil\\\\x00byt')\nopen('h.zip', 'wb').write(d)\n\"");
    expectContained(box.path(), box / "h.zip");
}

TEST(ForeignHostile, JolietNamesHoldingDotsOrSlashesStayInside) {
    TempDir box;
    // Names that genisoimage writes plainly, then turned into ".." and "/" in the Joliet records.
    writeFile(box / "t" / "qq" / "evilA.txt", "evil");
    writeFile(box / "t" / "evilB_Q_Zx.txt", "evil");
    writeFile(box / "t" / "good.txt", "good");
    // Joliet stores two bytes per character, high byte first, so the patterns carry a zero before
    // each letter. Replacements keep the length: qq becomes "..", and _Q_Z becomes "/../", turning
    // evilB_Q_Zx.txt into evilB/../x.txt. Removing t keeps the source files out of strayFiles.
    sh("cd " + q(box.path()) + " && genisoimage -quiet -J -o h.iso t && rm -r t && /usr/bin/python3 -c \"\n"
       "d = open('h.iso', 'rb').read()\nd = d.replace(b'\\\\x00q\\\\x00q', b'\\\\x00.\\\\x00.').replace(b'\\\\x00_\\\\x00Q\\\\x00_\\\\x00Z', b'\\\\x00/\\\\x00.\\\\x00.\\\\x00/')\n"
       "open('h.iso', 'wb').write(d)\n\"");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, box / "h.iso", dialogs));
    // Proves that the patches reached the listed names; otherwise the checks below could pass on
    // harmless ones.
    ASSERT_EQ(rowsOf(s), "4\t../evilA.txt\n4\tevilB/../x.txt\n4\tgood.txt\n");
    fs::create_directories(box / "dest");
    const Extracted e = extractAll(s, box / "dest");
    EXPECT_EQ(strayFiles(box.path()), "") << e.logText();
    EXPECT_EQ(readFile(box / "dest" / "good.txt"), "good");
    // evilB/../x.txt would resolve to a file inside dest, which strayFiles ignores, so this count
    // is what catches it.
    EXPECT_EQ(e.result.filesWritten, 1u) << e.logText();
    EXPECT_EQ(e.result.filesSkipped, 2u) << e.logText();
}

TEST(ForeignHostile, TheArchiveBeingReadIsNeverReplaced) {
    TempDir box;
    // tar opens self.tar in the box before -C applies, so the archive holds an entry with its own
    // file name.
    sh("cd " + q(box.path()) + " && mkdir src && echo other > src/self.tar && tar -cf self.tar -C src self.tar");
    const std::string before = readFile(box / "self.tar");
    archive::ArchiveSession s;
    ScriptedDialogs dialogs;
    ASSERT_TRUE(listInto(s, box / "self.tar", dialogs));
    // The destination is the archive's own folder, so that entry's target is the very file being
    // read.
    const Extracted e = extractAll(s, box.path());
    EXPECT_EQ(readFile(box / "self.tar"), before);
    EXPECT_NE(e.logText().find(std::string(common::DT(extract::foreign_msg::WouldReplaceArchive))), std::string::npos);
}

}  // namespace
}  // namespace quindrell::testing::foreign
