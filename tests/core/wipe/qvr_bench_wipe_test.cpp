// `qvr-bench wipe` end to end: what it prints and its exit status.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/decoys.h"
#include "support/temp_dir.h"
#include "core/wipe/wipe_job.h"

namespace {

namespace fs = std::filesystem;
using quindrell::testing::DecoyNames;
using quindrell::testing::benchProgram;
using quindrell::testing::readFile;
using quindrell::testing::runCommand;
using quindrell::testing::TempDir;
using quindrell::testing::writeFile;

std::string quoted(const std::string& s) { return quindrell::testing::shellWord(s); }

TEST(QvrBenchWipe, DestroysFoldersAndFilesAndReportsWhatIsLeft) {
    const fs::path bench = benchProgram();
    ASSERT_TRUE(fs::exists(bench)) << bench << " is not built";
    TempDir t;
    writeFile(t / "d/one", std::string(70000, '1'));
    writeFile(t / "two", "2");
    int status = -1;
    std::string out = runCommand("'" + bench.string() + "' wipe --level 3 --rename '" + (t / "d").string() + "' '" +
                                 (t / "two").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "File \"one\" Destroyed\nFile \"two\" Destroyed\n");
    EXPECT_TRUE(fs::is_empty(t / "d"));
    EXPECT_FALSE(fs::exists(t / "two"));

    out = runCommand("'" + bench.string() + "' wipe '" + (t / "missing").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 1) << out;
    for (const char* bad : {"--level 5", "--level x", "--fast", ""}) {
        runCommand("'" + bench.string() + "' wipe " + bad + " '" + (t / "d").string() + "' 2>/dev/null", &status);
        EXPECT_EQ(status, std::string(bad).empty() ? 0 : 2) << bad;
    }
}

// Relative names are taken against the working folder, whole: a line break or a blank at either
// end is part of the name, and the names are printed escaped, one line each.
TEST(QvrBenchWipe, NamesAreTakenWholeAndPrintedEscaped) {
    ASSERT_TRUE(fs::exists(benchProgram())) << benchProgram() << " is not built";
    TempDir t;
    const DecoyNames decoys(t.path());
    std::string command = "cd " + quoted(t.path().string()) + " && " + quoted(benchProgram().string()) + " wipe";
    for (const std::string& name : decoys.names(false)) command += " " + quoted(name);
    command += " " + quoted("DIR/missing\nname") + " 2>&1";
    int status = -1;
    const std::string out = runCommand(command, &status);
    EXPECT_EQ(status, 1) << "a name was not found";
    EXPECT_EQ(out, "[DIR/missing\\x0aname] is not a file or a directory.\n"
                   "File \"x\\x0athesis.odt\" Destroyed\nFile \"rep.txt \" Destroyed\nFile \" lead.txt\" Destroyed\n");
    for (const std::string& named : decoys.namedFiles()) EXPECT_FALSE(fs::exists(named)) << named;
    EXPECT_EQ(decoys.changedDecoys(), std::vector<std::string>{});
}

// SIGINT during the first pass of a large file: the file keeps its name, nothing says "Destroyed",
// and the run ends with status 1.
TEST(QvrBenchWipe, CancelDuringTheFirstPassKeepsTheFile) {
    ASSERT_TRUE(fs::exists(benchProgram())) << benchProgram() << " is not built";
    TempDir t;
    const std::string original(32 << 20, 'q');
    writeFile(t / "big.bin", original);
    // Level 4 writes random bytes first: the first byte changes early in the first of 10 passes.
    const std::string script =
        "cd " + quoted(t.path().string()) + " && { " + quoted(benchProgram().string()) +
        " wipe --level 4 big.bin > out.txt 2> err.txt & pid=$!; i=0; "
        "while [ \"$(head -c 1 big.bin)\" = q ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done; "
        "kill -INT $pid; wait $pid; echo $?; }";
    const std::string status = runCommand(script);
    EXPECT_EQ(status, "1\n");
    ASSERT_TRUE(fs::exists(t / "big.bin"));
    EXPECT_EQ(fs::file_size(t / "big.bin"), original.size());
    EXPECT_NE(readFile(t / "big.bin"), original) << "the first pass had begun";
    EXPECT_EQ(readFile(t / "out.txt"), quindrell::wipe::WipeTexts{}.cancelledPart + " \"big.bin\"\n");
    EXPECT_EQ(readFile(t / "err.txt"), "Process Cancel\n");
}

}  // namespace
