// Foreign archives extracted onto a disk that fills up, made by python's tarfile and zipfile: the
// file that meets the full disk is taken away and named in the log with the reason, a file of
// that name that stood there before stays as it was, the other files come out whole or are named
// the same way, and no temporary name is left.

#include <gtest/gtest.h>

#include <map>

#include "foreign_helpers.h"
#include "support/archive_maker.h"
#include "support/small_disk.h"

namespace quindrell::testing::foreign {
namespace {

TEST(ForeignDestination, FullDiskTakesTheCutFileAwayAndKeepsTheOldOne) {
    TempDir work;
    writeFile(work / "t/a.txt", std::string(3000, 'a'));
    writeFile(work / "t/big.bin", noiseBytes(3'000'000, 31));
    writeFile(work / "t/z.txt", "after the full disk");
    sh("cd " + q(work.path()) + " && /usr/bin/python3 -c \"import tarfile, zipfile\n"
       "with tarfile.open('a.tar', 'w') as t:\n"
       "    [t.add('t/' + n) for n in ('a.txt', 'big.bin', 'z.txt')]\n"
       "with zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_STORED) as z:\n"
       "    [z.write('t/' + n) for n in ('a.txt', 'big.bin', 'z.txt')]\"");
    for (const char* archive : {"a.tar", "a.zip"}) {
        SCOPED_TRACE(archive);
        SmallDisk disk(work / (std::string("disk-") + archive), 2048);
        if (!disk.ok()) GTEST_SKIP() << disk.why();
        const fs::path out = disk.path() / "out";
        const std::string old = noiseBytes(1'000'000, 32);
        writeFile(out / "t/big.bin", old);
        archive::ArchiveSession s;
        ScriptedDialogs dialogs;
        ASSERT_TRUE(listInto(s, work / archive, dialogs));
        const Extracted e = extractAll(s, out);
        EXPECT_EQ(e.result.state, extract::ExtractionState::Finished) << e.logText();
        EXPECT_FALSE(extract::extractedWhole(e.result));
        // big.bin cannot fit; the small files are copied beside it (ZIP entries go to several
        // copiers at once), so they may meet the full disk too: each is then named, not cut.
        const auto notExtracted = [&](const std::string& name) {
            return "No extraído: \"" + (out / name).string() +
                   "\": no queda espacio en el disco; lo que se escribió de él se ha eliminado";
        };
        EXPECT_GE(e.result.filesFailed, 1u) << e.logText();
        EXPECT_EQ(e.result.filesFailed + e.result.filesWritten, 3u) << e.logText();
        EXPECT_NE(e.logText().find(notExtracted("t/big.bin")), std::string::npos) << e.logText();
        const auto files = filesUnder(out);  // no temporary name among them
        EXPECT_TRUE(files.at("t/big.bin") == old);
        const std::map<std::string, std::string> small = {{"t/a.txt", std::string(3000, 'a')},
                                                          {"t/z.txt", "after the full disk"}};
        for (const auto& [name, bytes] : small) {
            if (files.count(name) != 0) EXPECT_EQ(files.at(name), bytes) << name;
            else EXPECT_NE(e.logText().find(notExtracted(name)), std::string::npos) << e.logText();
        }
        EXPECT_EQ(files.size(), 1 + e.result.filesWritten);
    }
}

}  // namespace
}  // namespace quindrell::testing::foreign
