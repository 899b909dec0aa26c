// Foreign archives extracted onto a disk that fills up, made by python's tarfile and zipfile: the
// file that meets the full disk is taken away and named in the log with the reason, a file of
// that name that stood there before stays as it was, the files after it come out whole, and no
// temporary name is left.

#include <gtest/gtest.h>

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
        EXPECT_EQ(e.result.filesFailed, 1u) << e.logText();
        EXPECT_EQ(e.result.filesWritten, 2u) << e.logText();
        EXPECT_NE(e.logText().find("No extraído: \"" + (out / "t/big.bin").string() +
                                   "\": no queda espacio en el disco; lo que se escribió de él se ha eliminado"),
                  std::string::npos)
            << e.logText();
        const auto files = filesUnder(out);
        EXPECT_EQ(files.size(), 3u);  // no temporary name
        EXPECT_TRUE(files.at("t/big.bin") == old);
        EXPECT_EQ(files.at("t/a.txt"), std::string(3000, 'a'));
        EXPECT_EQ(files.at("t/z.txt"), "after the full disk");
    }
}

}  // namespace
}  // namespace quindrell::testing::foreign
